// Builds statistics documents from arbitrary identification records and
// RetrieveStatistics arguments and checks that each is well-formed XML of
// the expected shape: a small parser of its own walks the document (tags
// balanced, one root, attribute values quoted, no raw '<' in text, every '&'
// starting a reference, no control characters), and every equipment value
// reads back, unescaped, as the item's text (control characters as '?').
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/statistics_document.h"

namespace {

// Aborting makes the fuzzer record the input as a crash. Unlike assert, the check stays in place
// when NDEBUG is defined.
void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// ASCII only: a byte of 0x80 or above ends a name, and the caller's check of the next character
// then fails.
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
           c == '_' || c == '-' || c == '.';
}

// Text between tags or inside an attribute value, up to `end`: no '<', no
// control character, references only of the known forms; returns the text
// with the references resolved.
std::string ReadText(const std::string& doc, std::size_t& at, char end) {
    std::string text;
    // Stops on `end` without consuming it, or at the end of the document, so the caller has to
    // check which of the two happened.
    while (at < doc.size() && doc[at] != end) {
        const char c = doc[at];
        // The '<' test matters for attribute values, where `end` is the quote; in element text the
        // loop has already stopped there. The cast keeps bytes of 0x80 and above from counting as
        // negative, and so as control characters, where char is signed.
        Require(c != '<' && static_cast<unsigned char>(c) >= 0x20);
        if (c != '&') {
            text += c;
            ++at;
            continue;
        }
        // For "a&lt;b" with `at` on 1, the semicolon is at 4, the reference is the 2 characters
        // from 2, "lt", and reading goes on at 5.
        const std::size_t semicolon = doc.find(';', at);
        Require(semicolon != std::string::npos);
        const std::string ref = doc.substr(at + 1, semicolon - at - 1);
        if (ref == "amp") {
            text += '&';
        } else if (ref == "lt") {
            text += '<';
        } else if (ref == "gt") {
            text += '>';
        } else if (ref == "quot") {
            text += '"';
        } else if (ref == "apos") {
            text += '\'';
        } else if (ref == "#9" || ref == "#10" || ref == "#13") {
            // Skips the '#', so "#10" becomes a newline. Raw tabs and line breaks fail the check
            // above, so a reference is the only way they get here.
            text += static_cast<char>(std::atoi(ref.c_str() + 1));
        } else {
            Require(false);
        }
        at = semicolon + 1;
    }
    return text;
}

std::string ReadName(const std::string& doc, std::size_t& at) {
    const std::size_t start = at;
    while (at < doc.size() && IsNameChar(doc[at])) {
        ++at;
    }
    Require(at > start);
    return doc.substr(start, at - start);
}

// Walks the document; collects the text of every element that has some.
struct Element {
    std::string name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// Returns the elements in the order of their start tags, a parent before its children. An element
// is added when its name is read, and its text grows while it is the innermost open one.
std::vector<Element> Parse(const std::string& doc) {
    const std::string declaration = "<?xml version=\"1.0\"?>";
    Require(doc.compare(0, declaration.size(), declaration) == 0);
    std::size_t at = declaration.size();
    // Indexes stay good when `elements` grows and moves its contents; pointers would not.
    std::vector<std::size_t> open;  // indexes into `elements`
    std::vector<Element> elements;
    bool rootSeen = false;
    while (at < doc.size()) {
        if (doc[at] != '<') {
            // Text needs an open element, so even a line break between the declaration and the
            // root, or after the root, fails.
            Require(!open.empty());
            // Pieces around a child are joined: in <a>x<b/>y</a> the text of a is "xy".
            elements[open.back()].text += ReadText(doc, at, '<');
            continue;
        }
        ++at;
        if (at < doc.size() && doc[at] == '/') {
            ++at;
            const std::string name = ReadName(doc, at);
            Require(at < doc.size() && doc[at] == '>');
            ++at;
            // An end tag must name the innermost open element, which rejects crossed tags such as
            // <a><b></a></b>.
            Require(!open.empty() && elements[open.back()].name == name);
            open.pop_back();
            continue;
        }
        // With nothing open, a start tag can only be the root, so a second one fails.
        Require(!open.empty() || !rootSeen);
        rootSeen = true;
        elements.emplace_back();
        const std::size_t index = elements.size() - 1;
        elements[index].name = ReadName(doc, at);
        while (true) {
            while (at < doc.size() && doc[at] == ' ') {
                ++at;
            }
            Require(at < doc.size());
            if (doc[at] == '>') {
                ++at;
                open.push_back(index);
                break;
            }
            if (doc[at] == '/') {
                Require(at + 1 < doc.size() && doc[at + 1] == '>');
                at += 2;
                // A self-closed element has no content and no end tag, so it is never put on
                // `open`.
                break;
            }
            const std::string attribute = ReadName(doc, at);
            Require(at + 1 < doc.size() && doc[at] == '=' && doc[at + 1] == '"');
            at += 2;
            const std::string value = ReadText(doc, at, '"');
            // ReadText also returns when the document ends without a closing quote; this check
            // tells the two apart before the quote is skipped.
            Require(at < doc.size());
            ++at;
            elements[index].attributes.emplace_back(attribute, value);
        }
    }
    Require(open.empty() && rootSeen);
    return elements;
}

// Tab, newline and carriage return stay, because ReadText turns their references back into the
// characters: "A\x01\tB" is expected as "A?\tB".
std::string AsCarried(const std::string& value) {
    std::string carried = value;
    for (char& c : carried) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            c = '?';
        }
    }
    return carried;
}

// Gives the first match in document order and aborts when there is none, so an element must be
// present even if its value is empty. The reference lives only as long as the vector.
const Element& Find(const std::vector<Element>& elements, const char* name) {
    for (const auto& element : elements) {
        if (element.name == name) {
            return element;
        }
    }
    std::abort();
}

}  // namespace

// Input: one byte CommProtocol, one byte n, n bytes of argument, the record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Both leading bytes are read below, and size - 2 would wrap around for a shorter input.
    if (size < 2) {
        return 0;
    }
    const int32_t commProtocol = data[0] % 4;
    // A length byte beyond the input is cut to what is left: with size 10, a byte of 200 gives 8
    // bytes of argument and an empty record, a byte of 3 gives 3 and 5.
    const std::size_t requestLength = std::min<std::size_t>(data[1], size - 2);
    const std::string request(reinterpret_cast<const char*>(data + 2), requestLength);
    const std::string record(reinterpret_cast<const char*>(data + 2 + requestLength),
                             size - 2 - requestLength);

    EquipmentInfo info = ScannerEquipmentDefaults(commProtocol);
    // The record goes over the defaults before the document is built, so the checks below compare
    // with the same `info` the document was made from.
    ApplyIdentificationRecord(record, info);
    const auto selection = SelectStatistics(request, ScannerStatisticNames());
    // Whatever the argument repeats, the selection may not be longer than the list of known names.
    Require(selection.parameters.size() <= ScannerStatisticNames().size());
    const std::string document = BuildStatisticsDocument(selection, info);

    const auto elements = Parse(document);
    Require(Find(elements, "UnifiedPOSVersion").text == AsCarried(info.unifiedPosVersion));
    const Element& category = Find(elements, "DeviceCategory");
    Require(category.attributes.size() == 1 && category.attributes[0].first == "UPOS" &&
            category.attributes[0].second == AsCarried(info.deviceCategory));
    Require(Find(elements, "ManufacturerName").text == AsCarried(info.manufacturerName));
    Require(Find(elements, "ModelName").text == AsCarried(info.modelName));
    Require(Find(elements, "SerialNumber").text == AsCarried(info.serialNumber));
    Require(Find(elements, "ManufactureDate").text == AsCarried(info.manufactureDate));
    Require(Find(elements, "MechanicalRevision").text == AsCarried(info.mechanicalRevision));
    Require(Find(elements, "FirmwareRevision").text == AsCarried(info.firmwareRevision));
    Require(Find(elements, "Interface").text == AsCarried(info.interfaceName));
    std::size_t parameters = 0;
    for (const auto& element : elements) {
        // Counts at any depth, since Parse returns a flat list; the total must match the selection
        // exactly.
        parameters += element.name == "Parameter" ? 1 : 0;
    }
    Require(parameters == selection.parameters.size());
    return 0;
}
