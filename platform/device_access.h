// What the system tells about a device node and the processes using it, for
// the device check's diagnoses (check/): whether this user may open the node,
// which group owns it and whether the user belongs to it, and which other
// processes have it open. Nothing here opens or otherwise disturbs the
// device.
//
// Linux: stat and access(2) on the node, the group database, and
//   /proc/<pid>/fd of every process this user may look into (the system
//   shows other users' descriptors to root only).
// Windows: the system keeps no such facts about a COM port that an ordinary
//   program may read: `known` is false (only `exists` and `node` are set,
//   from the DOS device names) and the lists are empty.
//
// Threads: any thread; nothing is kept between calls.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct DeviceNodeAccess {
    bool known = false;        // the facts below could be found out
    bool exists = false;       // the path leads to something
    std::string node;          // the node behind links
    bool readWrite = false;    // this user may open it for reading and writing
    std::string group;         // the group that owns it (its number if unnamed)
    std::string user;          // this user's name
    bool userInGroup = false;  // this process has the group (primary or supplementary)
    bool groupListed = false;  // the group database lists the user in the group
                               // (true but not userInGroup: log in again)
};

DeviceNodeAccess InspectDeviceNode(const std::string& path);

struct ProcessUsingFile {
    long pid = 0;
    std::string name;  // the program's name as the system shows it
};

// The other processes (this one left out) that have `path`, or the node it
// leads to, open; in ascending order of process id.
std::vector<ProcessUsingFile> ProcessesUsingFile(const std::string& path);

}  // namespace platform
