// Formats arbitrary management data for the Vigilix report channel and adds
// the header, to formatted data and to raw bytes, checking: formatted data
// holds no dropped byte and both 0x01 and 0x03, with 0x01 first / 0x03 last
// where they were added; the header is "BLVR" somewhere unless the text was
// left unchanged for want of a keyword and of a 0x01 before its last byte;
// sizes stay within what the rules allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/vgx_format.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool Holds(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

void CheckHeader(const std::string& text) {
    const std::string tagged = AddVGXHeader(text);
    const bool keyword =
        Holds(text, "BLVR") || Holds(text, "AL") || Holds(text, "ES@") || Holds(text, "BC");
    const bool sohBeforeLast = text.size() >= 2 && text.find('\x01') < text.size() - 1;
    if (keyword || sohBeforeLast) {
        Require(Holds(tagged, "BLVR"));
    } else {
        Require(tagged == text);
    }
    const std::size_t most = text.size() + 4 > 8 ? text.size() + 4 : 8;
    Require(tagged.size() >= text.size() && tagged.size() <= most);
    Require(tagged.empty() || tagged[0] == text[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const bool hadSoh = input.find('\x01') != std::string::npos;
    const bool hadEtx = input.find('\x03') != std::string::npos;
    Require(IsAcceptableVGXData(input) == (hadSoh ? size >= 3 : size > 0));

    const std::string formatted = FormatVGXData(input);
    Require(formatted.find_first_of(std::string("\x00\x02\x06\x0B\x10\x15.", 7)) ==
            std::string::npos);
    Require(formatted.size() <= size + 2);
    Require(formatted.find('\x01') != std::string::npos);
    Require(formatted.find('\x03') != std::string::npos);
    Require(hadSoh || formatted.front() == '\x01');
    Require(hadEtx || formatted.back() == '\x03');

    CheckHeader(formatted);
    CheckHeader(input);
    return 0;
}
