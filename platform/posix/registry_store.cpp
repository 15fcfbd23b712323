#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/reg_file.h"
#include "platform/registry_store.h"

namespace platform::registry {

namespace {

constexpr const char kDefaultFile[] = "/etc/quorvan/registry.reg";
constexpr const char kRoot[] = "HKEY_LOCAL_MACHINE";

std::string RegistryFile() {
    const char* configured = std::getenv("QUORVAN_REGISTRY_FILE");
    return configured && *configured ? configured : kDefaultFile;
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
    int get() const { return fd_; }

  private:
    int fd_;
};

// The lock file beside the registry file, held for the object's life. A
// reader that can neither open nor create it (an unprivileged process and a
// file nobody has written yet) reads without it: the rename of a writer
// keeps the file whole anyway.
class FileLock {
  public:
    FileLock(const std::string& file, bool exclusive)
        : fd_(::open((file + ".lock").c_str(),
                     (exclusive ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0644)) {
        if (fd_.get() >= 0) {
            while (::flock(fd_.get(), exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
            }
        }
    }
    bool Held() const { return fd_.get() >= 0; }

  private:
    Fd fd_;  // closing it releases the lock
};

// The file's text; "" if it does not exist. False if it exists but cannot be read.
bool ReadWholeFile(const std::string& path, std::string& text) {
    text.clear();
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return errno == ENOENT;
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
// keeping the old file's permissions.
bool ReplaceFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".new." + std::to_string(::getpid());
    mode_t mode = 0644;
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    }
    {
        Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
        if (fd.get() < 0) {
            return false;
        }
        if (!WriteAll(fd.get(), text) || ::fsync(fd.get()) != 0) {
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
    {
        FileLock lock(file, false);
        if (!ReadWholeFile(file, text)) {
            return Status::kCannotOpenKey;
        }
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
    const std::string file = RegistryFile();
    FileLock lock(file, true);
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
    FileLock lock(file, true);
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

// Reads the document under the readers' lock; false if the file cannot be read.
bool ReadDocument(regfile::Document& document) {
    const std::string file = RegistryFile();
    std::string text;
    {
        FileLock lock(file, false);
        if (!ReadWholeFile(file, text)) {
            return false;
        }
    }
    document = regfile::Parse(text);
    return true;
}

}  // namespace

Status CreateKey(const std::string& keyPath) {
    const std::string path = FullPath(keyPath);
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
