/*
 * Tells whether the process acts with administrator rights, and starts a second copy of its own
 * executable through the elevation prompt. The copy runs independently: its end is not awaited, so
 * exitCode is 0 on every path.
 */
#include <windows.h>
// (after windows.h, which it needs)
#include <shellapi.h>

#include <vector>

#include "platform/elevation.h"
#include "platform/win32/unique_handle.h"

namespace platform {

bool IsElevated() {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
        return false;
    }
    BOOL member = FALSE;
    // A null token means the caller's own. Only an enabled group counts, so an administrator's
    // unelevated process under UAC gets false.
    if (!CheckTokenMembership(nullptr, administrators, &member)) {
        member = FALSE;
    }
    FreeSid(administrators);
    return member != FALSE;
}

ElevatedCopy RunElevatedCopy(int& exitCode) {
    exitCode = 0;
    std::vector<wchar_t> self(32768);
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    // A result equal to the buffer size means the path was cut off.
    if (length == 0 || length >= self.size()) {
        return ElevatedCopy::kUnavailable;
    }
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // Needed for hProcess to be filled in; UniqueHandle then owns it.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"runas";
    info.lpFile = self.data();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        return GetLastError() == ERROR_CANCELLED ? ElevatedCopy::kRefused
                                                 : ElevatedCopy::kUnavailable;
    }
    const win32::UniqueHandle copy(info.hProcess);  // not waited for
    return ElevatedCopy::kRan;
}

void IgnoreCallerSettings() {}

}  // namespace platform
