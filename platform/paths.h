// Fixed locations of the library's files.
#pragma once

#include <string>

namespace platform {

// Path of the trace log file.
//   Windows: "C:\QuorvanOpos2.log".
//   Linux:   $QUORVAN_LOG_FILE if set, else /var/log/quorvan/QuorvanOpos2.log
//            (a directory only root writes to; a process that cannot open the
//            file traces nothing, as with an unwritable drive on Windows).
std::string DefaultLogPath();

}  // namespace platform
