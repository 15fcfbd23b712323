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
  // whether that worked. Only a regular file is used: a link at the path is
  // not followed, and something else there (a FIFO, a device) is not
  // opened for good (nor waited for). A new file is made readable by its
  // owner and group only (0640 on POSIX before the umask; an existing file
  // of ours loses the others' access bits).
  explicit AppendFile(const std::string& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool IsOpen() const;
  // Appends the bytes; a failure is ignored (the next record is tried as usual).
  void Write(const char* data, std::size_t size);

  // The file's size now (0 when not open).
  std::uint64_t Size() const;

  // Moves the file aside to `rolloverPath` (replacing what was there) and
  // opens a new, empty file at the path. Processes sharing the file roll it
  // over once between them: under a lock on the file, the one that finds
  // the path still naming the file it has open renames it; the others only
  // open the new file. False when no file is open afterwards.
  bool RollOver(const std::string& rolloverPath);

private:
  std::intptr_t Open() const;

  std::string path_;
  std::intptr_t handle_;  // fd on POSIX, HANDLE on Windows; -1 when not open
};

}  // namespace platform
