#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/append_file.h"

namespace platform {

std::intptr_t AppendFile::Open() const {
    // O_NONBLOCK: opening a FIFO nobody reads would otherwise wait for ever
    // (and hold up loading the library); O_NOFOLLOW: a link is not followed.
    const int fd = ::open(
        path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0640);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    // The trace may hold bar codes: nobody but the owner's group reads it.
    if (info.st_uid == ::geteuid() && (info.st_mode & 0007) != 0) {
        ::fchmod(fd, info.st_mode & 07770);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

AppendFile::AppendFile(const std::string& path) : path_(path), handle_(Open()) {}

AppendFile::~AppendFile() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

bool AppendFile::IsOpen() const {
    return handle_ >= 0;
}

void AppendFile::Write(const char* data, std::size_t size) {
    if (handle_ < 0) {
        return;
    }
    while (size > 0) {
        const ssize_t n = ::write(static_cast<int>(handle_), data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::uint64_t AppendFile::Size() const {
    struct stat info {};
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &info) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

bool AppendFile::RollOver(const std::string& rolloverPath) {
    if (handle_ < 0) {
        return false;
    }
    const int old = static_cast<int>(handle_);
    // Every process that shares the file locks the same file: one at a time.
    while (::flock(old, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat mine {};
    struct stat named {};
    const bool known = ::fstat(old, &mine) == 0;
    bool renamed = false;
    if (known && ::lstat(path_.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
        mine.st_ino == named.st_ino) {
        renamed = ::rename(path_.c_str(), rolloverPath.c_str()) == 0;
    }
    handle_ = Open();
    // The new file takes the group and permissions of the one it replaces
    // (never the others' bits): a trace that the users of a group share, as
    // installed, stays writable for all of them after a rollover, whatever
    // umask the rolling process has.
    if (renamed && handle_ >= 0) {
        const int fd = static_cast<int>(handle_);
        struct stat created {};
        // Outside the old file's group the new file keeps its own mode.
        if (::fstat(fd, &created) == 0 && created.st_uid == ::geteuid() &&
            (created.st_gid == mine.st_gid ||
             ::fchown(fd, static_cast<uid_t>(-1), mine.st_gid) == 0)) {
            ::fchmod(fd, mine.st_mode & 07770);
        }
    }
    ::close(old);  // releases the lock
    return handle_ >= 0;
}

}  // namespace platform
