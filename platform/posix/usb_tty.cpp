#include "platform/posix/usb_tty.h"

#include <filesystem>
#include <system_error>

namespace platform::posix {

bool IsUsbCharDevice(const std::string& sysfsRoot, unsigned major, unsigned minor) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path root = fs::weakly_canonical(sysfsRoot, error);
    if (error) {
        return false;
    }
    const fs::path link = fs::path(sysfsRoot) / "dev" / "char" /
                          (std::to_string(major) + ":" + std::to_string(minor));
    fs::path dir = fs::canonical(link, error);
    if (error) {
        return false;  // no such device, or no sysfs
    }
    // Walk up towards the sysfs root; the first "usb" subsystem decides.
    for (; dir.has_relative_path() && dir != root; dir = dir.parent_path()) {
        const fs::path subsystem = fs::read_symlink(dir / "subsystem", error);
        if (!error && subsystem.filename() == "usb") {
            return true;
        }
    }
    return false;
}

}  // namespace platform::posix
