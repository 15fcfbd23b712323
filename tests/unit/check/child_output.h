// Reading what a started quorvan-setup (or another helper) prints, for the
// device check's suites on both systems.
#pragma once

#include <string>
#include <vector>

#include "tests/fixtures/child_process.h"

namespace checktest {

inline std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

// Reads the child's lines until one contains `text`; all lines go to `seen`.
inline bool ReadUntil(fixtures::ChildProcess& child, const std::string& text,
                      std::vector<std::string>& seen) {
    std::string line;
    while (child.ReadLine(line)) {
        seen.push_back(line);
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Reads every remaining line into `seen`; all of `seen` as one text.
inline std::string ReadAll(fixtures::ChildProcess& child, std::vector<std::string>& seen) {
    std::string line;
    while (child.ReadLine(line)) {
        seen.push_back(line);
    }
    return Joined(seen);
}

}  // namespace checktest
