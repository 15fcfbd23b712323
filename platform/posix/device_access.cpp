/*
 * Gathers facts about a device path: whether this process can open it, and which other processes
 * have it open. InspectDeviceNode combines the node's permissions and group with the identity of
 * the process, while ProcessesUsingFile compares the descriptor links under /proc with the path.
 * Both resolve symbolic links first, and neither keeps state between calls.
 */
#include "platform/device_access.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

namespace platform {

namespace {

// realpath allocates its result with malloc, hence free as the deleter. If resolving fails, the
// path is used as given.
std::string Resolved(const std::string& path) {
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
    return real ? std::string(real.get()) : path;
}

std::string UserName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A missing account is reported as success with a null result, so both are tested; uid 1000
    // without an entry becomes "1000".
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

bool ProcessHasGroup(gid_t gid) {
    // The effective group is tested separately because getgroups need not include it.
    if (::getegid() == gid) {
        return true;
    }
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

}  // namespace

DeviceNodeAccess InspectDeviceNode(const std::string& path) {
    DeviceNodeAccess access;
    access.known = true;
    access.user = UserName(::geteuid());
    struct stat node {};
    // When stat fails, the result carries only known and user.
    if (::stat(path.c_str(), &node) != 0) {
        return access;
    }
    access.exists = true;
    access.node = Resolved(path);
    access.readWrite = ::access(path.c_str(), R_OK | W_OK) == 0;
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(node.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr) {
        access.group = found->gr_name;
        // This looks at the group database, whereas userInGroup below looks at the running
        // process. A user added to the group after logging in is listed here, yet the process
        // still lacks the group.
        for (char** member = found->gr_mem; *member != nullptr; ++member) {
            if (access.user == *member) {
                access.groupListed = true;
            }
        }
    } else {
        access.group = std::to_string(node.st_gid);
    }
    access.userInGroup = ProcessHasGroup(node.st_gid);
    return access;
}

std::vector<ProcessUsingFile> ProcessesUsingFile(const std::string& path) {
    std::vector<ProcessUsingFile> found;
    // The links under /proc name the real node, so a by-id link has to become something like
    // /dev/ttyUSB0 before comparing.
    const std::string target = Resolved(path);
    const long self = static_cast<long>(::getpid());
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) {
        return found;
    }
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only fully numeric names are processes: "1234" passes, while "self" parses as 0 and is
        // skipped.
        if (pid <= 0 || *end != '\0' || pid == self) {
            continue;
        }
        const std::string fdDirectory = "/proc/" + std::string(entry->d_name) + "/fd";
        const std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(fdDirectory.c_str()), ::closedir);
        if (!fds) {
            continue;  // ended, or another user's
        }
        bool uses = false;
        while (const dirent* fd = ::readdir(fds.get())) {
            char link[PATH_MAX];
            const std::string fdPath = fdDirectory + "/" + fd->d_name;
            // readlink adds no terminator, so the string is built from the returned length. The
            // entries "." and ".." are not links and fail here.
            const ssize_t n = ::readlink(fdPath.c_str(), link, sizeof link - 1);
            if (n > 0 && std::string(link, static_cast<std::size_t>(n)) == target) {
                uses = true;
                break;
            }
        }
        if (uses) {
            // The name stays empty if the process ends before comm is read, but the pid is still
            // reported.
            std::string name;
            std::ifstream comm("/proc/" + std::string(entry->d_name) + "/comm");
            std::getline(comm, name);
            found.push_back({pid, name});
        }
    }
    std::sort(found.begin(), found.end(),
              [](const ProcessUsingFile& a, const ProcessUsingFile& b) { return a.pid < b.pid; });
    return found;
}

}  // namespace platform
