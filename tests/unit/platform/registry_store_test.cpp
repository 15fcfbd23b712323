// The Linux registry store against other users of the machine: a lock file
// someone else holds, a link planted where a writer puts its new file, and
// the permissions of what the store creates.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <fstream>
#include "platform/registry_store.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using namespace std::chrono_literals;

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}
using platform::registry::Status;

const std::string kKey = "SOFTWARE\\OLEforRetail\\ServiceInfo\\quorvan\\";
const std::string kContent =
    "REGEDIT4\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceInfo\\quorvan]\r\n"
    "\"LogVerbosity\"=\"3\"\r\n";

class RegistryStore : public testing::Test {
  protected:
    RegistryStore() {
        WriteFile(file_, kContent);
        ::setenv("QUORVAN_REGISTRY_FILE", file_.c_str(), 1);
    }
    ~RegistryStore() override { ::unsetenv("QUORVAN_REGISTRY_FILE"); }

    fixtures::TempDir dir_;
    const std::string file_ = dir_.File("registry.reg");
};

// Runs `call` on a thread; true if it returned within `limit`. A call still
// running is left to end once `release` has run.
template <typename Call, typename Release>
bool ReturnsWithin(std::chrono::milliseconds limit, Call call, Release release) {
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        call();
        returned = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!returned && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    const bool inTime = returned.load();
    release();
    caller.join();
    return inTime;
}

TEST_F(RegistryStore, ReadersDoNotWaitForALockSomeoneElseHolds) {
    // Anyone who can open the lock file can hold it for as long as they like.
    const int holder = ::open((file_ + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    std::string data;
    Status status = Status::kCannotOpenKey;
    EXPECT_TRUE(ReturnsWithin(
        5s, [&] { status = platform::registry::ReadString(kKey, "LogVerbosity", 2048, data); },
        [&] { ::close(holder); }))
        << "a read waited for the lock";
    EXPECT_EQ(status, Status::kOk);
    EXPECT_EQ(data, std::string("3\0", 2));
}

TEST_F(RegistryStore, AWriterNeverWritesThroughALinkPlantedBesideTheFile) {
    // Links where a writer could put its new file (every name this process
    // might use), pointing at a file that must stay as it is.
    const std::string victim = dir_.File("victim");
    WriteFile(victim, "untouched");
    for (const std::string& name :
         {file_ + ".new." + std::to_string(::getpid()), file_ + ".new", file_ + ".tmp"}) {
        ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);
    }
    ASSERT_EQ(platform::registry::WriteString(kKey, "LogVerbosity", "5"), Status::kOk);
    EXPECT_EQ(fixtures::ReadFileBytes(victim), "untouched");
    std::string data;
    ASSERT_EQ(platform::registry::ReadString(kKey, "LogVerbosity", 2048, data), Status::kOk);
    EXPECT_EQ(data, std::string("5\0", 2));
    struct stat info {};
    ASSERT_EQ(::lstat(file_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "the registry file is a file, not a link";
}

TEST_F(RegistryStore, TheWritersLockFileIsPrivateToItsOwner) {
    // A lock file left readable by others (as older versions made it) is made
    // private by the next writer, so no other user can open and hold it.
    const int old = ::open((file_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(old, 0);
    ::fchmod(old, 0644);
    ::close(old);
    ASSERT_EQ(platform::registry::WriteString(kKey, "LogVerbosity", "4"), Status::kOk);
    struct stat info {};
    ASSERT_EQ(::stat((file_ + ".lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u) << std::oct << (info.st_mode & 0777);
}

TEST_F(RegistryStore, LineBreaksInNamesAreRefusedAndInDataReadBackWhole) {
    // A line break in a name would start a line of its own in the file, where
    // "[-HKEY_LOCAL_MACHINE]" deletes every key at the next read.
    const std::string planted = "A\n[-HKEY_LOCAL_MACHINE]\nB";
    const std::string before = fixtures::ReadFileBytes(file_);
    const struct {
        const char* what;
        Status expected;
        Status got;
    } refused[] = {
        {"value name", Status::kCannotWriteValue,
         platform::registry::WriteString(kKey, planted, "1")},
        {"value name with a carriage return", Status::kCannotWriteValue,
         platform::registry::WriteString(kKey, "A\rB", "1")},
        {"key name", Status::kCannotChangeKey, platform::registry::CreateKey(kKey + planted)},
        {"key name with a tab", Status::kCannotChangeKey,
         platform::registry::CreateKey(kKey + "A\tB")},
    };
    for (const auto& call : refused) {
        EXPECT_EQ(call.got, call.expected) << call.what;
    }
    EXPECT_EQ(fixtures::ReadFileBytes(file_), before) << "a refused write changed the file";

    // Data is the caller's text: whatever it holds reads back byte for byte,
    // and the keys around it stay.
    for (const std::string& text :
         {planted, std::string("\r\n[-HKEY_LOCAL_MACHINE]\r\n"), std::string("end\r"),
          std::string("tab\there \"quoted\" \\ back")}) {
        ASSERT_EQ(platform::registry::WriteString(kKey, "Text", text), Status::kOk);
        std::string data;
        ASSERT_EQ(platform::registry::ReadString(kKey, "Text", 2048, data), Status::kOk);
        EXPECT_EQ(data, text + '\0');
        ASSERT_EQ(platform::registry::ReadString(kKey, "LogVerbosity", 2048, data), Status::kOk)
            << "after writing " << text;
        EXPECT_EQ(data, std::string("3\0", 2));
    }
}

TEST_F(RegistryStore, InAGroupsSharedFolderTheLockIsTheGroups) {
    // The package's /etc/quorvan is set-group-ID and the group quorvan's: any
    // member writes the configuration, so the lock is the group's whoever
    // made it, and another member's lock is taken, not refused.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 02775), 0);
    const std::string lock = file_ + ".lock";
    ASSERT_EQ(platform::registry::WriteString(kKey, "LogVerbosity", "4"), Status::kOk);
    struct stat info {};
    ASSERT_EQ(::stat(lock.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u) << std::oct << (info.st_mode & 0777);

    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving the lock to another user needs root";
    }
    const struct {
        const char* what;
        mode_t mode;
        Status expected;
    } cases[] = {
        {"another member's lock shared with the group", 0660, Status::kOk},
        {"another user's private lock", 0600, Status::kCannotOpenKey},
        {"another user's lock anyone may write", 0666, Status::kCannotOpenKey},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chown(lock.c_str(), 4321, ::getegid()), 0);
        ASSERT_EQ(::chmod(lock.c_str(), c.mode), 0);
        EXPECT_EQ(platform::registry::WriteString(kKey, "LogVerbosity", "5"), c.expected) << c.what;
        ASSERT_EQ(::stat(lock.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 4321u) << c.what << ": someone else's lock was taken over";
    }
}

// A member usually makes the lock (the first write after installing is often
// theirs); root, who is not in the group, still writes through it, but not
// through a lock of some other group.
TEST_F(RegistryStore, RootTakesTheGroupsLockWithoutBeingAMember) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving the folder and the lock to another group needs root";
    }
    constexpr gid_t kFolderGroup = 4322;  // groups this process is not in
    constexpr gid_t kOtherGroup = 4323;
    ASSERT_EQ(::chown(dir_.path().c_str(), static_cast<uid_t>(-1), kFolderGroup), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 02775), 0);
    const std::string lock = file_ + ".lock";
    WriteFile(lock, "");
    const struct {
        const char* what;
        gid_t group;
        Status expected;
    } cases[] = {
        {"a member's lock in the folder's group", kFolderGroup, Status::kOk},
        {"a lock of another group", kOtherGroup, Status::kCannotOpenKey},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chown(lock.c_str(), 4321, c.group), 0);
        ASSERT_EQ(::chmod(lock.c_str(), 0660), 0);
        EXPECT_EQ(platform::registry::WriteString(kKey, "LogVerbosity", "5"), c.expected) << c.what;
        struct stat info {};
        ASSERT_EQ(::stat(lock.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 4321u) << c.what << ": the member's lock was taken over";
    }
}

}  // namespace
