#include "platform/posix/hid_id.h"

#include <charconv>
#include <string_view>

namespace platform::posix {

namespace {

// One field: 1 to 8 hexadecimal digits and nothing else (no sign, no blank).
bool HexField(std::string_view text, std::uint32_t& value) {
    if (text.empty() || text.size() > 8) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool ParseHidId(const std::string& uevent, std::uint16_t& vendor, std::uint16_t& product) {
    const std::string_view key = "HID_ID=";
    // The first line that starts with the key.
    std::size_t at = 0;
    while (at < uevent.size() && uevent.compare(at, key.size(), key) != 0) {
        const std::size_t end = uevent.find('\n', at);
        at = end == std::string::npos ? uevent.size() : end + 1;
    }
    if (at >= uevent.size()) {
        return false;
    }
    std::string_view line(uevent);
    line = line.substr(at + key.size());
    line = line.substr(0, line.find('\n'));
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    std::uint32_t bus = 0;
    std::uint32_t v = 0;
    std::uint32_t p = 0;
    // A vendor or product wider than 16 bits is refused, not cut: cut, it
    // could pass for another maker's ID.
    if (!HexField(line.substr(0, first), bus) ||
        !HexField(line.substr(first + 1, second - first - 1), v) ||
        !HexField(line.substr(second + 1), p) || v > 0xFFFF || p > 0xFFFF) {
        return false;
    }
    vendor = static_cast<std::uint16_t>(v);
    product = static_cast<std::uint16_t>(p);
    return true;
}

}  // namespace platform::posix
