// COM port numbers and the paths that name them. Port numbers run from 0 to
// 127 (the arbiter keeps one router per number).
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t kMaxComPortNumber = 127;

// "\\.\COM" followed by n in decimal. Throws SerialCommError for a number
// outside 0..127.
std::string ComPortPath(int32_t portNumber);

// Throws SerialCommError if `path` has the form "\\.\COM<digits>" with a
// number outside 0..127; any other path passes.
void CheckComPortPath(const std::string& path);
