/*
 * Collects port names in a set whose comparison puts numbered ports in numeric order, so repeats
 * drop out on insertion and Shown just copies the set.
 */
#include "setup/seen_ports.h"

#include <tuple>

namespace setup {

namespace {

// A name split into the text before its trailing digits and their value.
std::tuple<std::string, unsigned long long, std::string> SortKey(const std::string& name) {
    // A name of digits alone gives npos, and npos + 1 wraps to 0: the text is empty and the number
    // starts at the first character.
    const std::size_t digits = name.find_last_not_of("0123456789") + 1;
    unsigned long long number = 0;
    // Eighteen digits at most, so the number cannot overflow.
    for (std::size_t i = digits; i < name.size() && i < digits + 18; ++i) {
        number = number * 10 + static_cast<unsigned>(name[i] - '0');
    }
    // "COM10" gives {"COM", 10, "COM10"}. The whole name comes last so that "COM1" and "COM01"
    // stay two members of the set.
    return {name.substr(0, digits), number, name};
}

}  // namespace

bool SeenPorts::PortOrder::operator()(const std::string& a, const std::string& b) const {
    return SortKey(a) < SortKey(b);
}

void SeenPorts::Add(const std::vector<std::string>& names) {
    m_Names.insert(names.begin(), names.end());
}

std::vector<std::string> SeenPorts::Shown() const {
    return {m_Names.begin(), m_Names.end()};
}

}  // namespace setup
