/*
 * Forwards the exported apartment functions to their platform namesakes; the platform:: qualifier
 * keeps each call from recursing into itself.
 */
#include "api/apartment.h"

#include "platform/message_window.h"

namespace quorvanso {

void PumpPending() {
    platform::PumpPending();
}

void WaitForMessages(std::chrono::milliseconds limit) {
    platform::WaitForMessages(limit);
}

void PumpFor(std::chrono::milliseconds duration) {
    platform::PumpFor(duration);
}

int ApartmentFd() {
    return platform::ApartmentFd();
}

}  // namespace quorvanso
