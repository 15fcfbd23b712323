#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/posix/reg_file.h"
#include "platform/registry_store.h"

namespace platform::registry {

namespace {

constexpr const char kRoot[] = "HKEY_LOCAL_MACHINE";

// The file's path (registry_location.cpp).
std::string RegistryFile() {
    return Location();
}

// The key's path with its root and without a trailing backslash.
std::string FullPath(std::string keyPath) {
    while (!keyPath.empty() && keyPath.back() == '\\') {
        keyPath.pop_back();
    }
    return keyPath.empty() ? std::string(kRoot) : std::string(kRoot) + "\\" + keyPath;
}

// An open descriptor closed with its owner.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Whether this process has `group` as its effective or a supplementary group.
bool InGroup(gid_t group) {
    if (group == ::getegid()) {
        return true;
    }
    gid_t groups[256];
    const int count = ::getgroups(256, groups);
    for (int i = 0; i < count; ++i) {
        if (groups[i] == group) {
            return true;
        }
    }
    return false;
}

// The writers' lock file beside the registry file, held for the object's
// life. Only writers take it (readers need no lock: a writer renames a
// complete new file over the old one, which is atomic).
// Who may write the store decides who shares the lock: where the registry
// file's folder is shared by a group (set-group-ID, as the package makes
// /etc/quorvan for the group quorvan) the lock is that group's (0660, made so
// by its owner); elsewhere it is private to its owner (0600). A lock file
// that is a link, has other links, can be written by others than its owner
// and group, or belongs to another user without giving this process's group
// the right to write it, is not used and the write fails. Root shares the
// group's lock without being a member: on a till a member often writes first
// (the POS-USB search, the setup window), and the administrator must still
// write after. The lock is waited for at most kLockWait: a member who holds
// it forever cannot hang others.
class WriterLock {
  public:
    static constexpr int kLockWaitMilliseconds = 10000;

    explicit WriterLock(const std::string& file) {
        const std::string lockPath = file + ".lock";
        struct stat folder {};
        const std::string directory =
            file.find('/') == std::string::npos ? "." : file.substr(0, file.rfind('/') + 1);
        const bool shared = ::stat(directory.c_str(), &folder) == 0 && (folder.st_mode & S_ISGID);
        const mode_t wanted = shared ? 0660 : 0600;
        fd_ = Fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, wanted));
        struct stat info {};
        if (fd_.get() < 0 || ::fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_nlink != 1 || (info.st_mode & 0007) != 0) {
            if (fd_.get() >= 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                info.st_nlink == 1 && ::fchmod(fd_.get(), wanted) == 0) {
                // Ours, left open to others by an older version: closed now.
            } else {
                return;
            }
        } else if (info.st_uid == ::geteuid()) {
            if ((info.st_mode & 0777) != wanted && ::fchmod(fd_.get(), wanted) != 0) {
                return;
            }
        } else if (!shared || (info.st_mode & 0060) != 0060 ||
                   !(InGroup(info.st_gid) || (::geteuid() == 0 && info.st_gid == folder.st_gid))) {
            return;  // another user's lock, not shared with us
        }
        for (int waited = 0;; waited += 10) {
            if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kLockWaitMilliseconds) {
                return;
            }
            ::usleep(10000);
        }
    }
    bool Held() const { return held_; }

  private:
    Fd fd_;  // closing it releases the lock
    bool held_ = false;
};

// The file's text; "" if it does not exist. False if it exists but cannot be read.
bool ReadWholeFile(const std::string& path, std::string& text) {
    text.clear();
    // Not blocking on the open, and only a regular file: something else put
    // at the path (a FIFO nobody writes to) must not hold up the reader.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        return errno == ENOENT;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Writes the text to a new file beside `path` and renames it over `path`,
// keeping the old file's permissions. The new file gets a name nobody can
// foresee and is created exclusively (mkostemp: O_CREAT | O_EXCL, mode 0600),
// so nothing planted beside the registry file can receive the text.
bool ReplaceFile(const std::string& path, const std::string& text) {
    mode_t mode = 0644;
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0) {
        mode = old.st_mode & 0666;  // never a set-ID bit from a file a member replaced
    }
    std::string temporary = path + ".new.XXXXXX";
    {
        Fd fd(::mkostemp(&temporary[0], O_CLOEXEC));
        if (fd.get() < 0) {
            return false;
        }
        if (!WriteAll(fd.get(), text) || ::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) {
            ::unlink(temporary.c_str());
            return false;
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

Status ReadString(const std::string& keyPath, const std::string& name, std::size_t maxBytes,
                  std::string& data) {
    const std::string file = RegistryFile();
    std::string text;
    if (!ReadWholeFile(file, text)) {
        return Status::kCannotOpenKey;
    }
    regfile::Document document = regfile::Parse(text);
    const std::string path = FullPath(keyPath);
    if (!regfile::KeyExists(document, path)) {
        return Status::kCannotOpenKey;
    }
    regfile::Key* key = regfile::FindKey(document, path);
    regfile::Value* value = key ? regfile::FindValue(*key, name) : nullptr;
    if (value == nullptr || value->type != regfile::kTypeString || value->data.size() > maxBytes) {
        return Status::kCannotReadValue;
    }
    data = value->data;
    return Status::kOk;
}

Status WriteString(const std::string& keyPath, const std::string& name, const std::string& text) {
    if (!regfile::NameFitsFile(name)) {
        return Status::kCannotWriteValue;
    }
    const std::string file = RegistryFile();
    const WriterLock lock(file);
    std::string current;
    if (!lock.Held() || !ReadWholeFile(file, current)) {
        return Status::kCannotOpenKey;  // no write access to the store
    }
    regfile::Document document = regfile::Parse(current);
    const std::string path = FullPath(keyPath);
    if (!regfile::KeyExists(document, path)) {
        return Status::kCannotOpenKey;
    }
    regfile::Key* key = regfile::FindKey(document, path);
    if (key == nullptr) {  // known only as the parent of other keys
        document.keys.push_back(regfile::Key{std::string(path), {}});
        key = &document.keys.back();
    }
    const std::string data = text + '\0';
    if (regfile::Value* value = regfile::FindValue(*key, name)) {
        value->type = regfile::kTypeString;
        value->data = data;
    } else {
        key->values.push_back(regfile::Value{name, regfile::kTypeString, data});
    }
    return ReplaceFile(file, regfile::Serialize(document)) ? Status::kOk
                                                           : Status::kCannotWriteValue;
}

}  // namespace platform::registry

namespace platform::registry {

namespace {

// Reads the file under the writers' lock, lets `change` edit the document
// and writes it back when `change` answers kOk.
template <typename Change>
Status ChangeDocument(Change&& change) {
    const std::string file = RegistryFile();
    const WriterLock lock(file);
    std::string current;
    if (!lock.Held() || !ReadWholeFile(file, current)) {
        return Status::kCannotChangeKey;  // no write access to the store
    }
    regfile::Document document = regfile::Parse(current);
    const Status status = change(document);
    if (status != Status::kOk) {
        return status;
    }
    return ReplaceFile(file, regfile::Serialize(document)) ? Status::kOk : Status::kCannotChangeKey;
}

// Reads the document (no lock: a writer's rename is atomic); false if the
// file cannot be read.
bool ReadDocument(regfile::Document& document) {
    std::string text;
    if (!ReadWholeFile(RegistryFile(), text)) {
        return false;
    }
    document = regfile::Parse(text);
    return true;
}

}  // namespace

Status CreateKey(const std::string& keyPath) {
    const std::string path = FullPath(keyPath);
    if (!regfile::NameFitsFile(path)) {
        return Status::kCannotChangeKey;
    }
    return ChangeDocument([&](regfile::Document& document) {
        regfile::AddKey(document, path);
        return Status::kOk;
    });
}

Status DeleteKey(const std::string& keyPath) {
    const std::string path = FullPath(keyPath);
    if (path == kRoot) {
        return Status::kCannotChangeKey;
    }
    return ChangeDocument([&](regfile::Document& document) {
        return regfile::RemoveKey(document, path) ? Status::kOk : Status::kCannotOpenKey;
    });
}

Status DeleteValue(const std::string& keyPath, const std::string& name) {
    const std::string path = FullPath(keyPath);
    return ChangeDocument([&](regfile::Document& document) {
        if (!regfile::KeyExists(document, path)) {
            return Status::kCannotOpenKey;
        }
        regfile::Key* key = regfile::FindKey(document, path);
        if (key == nullptr || regfile::FindValue(*key, name) == nullptr) {
            return Status::kCannotReadValue;
        }
        auto& values = key->values;
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (regfile::SameName(it->name, name)) {
                values.erase(it);
                break;
            }
        }
        return Status::kOk;
    });
}

Status ListSubkeys(const std::string& keyPath, std::vector<std::string>& names) {
    names.clear();
    regfile::Document document;
    const std::string path = FullPath(keyPath);
    if (!ReadDocument(document) || !regfile::KeyExists(document, path)) {
        return Status::kCannotOpenKey;
    }
    names = regfile::SubkeyNames(document, path);
    return Status::kOk;
}

Status ListValues(const std::string& keyPath, std::vector<std::string>& names) {
    names.clear();
    regfile::Document document;
    const std::string path = FullPath(keyPath);
    if (!ReadDocument(document) || !regfile::KeyExists(document, path)) {
        return Status::kCannotOpenKey;
    }
    if (regfile::Key* key = regfile::FindKey(document, path)) {
        for (const regfile::Value& value : key->values) {
            names.push_back(value.name);
        }
    }
    return Status::kOk;
}

}  // namespace platform::registry
