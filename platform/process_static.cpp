/*
 * Keeps one process-wide flag that, once set, stays set and can be read from any thread.
 */
#include "platform/process_static.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<bool> g_ProcessEnding{false};
}

void MarkProcessEnding() noexcept {
    g_ProcessEnding.store(true);
}

bool ProcessIsEnding() noexcept {
    return g_ProcessEnding.load();
}

}  // namespace platform
