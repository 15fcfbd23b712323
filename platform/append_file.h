// A file opened for appending whole records, shared with other processes: each
// Write goes to the end of the file in one system call, so the lines of two
// processes writing the same file never mix inside a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The end of a text line on disk.
#if defined(_WIN32)
inline constexpr const char kLineEnd[] = "\r\n";
#else
inline constexpr const char kLineEnd[] = "\n";
#endif

class AppendFile {
public:
    // Opens `path` for appending, creating it if absent and never truncating
    // it, shared for reading and writing with other openers. IsOpen() tells
    // whether that worked.
    explicit AppendFile(const std::string& path);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    bool IsOpen() const;
    // Appends the bytes; a failure is ignored (the next record is tried as usual).
    void Write(const char* data, std::size_t size);

private:
    std::intptr_t handle_;  // fd on POSIX, HANDLE on Windows; -1 when not open
};

}  // namespace platform
