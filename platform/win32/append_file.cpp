#include <windows.h>

#include "platform/append_file.h"

namespace platform {

namespace {
HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// A byte far beyond any end of file: processes sharing the file lock it to
// take turns at rolling the file over (a lock there never meets a write).
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
}  // namespace

std::intptr_t AppendFile::Open() const {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end of
    // the file, also when other processes append to it at the same time.
    // FILE_SHARE_DELETE lets any of them rename it aside (roll it over).
    // FILE_FLAG_OPEN_REPARSE_POINT: a link at the path is opened itself, not
    // followed, and then refused below.
    HANDLE file =
        CreateFileA(path_.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(file);
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(file);
}

AppendFile::AppendFile(const std::string& path) : path_(path), handle_(Open()) {}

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

std::uint64_t AppendFile::Size() const {
    LARGE_INTEGER size{};
    if (handle_ == -1 || !GetFileSizeEx(AsHandle(handle_), &size)) {
        return 0;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool AppendFile::RollOver(const std::string& rolloverPath) {
    if (handle_ == -1) {
        return false;
    }
    const HANDLE old = AsHandle(handle_);
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    const bool locked = LockFileEx(old, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != FALSE;
    // The path still names the file this handle has open: rename it aside.
    BY_HANDLE_FILE_INFORMATION mine{};
    BY_HANDLE_FILE_INFORMATION named{};
    HANDLE probe = CreateFileA(path_.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        if (GetFileInformationByHandle(old, &mine) && GetFileInformationByHandle(probe, &named) &&
            mine.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
            mine.nFileIndexHigh == named.nFileIndexHigh &&
            mine.nFileIndexLow == named.nFileIndexLow) {
            CloseHandle(probe);
            probe = INVALID_HANDLE_VALUE;
            MoveFileExA(path_.c_str(), rolloverPath.c_str(), MOVEFILE_REPLACE_EXISTING);
        } else {
            CloseHandle(probe);
        }
    }
    handle_ = Open();
    if (locked) {
        UnlockFileEx(old, 0, 1, 0, &at);
    }
    CloseHandle(old);
    return handle_ != -1;
}

}  // namespace platform
