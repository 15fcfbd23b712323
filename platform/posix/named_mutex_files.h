// Where the Linux named mutexes live: one shared-memory file per name in a
// directory private to the calling user (mode 0700, owned by the user):
//   - root: /run/quorvan (only root can make entries in /run);
//   - another user with a runtime directory of its own (/run/user/<uid>,
//     made by the login manager, private to the user): /run/user/<uid>/quorvan;
//   - otherwise: /dev/shm/quorvan-<uid>.
// The choice depends only on the user and the machine, not on the
// environment, so every process of one user finds the same mutexes. Nobody
// else can create, replace or hold a file in that directory; a directory of
// another user (or one open to others that cannot be made private) where
// ours must be is refused with EPERM and reported as planted.
//
// Exposed for tests, which remove the files they made (nothing else ever
// removes one: a name must keep meaning the same mutex for every process that
// may still open it).
#pragma once

#include <string>

namespace platform::posix {

// The directory of the calling user's mutexes (not created by this call).
std::string NamedMutexDirectory();

// The shared-memory file of mutex `name` for the calling user, or "" when
// the name is too long to be one.
std::string NamedMutexFile(const std::string& name);

// Makes sure `path` is a directory of the calling user that nobody else can
// use: creates it (0700) if absent; makes one of ours private; refuses a link,
// a non-directory or another user's directory. An open descriptor of it, or
// -1 with the reason in *error (EPERM: it is not ours).
int OpenPrivateDirectory(const std::string& path, int* error);

}  // namespace platform::posix
