// Administrator rights for the programs that change the machine's
// configuration (the setup tool).
//
// Windows: elevated means the process's token has the Administrators group
//   enabled; a copy of the program is started elevated through the shell's
//   "runas" verb (the system asks the user for consent or credentials).
// Linux: elevated means the effective user is root; a copy is started
//   through pkexec (polkit asks the user for an administrator's password),
//   found in PATH.
//
// Threads: any thread.
#pragma once

namespace platform {

bool IsElevated();

enum class ElevatedCopy {
    kRan,          // the copy was started (Linux: and has ended; its exit code is given)
    kRefused,      // the user or the system declined
    kUnavailable,  // no way to ask for the rights here (Linux: no pkexec)
};

// Starts this program again, elevated, without arguments and with a normal
// window.
// Windows: does not wait for the copy.
// Linux: waits for the copy, whose environment is what it needs to show its
//   window and to use the same configuration as this process (DISPLAY,
//   XAUTHORITY, QT_QPA_PLATFORM, QUORVAN_REGISTRY_FILE, QUORVAN_PORT_DIR, as
//   far as they are set; pkexec passes no other). pkexec's 126 (not
//   authorised, or the dialog dismissed) and 127 (authentication failed) are
//   kRefused; any other exit code is the copy's own.
ElevatedCopy RunElevatedCopy(int& exitCode);

}  // namespace platform
