/*
 * Chooses between opening the window and ending in favour of an elevated copy, asking the system
 * only through the functions in StartFacilities. The first condition that settles the matter
 * returns the plan; a default StartPlan means an ordinary start with the window.
 */
#include "setup/startup.h"

#include "platform/registry_store.h"

namespace setup {

StartFacilities SystemFacilities() {
    return {platform::IsElevated, platform::registry::CanChange, platform::RunElevatedCopy,
            platform::registry::Location};
}

StartPlan PlanWindowsStart(const StartFacilities& system) {
    if (system.isElevated()) {
        return {};
    }
    // The copy's exit code and the outcome of the call are both dropped: the plan depends only on
    // the second elevation check.
    int ignored = 0;
    system.runElevatedCopy(ignored);
    // Checked again: this copy has not become an administrator, so it ends
    // and the elevated copy (if the user agreed) shows the window.
    if (system.isElevated()) {
        return {};
    }
    return {false, 0, ""};
}

StartPlan PlanLinuxStart(const StartFacilities& system) {
    std::string why;
    // Asked before the elevation check, so a user without root rights who can write the store is
    // not prompted. A false answer also supplies the reason used in the messages below.
    if (system.canChange(why)) {
        return {};
    }
    const std::string store = system.location();
    if (!system.isElevated()) {
        int exitCode = 0;
        switch (system.runElevatedCopy(exitCode)) {
            case platform::ElevatedCopy::kRan:
                return {false, exitCode, ""};
            case platform::ElevatedCopy::kRefused:
                return {true, 0,
                        "Administrator rights were not given, so devices cannot be added or "
                        "removed: the configuration " +
                            store + " cannot be changed by this user (" + why + ")."};
            case platform::ElevatedCopy::kUnavailable:
                // Leaves the switch for the message below it; the other two outcomes have returned
                // by then.
                break;
        }
        return {true, 0,
                "Devices cannot be added or removed: the configuration " + store +
                    " cannot be changed by this user (" + why +
                    "), and there is no pkexec to ask for administrator rights. Start "
                    "ScannerSetup as root."};
    }
    return {true, 0,
            "Devices cannot be added or removed: the configuration " + store +
                " cannot be changed (" + why + ")."};
}

}  // namespace setup
