#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/append_file.h"

namespace platform {

AppendFile::AppendFile(const std::string& path)
    : handle_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {}

AppendFile::~AppendFile() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

bool AppendFile::IsOpen() const { return handle_ >= 0; }

void AppendFile::Write(const char* data, std::size_t size) {
    if (handle_ < 0) {
        return;
    }
    while (size > 0) {
        const ssize_t n = ::write(static_cast<int>(handle_), data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace platform
