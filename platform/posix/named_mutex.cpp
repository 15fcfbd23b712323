// The Linux named mutex: a process-shared, robust, recursive pthread mutex in a
// shared-memory file of its own; the owner's second wait is refused on top of
// it (platform/named_mutex_owner.h).
//
// Creation race: a new mutex is built completely in a private temporary file
// and then published under its name with link(), which fails if the name
// exists. So an opener never sees a half-made mutex; of two processes creating
// the same name at once, one publishes and the other throws its copy away and
// opens the published one.
//
// One mapping per name per process: handles of the same name share it, so the
// mutex has one address in the process (the robust-list entry of an owning
// thread points into the mapping, and TSan identifies mutexes by address).
// A mapping is unmapped when its last handle closes, unless a thread of this
// process may still own the mutex: then it is kept (and reused by the next
// handle of that name), because the kernel must reach it to mark the mutex
// abandoned when that thread ends.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/named_mutex.h"
#include "platform/named_mutex_owner.h"
#include "platform/posix/named_mutex_files.h"
#include "platform/posix/unique_fd.h"

#if defined(__SANITIZE_THREAD__)
#define QSO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QSO_TSAN 1
#endif
#endif

#if QSO_TSAN
// ThreadSanitizer models a mutex as owned by threads of this process only. It
// cannot know that another process holds this one, that a dead owner handed it
// over (EOWNERDEAD, which its pthread_mutex_timedlock hook ignores), or that a
// failing unlock by a thread that does not own it is an answer, not a bug, and
// reports those as mutex misuse. Its race detection through the mutex stays on.
// (This is the one definition of the hook in the project; add other
// suppressions here.)
extern "C" const char* __tsan_default_suppressions() {
    return "mutex:platform::NamedMutex::Wait\n"
           "mutex:platform::NamedMutex::Release\n";
}
#endif

namespace platform {

namespace posix {

namespace {
constexpr std::size_t kMaxFileName = 200;  // leaves room for the temporary suffix

bool IsPlain(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// A directory that belongs to the calling user and is open to nobody else.
bool IsPrivateDirectoryOfOurs(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

bool InGroup(gid_t group) {
    if (group == getegid()) {
        return true;
    }
    gid_t groups[256];
    const int count = getgroups(256, groups);
    for (int i = 0; i < count; ++i) {
        if (groups[i] == group) {
            return true;
        }
    }
    return false;
}

bool IsGroupShared(const struct stat& st) {
    constexpr mode_t kShared = S_ISGID | S_ISVTX | 0070;
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & kShared) == kShared &&
           (st.st_mode & 0007) == 0 && (geteuid() == 0 || InGroup(st.st_gid));
}

// A private folder in the user's home (from the user database, not the
// environment): nobody else can make an entry there. "" without a usable home.
std::string HomeFolder(uid_t user) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(user, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return "";
    }
    struct stat st {};
    if (lstat(found->pw_dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user ||
        (st.st_mode & 0022) != 0) {
        return "";
    }
    return std::string(found->pw_dir) + "/.quorvan";
}
}  // namespace

bool IsGroupSharedFolder(const std::string& path, gid_t* group) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !IsGroupShared(st)) {
        return false;
    }
    if (group != nullptr) {
        *group = st.st_gid;
    }
    return true;
}

MutexFolder TheMutexFolder() {
    MutexFolder folder;
    if (IsGroupSharedFolder(kSharedMutexFolder, &folder.group)) {
        folder.path = kSharedMutexFolder;
        folder.shared = true;
        return folder;
    }
    const uid_t user = geteuid();
    if (user == 0) {
        folder.path = kSharedMutexFolder;
        return folder;
    }
    const std::string runtime = "/run/user/" + std::to_string(user);
    if (IsPrivateDirectoryOfOurs(runtime)) {
        folder.path = runtime + "/quorvan";
        return folder;
    }
    folder.path = HomeFolder(user);
    if (folder.path.empty()) {
        folder.path = "/dev/shm/quorvan-" + std::to_string(user);
    }
    return folder;
}

std::string NamedMutexDirectory() {
    return TheMutexFolder().path;
}

int OpenPrivateDirectory(const std::string& path, int* error) {
    if (IsGroupSharedFolder(path, nullptr)) {
        // The group's folder, made by the package: used as it is.
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && fstat(fd, &st) == 0 && IsGroupShared(st)) {
            return fd;
        }
        if (fd >= 0) {
            close(fd);
        }
        *error = EPERM;
        return -1;
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = errno;
        return -1;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link or a file where the directory must be: planted.
        *error = (errno == ELOOP || errno == ENOTDIR) ? EPERM : errno;
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() ||
        ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0)) {
        *error = EPERM;
        close(fd);
        return -1;
    }
    return fd;
}

std::string NamedMutexFile(const std::string& name) {
    // Every byte but letters, digits, '_' and '-' becomes %XX, so that two
    // names never share a file and none can leave the directory.
    std::string file = "mutex.";
    for (const unsigned char c : name) {
        if (IsPlain(c)) {
            file += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            file += escaped;
        }
    }
    if (file.size() > kMaxFileName) {
        return "";
    }
    return NamedMutexDirectory() + "/" + file;
}

}  // namespace posix

namespace {

constexpr std::uint32_t kMagic = 0x4D4F5351;  // "QSOM"
constexpr std::uint32_t kLayoutVersion = 1;

struct SharedBlock {
    std::uint32_t magic;
    std::uint32_t version;
    pthread_mutex_t mutex;
};

// The mapping of one name in this process.
class Segment {
  public:
    Segment(posix::UniqueFd fd, SharedBlock* block) : fd_(std::move(fd)), block_(block) {}
    ~Segment() {
        if (owners_.load() == 0) {
            munmap(block_, sizeof(SharedBlock));
        }
        // else: left mapped on purpose (see the top of this file).
    }
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    pthread_mutex_t* Mutex() { return &block_->mutex; }
    int Fd() const { return fd_.Get(); }
    // Ownership levels held by threads of this process.
    std::atomic<long>& Owners() { return owners_; }

  private:
    posix::UniqueFd fd_;
    SharedBlock* block_;
    std::atomic<long> owners_{0};
};

// The mappings of this process, by file path.
struct Segments {
    std::mutex lock;
    std::map<std::string, std::weak_ptr<Segment>> open;
    // Mappings without a handle whose mutex a thread of this process may own.
    std::map<std::string, std::shared_ptr<Segment>> kept;
};

Segments& TheSegments() {
    static Segments segments;
    return segments;
}

SharedBlock* Map(int fd) {
    void* address = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : static_cast<SharedBlock*>(address);
}

// Opens a published mutex file. 0, or the error number (ENOENT: not there).
int OpenPublished(const std::string& path, const posix::MutexFolder& folder, posix::UniqueFd& fd,
                  SharedBlock*& block) {
    fd.Reset(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        return errno;
    }
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0) {
        return errno;
    }
    // In a private folder only our own private file is used; in the group's
    // folder also one of the group that is open to nobody else. A file of the
    // wrong size or layout is refused either way.
    const bool ours = st.st_uid == geteuid() && (st.st_mode & 077) == 0;
    const bool groups = folder.shared && st.st_gid == folder.group && (st.st_mode & 0007) == 0 &&
                        (st.st_mode & 0060) == 0060;
    if (!S_ISREG(st.st_mode) || !(ours || groups) ||
        st.st_size < static_cast<off_t>(sizeof(SharedBlock))) {
        return EACCES;
    }
    block = Map(fd.Get());
    if (block == nullptr) {
        return errno;
    }
    if (block->magic != kMagic || block->version != kLayoutVersion) {
        munmap(block, sizeof(SharedBlock));
        block = nullptr;
        return EINVAL;
    }
    return 0;
}

// Builds a mutex in a temporary file and links it under `path`. 0, EEXIST if
// another process published first, or the error number.
int CreateAndPublish(const std::string& path, const posix::MutexFolder& folder) {
    static std::atomic<unsigned> counter{0};
    const std::string temporary =
        path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
    posix::UniqueFd fd(
        open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        return errno;
    }
    int error = 0;
    SharedBlock* block = nullptr;
    pthread_mutexattr_t attributes;
    // The group's folder gives the file its group (set-group-ID); 0660 lets
    // every member open it.
    if (fchmod(fd.Get(), folder.shared ? 0660 : 0600) != 0 ||
        ftruncate(fd.Get(), static_cast<off_t>(sizeof(SharedBlock))) != 0) {
        error = errno;
    } else if ((block = Map(fd.Get())) == nullptr) {
        error = errno;
    } else if ((error = pthread_mutexattr_init(&attributes)) == 0) {
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        error = pthread_mutex_init(&block->mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
        block->magic = kMagic;
        block->version = kLayoutVersion;
    }
    if (block != nullptr) {
        munmap(block, sizeof(SharedBlock));
    }
    if (error == 0 && link(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    unlink(temporary.c_str());
    return error;
}

int OpenSegment(const std::string& path, std::shared_ptr<Segment>& segment) {
    Segments& segments = TheSegments();
    std::lock_guard<std::mutex> lock(segments.lock);
    const auto known = segments.open.find(path);
    if (known != segments.open.end()) {
        if (auto existing = known->second.lock()) {
            segment = std::move(existing);
            return 0;
        }
    }
    // Open what is there, or publish a new one; when another process publishes
    // in between, the next round opens that one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        posix::UniqueFd fd;
        SharedBlock* block = nullptr;
        const posix::MutexFolder folder = posix::TheMutexFolder();
        int error = OpenPublished(path, folder, fd, block);
        if (error == 0) {
            segment = std::make_shared<Segment>(std::move(fd), block);
            segments.open[path] = segment;
            return 0;
        }
        if (error != ENOENT) {
            return error;
        }
        error = CreateAndPublish(path, folder);
        if (error != 0 && error != EEXIST) {
            return error;
        }
    }
    return EAGAIN;
}

// The deadline `timeoutMs` from now on the clock TimedLock uses.
timespec Deadline(long timeoutMs) {
    timespec now{};
#if QSO_TSAN
    clock_gettime(CLOCK_REALTIME, &now);
#else
    clock_gettime(CLOCK_MONOTONIC, &now);
#endif
    const long long ns = now.tv_nsec + static_cast<long long>(timeoutMs % 1000) * 1000000;
    now.tv_sec += static_cast<time_t>(timeoutMs / 1000 + ns / 1000000000);
    now.tv_nsec = static_cast<long>(ns % 1000000000);
    return now;
}

int TimedLock(pthread_mutex_t* mutex, long timeoutMs) {
    const timespec deadline = Deadline(timeoutMs);
#if QSO_TSAN
    // ThreadSanitizer does not know pthread_mutex_clocklock; on the real
    // clock a time change during the wait would stretch or cut it.
    return pthread_mutex_timedlock(mutex, &deadline);
#else
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
#endif
}

}  // namespace

struct NamedMutex::Impl {
    std::string name;
    std::string path;
    std::shared_ptr<Segment> segment;
};

std::unique_ptr<NamedMutex> NamedMutex::CreateOrOpen(const std::string& name,
                                                     std::uint32_t* error) {
    const std::string path = posix::NamedMutexFile(name);
    std::shared_ptr<Segment> segment;
    int rc = path.empty() ? ENAMETOOLONG : 0;
    if (rc == 0) {
        // The directory is ours and private before anything is opened in it.
        const posix::UniqueFd directory(
            posix::OpenPrivateDirectory(posix::NamedMutexDirectory(), &rc));
        if (directory) {
            rc = OpenSegment(path, segment);
        }
    }
    if (rc != 0) {
        if (error != nullptr) {
            *error = static_cast<std::uint32_t>(rc);
        }
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->name = name;
    impl->path = path;
    impl->segment = std::move(segment);
    return std::make_unique<NamedMutex>(std::move(impl));
}

NamedMutex::NamedMutex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

NamedMutex::~NamedMutex() {
    // Under the lock, so that an opener of the same name never picks up a
    // mapping being unmapped.
    Segments& segments = TheSegments();
    std::lock_guard<std::mutex> lock(segments.lock);
    if (impl_->segment->Owners().load() > 0) {
        segments.kept[impl_->path] = impl_->segment;
    } else {
        segments.kept.erase(impl_->path);
    }
    impl_->segment.reset();
    const auto entry = segments.open.find(impl_->path);
    if (entry != segments.open.end() && entry->second.expired()) {
        segments.open.erase(entry);
    }
}

NamedMutex::WaitResult NamedMutex::Wait(long timeoutMs) {
    pthread_mutex_t* mutex = impl_->segment->Mutex();
    int rc;
    if (timeoutMs < 0) {
        rc = pthread_mutex_lock(mutex);
    } else if (timeoutMs == 0) {
        rc = pthread_mutex_trylock(mutex);
    } else {
        rc = TimedLock(mutex, timeoutMs);
    }
    WaitResult result;
    switch (rc) {
        case 0:
            result = WaitResult::kAcquired;
            break;
        case EOWNERDEAD:
            // We own it now, like after WAIT_ABANDONED; make it usable again
            // so that our release hands it on normally.
            pthread_mutex_consistent(mutex);
            result = WaitResult::kAbandoned;
            break;
        case ETIMEDOUT:
        case EBUSY:
            return WaitResult::kTimedOut;
        default:
            return WaitResult::kFailed;
    }
    // The owner's own second wait got a second level of the recursive mutex:
    // refused (platform/named_mutex_owner.h).
    result = detail::SettleWait(
        impl_->path, result, [mutex] { pthread_mutex_unlock(mutex); }, nullptr);
    if (result != WaitResult::kTimedOut) {
        impl_->segment->Owners().fetch_add(1);
    }
    return result;
}

bool NamedMutex::Release() {
    Segment& segment = *impl_->segment;
    return detail::ReleaseOwned(impl_->path, [&segment] {
        if (pthread_mutex_unlock(segment.Mutex()) != 0) {
            return false;  // EPERM: not owned by the calling thread
        }
        segment.Owners().fetch_sub(1);
        return true;
    });
}

std::string NamedMutex::ErrorText(std::uint32_t error) {
    if (error == EPERM) {
        return "a file or directory of another user, or one open to others, stands where the "
               "mutexes of this user must be (" +
               posix::NamedMutexDirectory() + "): planted, refused";
    }
    if (error == EACCES) {
        return "the mutex file is not one of ours (another owner, open to others, or of the "
               "wrong size): refused";
    }
    return std::strerror(static_cast<int>(error)) + std::string(" (Code:") + std::to_string(error) +
           ")";
}

const std::string& NamedMutex::Name() const {
    return impl_->name;
}

std::uintptr_t NamedMutex::HandleValue() const {
    return static_cast<std::uintptr_t>(impl_->segment->Fd());
}

}  // namespace platform
