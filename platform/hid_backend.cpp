// Which HID backend the process uses.
#include <mutex>

#include "platform/hid.h"

namespace platform::hid {

namespace {
struct Installed {
    std::mutex lock;
    std::shared_ptr<Backend> backend;  // null: the system's
};

Installed& TheInstalled() {
    static Installed installed;
    return installed;
}

// The previous backend travels back through the parameter, so the last reference to it is dropped
// by the caller after the lock is released, and its destructor may use these functions.
std::shared_ptr<Backend> Exchange(std::shared_ptr<Backend> backend) {
    Installed& installed = TheInstalled();
    std::lock_guard<std::mutex> guard(installed.lock);
    installed.backend.swap(backend);
    return backend;
}
}  // namespace

std::shared_ptr<Backend> CurrentBackend() {
    {
        Installed& installed = TheInstalled();
        std::lock_guard<std::mutex> guard(installed.lock);
        if (installed.backend) {
            return installed.backend;
        }
    }
    return SystemBackend();
}

void InstallBackend(std::shared_ptr<Backend> backend) {
    Exchange(std::move(backend));
}

// Scopes must end in reverse order of creation, because the destructor reinstates its saved
// backend, null included, whatever is installed by then.
ScopedBackend::ScopedBackend(std::shared_ptr<Backend> backend)
    : previous_(Exchange(std::move(backend))) {}

ScopedBackend::~ScopedBackend() {
    Exchange(std::move(previous_));
}

}  // namespace platform::hid
