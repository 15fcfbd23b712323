#include "platform/process.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/win32/unique_handle.h"

namespace platform {

namespace {

// One argument as CreateProcess's parser reads it back: in double quotes,
// with quotes and the backslashes before them escaped.
std::string Quoted(const std::string& argument) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string CommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) {
        if (!line.empty()) {
            line += ' ';
        }
        line += Quoted(argument);
    }
    return line;
}

// Starts the command line; false if it could not be started. `child` gets
// the process handle (none for a host program under Wine).
bool Start(std::string commandLine, win32::UniqueHandle& child) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return false;
    }
    const win32::UniqueHandle thread(process.hThread);
    child.Reset(process.hProcess);
    return true;
}

// Wine's own conversion of a Windows path to the host's, if this is Wine.
std::string HostPathOf(const std::wstring& windowsPath) {
    using Convert = char*(CDECL*)(LPCWSTR);
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const auto convert = kernel != nullptr ? reinterpret_cast<Convert>(reinterpret_cast<void (*)()>(
                                                 GetProcAddress(kernel, "wine_get_unix_file_name")))
                                           : nullptr;
    if (convert == nullptr) {
        return {};
    }
    char* converted = convert(windowsPath.c_str());
    if (converted == nullptr) {
        return {};
    }
    std::string path = converted;
    HeapFree(GetProcessHeap(), 0, converted);
    return path;
}

// A host program under Wine. Wine gives no process handle to wait on for it
// (waiting fails at once), so it runs under the host's /bin/sh, which writes
// its exit code to a file when it has ended; that file is waited for.
int RunHostProgram(const std::vector<std::string>& arguments) {
    wchar_t directory[MAX_PATH];
    wchar_t marker[MAX_PATH];
    if (GetTempPathW(MAX_PATH, directory) == 0 ||
        GetTempFileNameW(directory, L"qso", 0, marker) == 0) {
        return -1;
    }
    DeleteFileW(marker);
    const std::string hostMarker = HostPathOf(marker);
    if (hostMarker.empty()) {
        return -1;
    }
    std::vector<std::string> wrapped = {
        "/bin/sh", "-c", "\"$@\"; echo $? >\"$0.part\" && mv \"$0.part\" \"$0\"", hostMarker};
    wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
    win32::UniqueHandle none;
    if (!Start(CommandLine(wrapped), none)) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (GetFileAttributesW(marker) == INVALID_FILE_ATTRIBUTES) {
        if (std::chrono::steady_clock::now() > deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int code = -1;
    if (FILE* file = _wfopen(marker, L"r"); file != nullptr) {
        if (std::fscanf(file, "%d", &code) != 1) {
            code = -1;
        }
        std::fclose(file);
    }
    DeleteFileW(marker);
    return code;
}

}  // namespace

int RunProgram(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return -1;
    }
    if (arguments[0].compare(0, 1, "/") == 0) {
        return RunHostProgram(arguments);
    }
    win32::UniqueHandle child;
    DWORD code = 0;
    if (!Start(CommandLine(arguments), child) || !child ||
        WaitForSingleObject(child.Get(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(child.Get(), &code)) {
        return -1;
    }
    return static_cast<int>(code);
}

}  // namespace platform
