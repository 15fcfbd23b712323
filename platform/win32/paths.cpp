/*
 * Supplies the fixed path of the default log file on Windows.
 */
#include "platform/paths.h"

namespace platform {

std::string DefaultLogPath() { return "C:\\QuorvanOpos2.log"; }

}  // namespace platform
