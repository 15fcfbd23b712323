// Which file the registry store is, and whether this process may change it.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/unique_fd.h"
#include "platform/registry_store.h"

namespace platform::registry {

namespace {

constexpr const char kDefaultFile[] = "/etc/quorvan/registry.reg";

}  // namespace

// One store: there are no views to choose between.
void UseView(View) {}

View CurrentView() {
    return View::kOwn;
}

bool HasTwoViews() {
    return false;
}

std::string Location() {
    const char* configured = std::getenv("QUORVAN_REGISTRY_FILE");
    return configured && *configured ? configured : kDefaultFile;
}

bool CanChange(std::string& why) {
    // A writer puts a new file beside the registry file and renames it over
    // the old one, so what it needs is to create files in that directory:
    // try exactly that with a probe file, removed at once.
    const std::string file = Location();
    const std::size_t slash = file.rfind('/');
    const std::string directory =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
    std::string probe = directory + "/.quorvan-write-probe.XXXXXX";
    const posix::UniqueFd fd(::mkostemp(&probe[0], O_CLOEXEC));
    if (!fd) {
        why = std::strerror(errno);
        return false;
    }
    ::unlink(probe.c_str());
    return true;
}

}  // namespace platform::registry
