#include "com/module.h"

#include <atomic>
#include <vector>

namespace com {

namespace {

// Constant-initialised: valid before any static constructor of the library runs.
std::atomic<HINSTANCE> g_Instance{nullptr};
std::atomic<long> g_Objects{0};
std::atomic<long> g_Locks{0};

// The longest path Windows knows (\\?\ paths), in characters.
constexpr std::size_t kLongestPath = 32768;

}  // namespace

void Module::SetInstance(HINSTANCE instance) {
    g_Instance = instance;
}

HINSTANCE Module::Instance() {
    HINSTANCE instance = g_Instance;
    return instance != nullptr ? instance : GetModuleHandleW(nullptr);
}

std::wstring Module::FilePath() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(Instance(), path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::wstring();
        }
        if (length < path.size() || path.size() >= kLongestPath) {
            return std::wstring(path.data(), length);
        }
        // Truncated: try again with room for a long path.
        path.resize(path.size() * 2);
    }
}

void Module::ObjectCreated() {
    ++g_Objects;
}

void Module::ObjectDestroyed() {
    --g_Objects;
}

void Module::Lock() {
    ++g_Locks;
}

void Module::Unlock() {
    long locks = g_Locks;
    while (locks > 0 && !g_Locks.compare_exchange_weak(locks, locks - 1)) {
    }
}

bool Module::CanUnload() {
    return g_Objects == 0 && g_Locks == 0;
}

long Module::ObjectCount() {
    return g_Objects;
}

long Module::LockCount() {
    return g_Locks;
}

}  // namespace com
