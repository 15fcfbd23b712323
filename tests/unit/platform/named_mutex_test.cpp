// The named mutex between threads and between processes. The second process is
// this program started again in helper mode ("--mutex-child <name>"), driven by
// lines on its standard input; it answers each command on its standard output.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/named_mutex.h"
#include "tests/fixtures/child_process.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/posix/named_mutex_files.h"
#endif

using platform::NamedMutex;
using Result = NamedMutex::WaitResult;

namespace {

long ProcessId() {
#if defined(_WIN32)
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
}

// A name no other test (or earlier run) uses; on Linux its shared-memory file
// is removed at the end.
class UniqueName {
  public:
    explicit UniqueName(const std::string& stem = "QuorvanTestMutex") : name_(stem + NewSuffix()) {}
    UniqueName(const std::string& stem, const std::string& suffix) : name_(stem + suffix) {}
    static std::string NewSuffix() {
        static std::atomic<int> counter{0};
        return std::to_string(ProcessId()) + "-" + std::to_string(counter++);
    }
    ~UniqueName() {
#if !defined(_WIN32)
        unlink(platform::posix::NamedMutexFile(name_).c_str());
#endif
    }
    const std::string& str() const {
        return name_;
    }

  private:
    std::string name_;
};

std::unique_ptr<NamedMutex> Open(const std::string& name) {
    std::uint32_t error = 0;
    auto mutex = NamedMutex::CreateOrOpen(name, &error);
    EXPECT_NE(mutex, nullptr) << "error " << error;
    return mutex;
}

// The helper process: opens the mutex, says "ready", then obeys.
//   wait <ms>  -> the result ("acquired", "timed out", ...) and the ms waited
//   release    -> "released" or "not owner"
//   exit       -> ends the process at once, without releasing anything
int RunChild(const std::string& name) {
    auto mutex = NamedMutex::CreateOrOpen(name);
    std::cout << (mutex ? "ready" : "open failed") << std::endl;
    if (!mutex) {
        return 1;
    }
    for (std::string command; std::getline(std::cin, command);) {
        if (command.rfind("wait ", 0) == 0) {
            const long ms = std::stol(command.substr(5));
            std::cout << "waiting" << std::endl;
            const auto start = std::chrono::steady_clock::now();
            const Result result = mutex->Wait(ms);
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            std::cout << platform::ToString(result) << std::endl;
            std::cout << waited.count() << std::endl;
        } else if (command == "release") {
            std::cout << (mutex->Release() ? "released" : "not owner") << std::endl;
        } else if (command == "exit") {
            std::cout.flush();
#if defined(_WIN32)
            ExitProcess(0);
#else
            _exit(0);
#endif
        }
    }
    return 0;
}

class Child {
  public:
    explicit Child(const std::string& name)
        : process_(fixtures::SelfPath(), {"--mutex-child", name}) {
        EXPECT_EQ(process_.ReadLine(), "ready");
    }
    // Sends "wait <ms>"; returns the result and stores the time waited.
    std::string Wait(long ms, long* waitedMs = nullptr) {
        process_.WriteLine("wait " + std::to_string(ms));
        EXPECT_EQ(process_.ReadLine(), "waiting");
        return Answer(waitedMs);
    }
    // For a wait already sent: the result.
    std::string Answer(long* waitedMs = nullptr) {
        const std::string result = process_.ReadLine();
        const std::string waited = process_.ReadLine();
        if (waitedMs != nullptr) {
            *waitedMs = waited.empty() ? -1 : std::stol(waited);
        }
        return result;
    }
    fixtures::ChildProcess& process() { return process_; }

  private:
    fixtures::ChildProcess process_;
};

// --- between processes -----------------------------------------------------

TEST(NamedMutexProcesses, SecondProcessTimesOutWhileHeldAndGetsItAfterRelease) {
    UniqueName name;
    auto mutex = Open(name.str());
    ASSERT_EQ(mutex->Wait(0), Result::kAcquired);

    Child child(name.str());
    long waited = 0;
    EXPECT_EQ(child.Wait(1000, &waited), "timed out");
    EXPECT_GE(waited, 900) << "the wait must last its time";

    ASSERT_TRUE(mutex->Release());
    EXPECT_EQ(child.Wait(1000), "acquired");
    EXPECT_EQ(mutex->Wait(0), Result::kTimedOut) << "the child owns it now";
    child.process().WriteLine("release");
    EXPECT_EQ(child.process().ReadLine(), "released");
    EXPECT_EQ(mutex->Wait(0), Result::kAcquired);
    EXPECT_TRUE(mutex->Release());
}

TEST(NamedMutexProcesses, BlockedWaiterInAnotherProcessWakesOnRelease) {
    UniqueName name;
    auto mutex = Open(name.str());
    ASSERT_EQ(mutex->Wait(0), Result::kAcquired);

    Child child(name.str());
    child.process().WriteLine("wait -1");
    ASSERT_EQ(child.process().ReadLine(), "waiting");
    ASSERT_TRUE(mutex->Release());
    EXPECT_EQ(child.Answer(), "acquired");
}

TEST(NamedMutexProcesses, OwnerThatDiesAbandonsItAndTheNextClaimWorks) {
    struct Case {
        const char* how;
        bool kill;
    };
    for (const Case& c : {Case{"exits without releasing", false}, Case{"is killed", true}}) {
        SCOPED_TRACE(c.how);
        UniqueName name;
        auto mutex = Open(name.str());
        {
            Child holder(name.str());
            ASSERT_EQ(holder.Wait(0), "acquired");
            if (c.kill) {
                holder.process().Kill();
            } else {
                holder.process().WriteLine("exit");
            }
            holder.process().Wait();
        }
        // The waiter that sees the abandonment owns the mutex afterwards ...
        ASSERT_EQ(mutex->Wait(1000), Result::kAbandoned);
        Child other(name.str());
        EXPECT_EQ(other.Wait(0), "timed out");
        // ... and once it releases, the next claim is an ordinary one.
        ASSERT_TRUE(mutex->Release());
        EXPECT_EQ(other.Wait(1000), "acquired");
        other.process().WriteLine("release");
        EXPECT_EQ(other.process().ReadLine(), "released");
        EXPECT_EQ(mutex->Wait(0), Result::kAcquired);
        EXPECT_TRUE(mutex->Release());
    }
}

TEST(NamedMutexProcesses, ProcessesCreatingOneNameAtOnceShareOneMutex) {
    UniqueName name;
    std::vector<std::unique_ptr<fixtures::ChildProcess>> children;
    for (int i = 0; i < 4; ++i) {  // all start before any has created the mutex
        children.push_back(std::make_unique<fixtures::ChildProcess>(
            fixtures::SelfPath(), std::vector<std::string>{"--mutex-child", name.str()}));
    }
    for (auto& child : children) {
        ASSERT_EQ(child->ReadLine(), "ready");
    }
    int acquired = 0;
    for (auto& child : children) {
        child->WriteLine("wait 0");
        EXPECT_EQ(child->ReadLine(), "waiting");
        acquired += child->ReadLine() == "acquired" ? 1 : 0;
        child->ReadLine();
    }
    EXPECT_EQ(acquired, 1);
}

// --- between threads of one process ----------------------------------------

// Runs `body` on another thread and waits for it.
template <typename Body>
void OnOtherThread(Body body) {
    std::thread thread(body);
    thread.join();
}

// The claim of a device: a thread that owns the mutex is refused a second
// time at once (the system's mutexes are recursive, a claim is not), so two
// service objects of one process on one device do not both hold it.
TEST(NamedMutexThreads, OwnedOnceByTheWaitingThreadOnly) {
    UniqueName name;
    auto mutex = Open(name.str());
    ASSERT_EQ(mutex->Wait(0), Result::kAcquired);
    for (const long ms : {0L, 20000L, NamedMutex::kInfinite}) {
        SCOPED_TRACE(ms);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(mutex->Wait(ms), Result::kTimedOut) << "the owner's second wait is refused";
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
            << "refused at once, without waiting for itself";
    }

    OnOtherThread([&] {
        EXPECT_EQ(mutex->Wait(0), Result::kTimedOut);
        EXPECT_EQ(mutex->Wait(50), Result::kTimedOut);
        EXPECT_FALSE(mutex->Release()) << "a thread that does not own it cannot release it";
    });

    EXPECT_TRUE(mutex->Release()) << "one release for the one ownership";
    EXPECT_FALSE(mutex->Release()) << "no ownership left";
    OnOtherThread([&] {
        EXPECT_EQ(mutex->Wait(0), Result::kAcquired) << "free after the one release";
        EXPECT_TRUE(mutex->Release());
    });
    EXPECT_EQ(mutex->Wait(0), Result::kAcquired) << "the former owner may take it again";
    EXPECT_TRUE(mutex->Release());
}

TEST(NamedMutexThreads, HandlesOfOneNameShareOneMutex) {
    UniqueName name;
    auto first = Open(name.str());
    auto second = Open(name.str());
    ASSERT_EQ(first->Wait(0), Result::kAcquired);
    OnOtherThread([&] { EXPECT_EQ(second->Wait(0), Result::kTimedOut); });
    EXPECT_EQ(second->Wait(0), Result::kTimedOut) << "owned already, through the other handle";
    EXPECT_TRUE(second->Release()) << "the owner releases through any handle";
    EXPECT_FALSE(first->Release());
    OnOtherThread([&] {
        EXPECT_EQ(second->Wait(0), Result::kAcquired);
        EXPECT_EQ(first->Wait(0), Result::kTimedOut);
        EXPECT_TRUE(first->Release());
    });

    // Closing a handle does not release: the owner keeps the mutex.
    ASSERT_EQ(first->Wait(0), Result::kAcquired);
    first.reset();
    OnOtherThread([&] { EXPECT_EQ(second->Wait(0), Result::kTimedOut); });
    EXPECT_EQ(second->Wait(0), Result::kTimedOut);
    EXPECT_TRUE(second->Release());
    OnOtherThread([&] {
        EXPECT_EQ(second->Wait(0), Result::kAcquired);
        EXPECT_TRUE(second->Release());
    });
}

#if !defined(_WIN32)
// On Linux the mutex outlives its last handle (on Windows the object would go
// away with it, ownership and all): an owner that closes every handle still
// owns it, and can release it through a new handle.
TEST(NamedMutexThreads, OwnershipSurvivesClosingEveryHandle) {
    UniqueName name;
    auto mutex = Open(name.str());
    ASSERT_EQ(mutex->Wait(0), Result::kAcquired);
    mutex.reset();
    auto again = Open(name.str());
    OnOtherThread([&] { EXPECT_EQ(again->Wait(0), Result::kTimedOut); });
    EXPECT_TRUE(again->Release());
    OnOtherThread([&] {
        EXPECT_EQ(again->Wait(0), Result::kAcquired);
        EXPECT_TRUE(again->Release());
    });
}
#endif

TEST(NamedMutexThreads, ThreadThatEndsWhileOwningAbandonsIt) {
    UniqueName name;
    auto mutex = Open(name.str());
    OnOtherThread([&] { ASSERT_EQ(mutex->Wait(0), Result::kAcquired); });
    EXPECT_EQ(mutex->Wait(1000), Result::kAbandoned);
    EXPECT_EQ(mutex->Wait(0), Result::kTimedOut) << "taken over once, not twice";
    EXPECT_TRUE(mutex->Release());
    OnOtherThread([&] {
        EXPECT_EQ(mutex->Wait(0), Result::kAcquired);
        EXPECT_TRUE(mutex->Release());
    });

    // A new thread often gets the id of one that ended: the dead owner's id
    // must not make the newcomer look like the owner.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        OnOtherThread([&] { ASSERT_EQ(mutex->Wait(0), Result::kAcquired); });
        OnOtherThread([&] {
            EXPECT_EQ(mutex->Wait(1000), Result::kAbandoned);
            EXPECT_TRUE(mutex->Release());
        });
    }
}

TEST(NamedMutexThreads, UnlimitedWaitEndsWhenTheOwnerReleases) {
    UniqueName name;
    auto mutex = Open(name.str());
    ASSERT_EQ(mutex->Wait(0), Result::kAcquired);
    std::mutex lock;
    std::condition_variable changed;
    bool waiting = false;
    Result result = Result::kFailed;
    std::thread waiter([&] {
        {
            std::lock_guard<std::mutex> guard(lock);
            waiting = true;
        }
        changed.notify_all();
        result = mutex->Wait(NamedMutex::kInfinite);
        EXPECT_TRUE(mutex->Release());
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return waiting; });
    }
    EXPECT_TRUE(mutex->Release());
    waiter.join();
    EXPECT_EQ(result, Result::kAcquired);
}

TEST(NamedMutexNames, DifferentNamesAreDifferentMutexes) {
    // Names that a careless mapping to file names would merge.
    // (A backslash separates a name space from the name on Windows.)
    const char* const stems[] = {"Quorvan/Test", "Quorvan%2FTest", "Quorvan_Test",
                                 "quorvan/test", "Quorvan.Test",   "Quorvan%2ETest"};
    const std::string suffix = UniqueName::NewSuffix();
    std::vector<std::unique_ptr<UniqueName>> names;
    std::vector<std::unique_ptr<NamedMutex>> mutexes;
    for (const char* stem : stems) {
        names.push_back(std::make_unique<UniqueName>(stem, suffix));
        mutexes.push_back(Open(names.back()->str()));
        ASSERT_NE(mutexes.back(), nullptr);
    }
    OnOtherThread([&] {
        for (auto& mutex : mutexes) {
            EXPECT_EQ(mutex->Wait(0), Result::kAcquired) << mutex->Name();
        }
    });
    // Each was owned by the thread that ended, so each is abandoned now.
    for (auto& mutex : mutexes) {
        EXPECT_EQ(mutex->Wait(0), Result::kAbandoned) << mutex->Name();
        EXPECT_TRUE(mutex->Release());
    }
}

#if !defined(_WIN32)
TEST(NamedMutexFiles, PrivateToTheUserAndForeignFilesRefused) {
    UniqueName name;
    auto mutex = Open(name.str());
    const std::string file = platform::posix::NamedMutexFile(name.str());
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());

    // A file under a mutex's name that is not one of ours: refused, no crash.
    UniqueName planted;
    const std::string plantedFile = platform::posix::NamedMutexFile(planted.str());
    for (const mode_t mode : {0600, 0644}) {
        unlink(plantedFile.c_str());
        const int fd = open(plantedFile.c_str(), O_CREAT | O_WRONLY, mode);
        ASSERT_GE(fd, 0);
        fchmod(fd, mode);
        const std::string junk(4096, 'x');
        ASSERT_EQ(write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
        close(fd);
        std::uint32_t error = 0;
        EXPECT_EQ(NamedMutex::CreateOrOpen(planted.str(), &error), nullptr) << mode;
        EXPECT_NE(error, 0u);
    }

    const std::string tooLong(300, 'n');
    EXPECT_EQ(NamedMutex::CreateOrOpen(tooLong), nullptr);
}

// Runs `body` in a child process as the unprivileged user "nobody"; false if
// this process may not switch users (then the test does not apply).
bool AsAnotherUser(const std::function<void()>& body) {
    if (geteuid() != 0) {
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(NamedMutexFiles, AnotherUserCannotTakeANameFirst) {
    UniqueName name;
    // Where another user would expect our mutex: a file named after it and
    // our user id in the shared memory directory, and a directory of ours there.
    const std::string guessedFile =
        "/dev/shm/quorvan-mutex." + std::to_string(geteuid()) + "." + name.str();
    const std::string guessedDirectory = "/dev/shm/quorvan-" + std::to_string(geteuid());
    const bool plantedDirectory = access(guessedDirectory.c_str(), F_OK) != 0;
    if (!AsAnotherUser([&] {
            const int fd = open(guessedFile.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
            if (fd >= 0) {
                close(fd);
            }
            if (plantedDirectory) {
                mkdir(guessedDirectory.c_str(), 0700);
            }
        })) {
        GTEST_SKIP() << "needs to start a process as another user (root)";
    }
    std::uint32_t error = 0;
    auto mutex = NamedMutex::CreateOrOpen(name.str(), &error);
    EXPECT_NE(mutex, nullptr) << "error " << error << ": " << NamedMutex::ErrorText(error);
    if (mutex) {
        EXPECT_EQ(mutex->Wait(0), Result::kAcquired);
        EXPECT_TRUE(mutex->Release());
    }
    unlink(guessedFile.c_str());
    if (plantedDirectory) {
        rmdir(guessedDirectory.c_str());
    }
}

TEST(NamedMutexFiles, ADirectoryPlantedByAnotherUserIsReportedAsSuch) {
    char made[] = "/tmp/quorvan-mutex-dir-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string planted = std::string(made) + "/quorvan";
    chmod(made, 0777);  // the other user may make an entry in it
    if (!AsAnotherUser([&] { mkdir(planted.c_str(), 0700); })) {
        rmdir(made);
        GTEST_SKIP() << "needs to start a process as another user (root)";
    }
    int error = 0;
    const int fd = platform::posix::OpenPrivateDirectory(planted, &error);
    if (fd >= 0) {
        close(fd);
    }
    EXPECT_LT(fd, 0);
    EXPECT_EQ(error, EPERM);
    EXPECT_NE(NamedMutex::ErrorText(static_cast<std::uint32_t>(error)).find("another user"),
              std::string::npos)
        << NamedMutex::ErrorText(static_cast<std::uint32_t>(error));
    rmdir(planted.c_str());
    rmdir(made);
}

TEST(NamedMutexFiles, OnlyARootFolderSharedWithTheGroupAloneIsTheGroupsClaimFolder) {
    // The package's /run/quorvan (3770 root:quorvan) lets members' claims
    // exclude each other; a folder anyone else could make entries in, or
    // remove others' entries from, must not be taken for it.
    char made[] = "/tmp/quorvan-shared-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const struct {
        mode_t mode;
        uid_t owner;
        bool shared;
    } cases[] = {
        {03770, 0, true},  {02770, 0, false}, {01770, 0, false},    {03777, 0, false},
        {03775, 0, false}, {03750, 0, false}, {03770, 4321, false},
    };
    if (geteuid() != 0) {
        rmdir(made);
        GTEST_SKIP() << "needs a folder of root's";
    }
    for (const auto& c : cases) {
        ASSERT_EQ(chown(made, c.owner, getegid()), 0);
        ASSERT_EQ(chmod(made, c.mode), 0);
        gid_t group = 1;
        EXPECT_EQ(platform::posix::IsGroupSharedFolder(made, &group), c.shared)
            << std::oct << c.mode << " owner " << std::dec << c.owner;
        if (c.shared) {
            EXPECT_EQ(group, getegid());
        }
    }
    rmdir(made);
}

TEST(NamedMutexFiles, TheDirectoryIsPrivateToTheUser) {
    UniqueName name;
    auto mutex = Open(name.str());
    const std::string directory = platform::posix::NamedMutexDirectory();
    struct stat st {};
    ASSERT_EQ(lstat(directory.c_str(), &st), 0) << directory;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(platform::posix::NamedMutexFile(name.str()).rfind(directory + "/", 0), 0u);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--mutex-child") {
        return RunChild(argv[2]);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
