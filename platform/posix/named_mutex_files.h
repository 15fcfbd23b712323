// Where the Linux named mutexes live: one shared-memory file per name in a
// folder nobody outside may make entries in:
//   - the group's folder /run/quorvan where the package made it (root's,
//     set-group-ID and sticky, 3770 for the group quorvan) and the caller is
//     root or a member: every member's claims exclude each other's; files are
//     0660 in the group and, the folder being sticky, nobody removes or
//     replaces another's;
//   - otherwise, a folder private to the calling user (0700, the user's):
//     root: /run/quorvan (only root can make entries in /run); another user
//     with a runtime folder of its own (/run/user/<uid>, made by the login
//     manager): /run/user/<uid>/quorvan; else ~/.quorvan in the home the user
//     database names; only without a usable home /dev/shm/quorvan-<uid>.
// The choice depends only on the user and the machine, not on the
// environment, so every process of one user finds the same mutexes. A
// private folder of another user (or one open to others that cannot be made
// private) where ours must be is refused with EPERM and reported as planted.
//
// Exposed for tests, which remove the files they made (nothing else ever
// removes one: a name must keep meaning the same mutex for every process that
// may still open it).
#pragma once

#include <sys/types.h>

#include <string>

namespace platform::posix {

constexpr const char kSharedMutexFolder[] = "/run/quorvan";

struct MutexFolder {
    std::string path;
    bool shared = false;  // the group's folder
    gid_t group = 0;      // its group, when shared
};

// The folder of the calling user's mutexes (not created by this call).
MutexFolder TheMutexFolder();
std::string NamedMutexDirectory();

// Whether `path` is a group's shared folder this process may use: a folder
// of root's, set-group-ID and sticky, the group's to write and open to
// nobody else, whose group the caller is in (or the caller is root).
bool IsGroupSharedFolder(const std::string& path, gid_t* group);

// The shared-memory file of mutex `name` for the calling user, or "" when
// the name is too long to be one.
std::string NamedMutexFile(const std::string& name);

// Makes sure `path` is a directory of the calling user that nobody else can
// use: creates it (0700) if absent; makes one of ours private; refuses a link,
// a non-directory or another user's directory. An open descriptor of it, or
// -1 with the reason in *error (EPERM: it is not ours).
int OpenPrivateDirectory(const std::string& path, int* error);

}  // namespace platform::posix
