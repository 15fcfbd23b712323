#include <windows.h>

#include "platform/append_file.h"

namespace platform {

namespace {
HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
}  // namespace

AppendFile::AppendFile(const std::string& path) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end of
    // the file, also when other processes append to it at the same time.
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    handle_ = file == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(file);
}

AppendFile::~AppendFile() {
    if (handle_ != -1) {
        CloseHandle(AsHandle(handle_));
    }
}

bool AppendFile::IsOpen() const { return handle_ != -1; }

void AppendFile::Write(const char* data, std::size_t size) {
    if (handle_ == -1 || size == 0) {
        return;
    }
    // Offset 0xFFFFFFFF:FFFFFFFF asks for the write to go to the current end
    // of the file (what the append-only access right also means on Windows;
    // Wine honours only this form).
    OVERLAPPED atEnd{};
    atEnd.Offset = 0xFFFFFFFF;
    atEnd.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    WriteFile(AsHandle(handle_), data, static_cast<DWORD>(size), &written, &atEnd);
}

}  // namespace platform
