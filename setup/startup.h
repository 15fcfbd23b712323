// How the setup tool starts: whether it opens its window, or hands over to
// a copy of itself with administrator rights and ends.
//
// Windows: a user who is not an administrator starts an elevated copy (the
//   shell's "runas" verb; the system asks for consent) and this copy ends
//   without a window, whether or not the copy was started.
// Linux: when the configuration cannot be changed by this user, a copy is
//   started through pkexec where there is one (not when already root) and
//   this one ends with the copy's exit code. Otherwise (no pkexec, the
//   rights refused, or root on a store that cannot be written) the window
//   opens and says why it cannot write.
//
// Threads: the program's main thread.
#pragma once

#include <functional>
#include <string>

#include "platform/elevation.h"

namespace setup {

struct StartPlan {
    bool openWindow = true;
    int exitCode = 0;     // when the window is not opened
    std::string problem;  // shown in the window: why the configuration cannot be changed
};

// The system's facilities the start-up uses; tests give their own.
struct StartFacilities {
    std::function<bool()> isElevated;
    std::function<bool(std::string& why)> canChange;
    std::function<platform::ElevatedCopy(int& exitCode)> runElevatedCopy;
    std::function<std::string()> location;  // the store, for the message
};
StartFacilities SystemFacilities();

StartPlan PlanWindowsStart(const StartFacilities& system);
StartPlan PlanLinuxStart(const StartFacilities& system);

}  // namespace setup
