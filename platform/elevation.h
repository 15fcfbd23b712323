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
// Linux: pkexec runs this program itself, so polkit's prompt names it (the
//   package's action com.quorvan.scanner-setup, which lets pkexec keep the
//   display). pkexec is given DISPLAY and XAUTHORITY (the user's
//   ~/.Xauthority when that is not set) and nothing else of this process's
//   environment; the copy uses the system's configuration, never a path this
//   process chose (see IgnoreCallerSettings). Waits for the copy. pkexec's 126
//   (not authorised, or the dialog dismissed) and 127 (authentication failed)
//   are kRefused; any other exit code is the copy's own.
ElevatedCopy RunElevatedCopy(int& exitCode);

// Linux: in a process that pkexec started (PKEXEC_UID is set), removes every
// QUORVAN_* variable, so the copy running as root writes the system's
// configuration store and uses the system's ports whatever its caller's
// environment said. Windows: nothing to do.
void IgnoreCallerSettings();

}  // namespace platform
