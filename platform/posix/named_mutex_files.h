// Where the Linux named mutexes live: one POSIX shared-memory object per name
// and user, "/dev/shm/quorvan-mutex.<uid>.<escaped name>". Exposed for tests,
// which remove the objects they made (nothing else ever removes one: a name
// must keep meaning the same mutex for every process that may still open it).
#pragma once

#include <string>

namespace platform::posix {

// The shared-memory file of mutex `name` for the calling user, or "" when
// the name is too long to be one.
std::string NamedMutexFile(const std::string& name);

}  // namespace platform::posix
