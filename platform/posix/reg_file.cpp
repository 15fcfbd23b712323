/*
 * Converts registry export text to a Document of keys and values and back, and looks up and edits
 * its keys. Parse joins continued lines and passes them to a Parser, which keeps the current key
 * between lines and skips what it cannot read without reporting it. Keys are a flat list of full
 * paths, so a parent may exist only through its descendants. Pointers and references handed out
 * lead into the Document and hold only until keys or values are added or removed.
 */
#include "platform/posix/reg_file.h"

#include <algorithm>
#include <cstdio>

namespace platform::regfile {

namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kHeaderVersion5 = "Windows Registry Editor Version 5.00";

// Folds ASCII letters only, independent of the locale; other bytes, such as those of UTF-8
// characters, must match exactly.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string_view TrimLeft(std::string_view s) {
    const std::size_t at = s.find_first_not_of(" \t");
    return at == std::string_view::npos ? std::string_view() : s.substr(at);
}

std::string_view TrimRight(std::string_view s) {
    const std::size_t at = s.find_last_not_of(" \t");
    return at == std::string_view::npos ? std::string_view() : s.substr(0, at + 1);
}

// A quoted text at the start of `s` ("..." with \\ and \"); on success `s` is
// left after the closing quote.
bool TakeQuoted(std::string_view& s, std::string& out) {
    // On failure `s` stays as it was, but `out` may hold part of the text.
    if (s.empty() || s[0] != '"') {
        return false;
    }
    out.clear();
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return true;
        }
        // A backslash before any other character stands for itself, so "C:\temp" and "C:\\temp"
        // both give C:\temp.
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out += s[++i];
        } else {
            out += c;
        }
    }
    return false;  // no closing quote
}

// Comma-separated bytes of one or two hex digits, blanks allowed around them.
bool ParseHexBytes(std::string_view s, std::string& out) {
    out.clear();
    s = TrimRight(TrimLeft(s));
    // No bytes at all is valid: an empty value.
    if (s.empty()) {
        return true;
    }
    for (;;) {
        s = TrimLeft(s);
        int value = 0;
        std::size_t digits = 0;
        // Takes at most two digits, so "1,a0, ff" gives 01 A0 FF. A third digit is then found
        // where a comma must be, and the text is refused.
        while (digits < s.size() && digits < 2 && HexDigit(s[digits]) >= 0) {
            value = value * 16 + HexDigit(s[digits]);
            ++digits;
        }
        // Also refuses a trailing comma, since a byte must follow each comma.
        if (digits == 0) {
            return false;
        }
        out += static_cast<char>(value);
        s = TrimLeft(s.substr(digits));
        if (s.empty()) {
            return true;
        }
        if (s[0] != ',') {
            return false;
        }
        s.remove_prefix(1);
    }
}

// Hexadecimal number of 1 to 8 digits that makes up all of `s`.
bool ParseHex32(std::string_view s, std::uint32_t& out) {
    // Eight digits are exactly 32 bits, so the sum below cannot overflow.
    if (s.empty() || s.size() > 8) {
        return false;
    }
    out = 0;
    for (char c : s) {
        const int d = HexDigit(c);
        if (d < 0) {
            return false;
        }
        out = out * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
}

// Lets "R\A\" and "R\A" name the same key. A path of backslashes only becomes empty.
std::string_view WithoutTrailingBackslashes(std::string_view path) {
    while (!path.empty() && path.back() == '\\') {
        path.remove_suffix(1);
    }
    return path;
}

// The character after the common part decides: "R\A\B" is below "R\A", but "R\AB" is not.
bool IsSameOrBelow(std::string_view path, std::string_view ancestor) {
    return path.size() >= ancestor.size() && SameName(path.substr(0, ancestor.size()), ancestor) &&
           (path.size() == ancestor.size() || path[ancestor.size()] == '\\');
}

// Applies logical lines to the document in order, so later lines change or remove what earlier
// ones made.
class Parser {
  public:
    explicit Parser(Document& document) : doc_(document) {}

    void Line(std::string_view line) {
        line = TrimLeft(line);
        if (line.empty() || line[0] == ';') {
            return;
        }
        if (line[0] == '[') {
            KeyLine(line);
        } else if (line[0] == '"' || line[0] == '@') {
            ValueLine(line);
        }
    }

  private:
    void KeyLine(std::string_view line) {
        // Cleared first, so that values after a removed or unreadable key are dropped rather than
        // added to the key before it.
        current_ = -1;
        // The last bracket closes the path, because a key name may contain one: "[R\a]b]" names
        // "R\a]b".
        const std::size_t close = line.rfind(']');
        if (close == std::string_view::npos || close == 0) {
            return;
        }
        std::string_view path = line.substr(1, close - 1);
        const bool remove = !path.empty() && path[0] == '-';
        if (remove) {
            path.remove_prefix(1);
        }
        path = WithoutTrailingBackslashes(path);
        if (path.empty()) {
            return;
        }
        if (remove) {
            // "[-path]" takes the key and everything below it out of what was read so far. A later
            // line may create it again.
            auto& keys = doc_.keys;
            keys.erase(std::remove_if(keys.begin(), keys.end(),
                                      [&](const Key& k) { return IsSameOrBelow(k.path, path); }),
                       keys.end());
            return;
        }
        if (Key* existing = FindKey(doc_, path)) {
            // An index rather than a pointer, because adding keys may move the list in memory.
            current_ = existing - doc_.keys.data();
            return;
        }
        doc_.keys.push_back(Key{std::string(path), {}});
        current_ = static_cast<std::ptrdiff_t>(doc_.keys.size()) - 1;
    }

    void ValueLine(std::string_view line) {
        if (current_ < 0) {
            return;  // a value outside any key
        }
        std::string name;
        // '@' stands for the default value, which is stored under an empty name.
        if (line[0] == '@') {
            line.remove_prefix(1);
        } else if (!TakeQuoted(line, name)) {
            return;
        }
        line = TrimLeft(line);
        if (line.empty() || line[0] != '=') {
            return;
        }
        line = TrimRight(TrimLeft(line.substr(1)));
        Key& key = doc_.keys[static_cast<std::size_t>(current_)];
        if (line == "-") {
            auto& values = key.values;
            values.erase(std::remove_if(values.begin(), values.end(),
                                        [&](const Value& v) { return SameName(v.name, name); }),
                         values.end());
            return;
        }
        // The data is parsed into a separate value, so a malformed line leaves an existing value
        // untouched.
        Value value{name, kTypeString, {}};
        if (!ValueData(line, value)) {
            return;
        }
        // Of duplicate names the last data wins, in the place and with the spelling of the first.
        if (Value* existing = FindValue(key, name)) {
            existing->type = value.type;
            existing->data = std::move(value.data);
        } else {
            key.values.push_back(std::move(value));
        }
    }

    static bool ValueData(std::string_view data, Value& value) {
        if (!data.empty() && data[0] == '"') {
            std::string text;
            if (!TakeQuoted(data, text)) {
                return false;
            }
            value.type = kTypeString;
            // String data includes its terminating NUL, which the quoted form leaves out;
            // Serialize takes it off again.
            value.data = text + '\0';
            return true;
        }
        const auto startsWith = [&](std::string_view prefix) {
            return data.size() >= prefix.size() && SameName(data.substr(0, prefix.size()), prefix);
        };
        if (startsWith("dword:")) {
            std::uint32_t number = 0;
            if (!ParseHex32(TrimRight(data.substr(6)), number)) {
                return false;
            }
            value.type = kTypeDword;
            value.data.clear();
            // Stored lowest byte first whatever the machine's byte order: dword:12345678 becomes
            // 78 56 34 12.
            for (int i = 0; i < 4; ++i) {
                value.data += static_cast<char>((number >> (8 * i)) & 0xFF);
            }
            return true;
        }
        if (startsWith("hex:")) {
            value.type = kTypeBinary;
            return ParseHexBytes(data.substr(4), value.data);
        }
        if (startsWith("hex(")) {
            // The number in brackets is the type in hexadecimal, so "hex(7):" sets type 7. Empty
            // brackets are refused by ParseHex32.
            const std::size_t close = data.find("):");
            if (close == std::string_view::npos ||
                !ParseHex32(data.substr(4, close - 4), value.type)) {
                return false;
            }
            return ParseHexBytes(data.substr(close + 2), value.data);
        }
        return false;
    }

    Document& doc_;
    std::ptrdiff_t current_ = -1;  // index of the key that values go to
};

// The counterpart of TakeQuoted: it escapes exactly the two characters that TakeQuoted unescapes.
void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

// A string value that a quoted text can carry: its data ends with the one NUL.
bool FitsQuotedString(const Value& value) {
    // Data without a NUL, with several of them, or with a line feed is refused here and written as
    // hex, which keeps every byte.
    const std::string& d = value.data;
    return value.type == kTypeString && !d.empty() && d.back() == '\0' &&
           d.find('\0') == d.size() - 1 && d.find('\n') == std::string::npos;
}

// `lineStart` is where the value's line begins in `out`, so the name and prefix count towards the
// width. After `"a"=hex:`, which is 8 characters, 23 bytes fit before the break (8 + 23 * 3 = 77);
// a continuation line with its indent of 2 takes 25.
void AppendHex(std::string& out, const std::string& data, std::size_t lineStart) {
    char byte[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i > 0) {
            out += ',';
            if (out.size() - lineStart > 76) {  // regedit's width; continue on the next line
                out += "\\\r\n  ";
                // The new line's width includes the two blanks just written.
                lineStart = out.size() - 2;
            }
        }
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(data[i]));
        out += byte;
    }
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
    // Equal sizes are checked first because std::equal reads as many characters from `b` as `a`
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

// Control characters, line ends above all, would break the line-based format. Bytes from 0x80 up
// are accepted, and so is the empty name.
bool NameFitsFile(std::string_view name) {
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// Finds stored entries only. With just "R\A\B" stored, "R\A" gives null here although KeyExists
// says true.
Key* FindKey(Document& document, std::string_view path) {
    path = WithoutTrailingBackslashes(path);
    for (Key& key : document.keys) {
        if (SameName(key.path, path)) {
            return &key;
        }
    }
    return nullptr;
}

bool KeyExists(const Document& document, std::string_view path) {
    path = WithoutTrailingBackslashes(path);
    if (!path.empty() && path.find('\\') == std::string_view::npos) {
        return true;  // a root key
    }
    return std::any_of(document.keys.begin(), document.keys.end(), [&](const Key& key) {
        return !path.empty() && IsSameOrBelow(key.path, path);
    });
}

Value* FindValue(Key& key, std::string_view name) {
    for (Value& value : key.values) {
        if (SameName(value.name, name)) {
            return &value;
        }
    }
    return nullptr;
}

// Adds just this one entry; its parents exist through it. The reference is valid until the list of
// keys next changes.
Key& AddKey(Document& document, std::string_view path) {
    path = WithoutTrailingBackslashes(path);
    if (Key* existing = FindKey(document, path)) {
        return *existing;
    }
    document.keys.push_back(Key{std::string(path), {}});
    return document.keys.back();
}

// Removes the whole subtree, including when the key itself has no entry and exists only through
// those below it.
bool RemoveKey(Document& document, std::string_view path) {
    path = WithoutTrailingBackslashes(path);
    if (path.empty() || !KeyExists(document, path)) {
        return false;
    }
    auto& keys = document.keys;
    keys.erase(std::remove_if(keys.begin(), keys.end(),
                              [&](const Key& k) { return IsSameOrBelow(k.path, path); }),
               keys.end());
    return true;
}

std::vector<std::string> SubkeyNames(const Document& document, std::string_view path) {
    path = WithoutTrailingBackslashes(path);
    std::vector<std::string> names;
    for (const Key& key : document.keys) {
        const std::string_view below(key.path);
        // Skips the key itself and makes sure there is at least one character after the separator
        // for the substr below.
        if (below.size() <= path.size() + 1 || !IsSameOrBelow(below, path)) {
            continue;
        }
        std::string_view name = below.substr(path.size() + 1);
        // Only the next level counts: for "R", the keys "R\A\B", "R\a\C" and "R\D" give "A" and
        // "D", in the order and spelling first met.
        name = name.substr(0, name.find('\\'));
        if (!name.empty() && std::none_of(names.begin(), names.end(), [&](const std::string& n) {
                return SameName(n, name);
            })) {
            names.emplace_back(name);
        }
    }
    return names;
}

Document Parse(std::string_view text) {
    Document document;
    Parser parser(document);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);  // a UTF-8 byte order mark
    }
    bool first = true;
    std::string joined;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // The header is optional: a first line that is not one is parsed like the rest.
        if (first) {
            first = false;
            const std::string_view header = TrimRight(line);
            if (header == kHeader || header == kHeaderVersion5) {
                continue;
            }
        }
        // A hex value continues on the next line after a trailing backslash.
        const std::string_view trimmed = TrimRight(line);
        // Key lines and comments may end in a backslash of their own, so they do not start a
        // continuation.
        const std::string_view start = TrimLeft(line);
        if (!trimmed.empty() && trimmed.back() == '\\' && !start.empty() && start[0] != '[' &&
            start[0] != ';') {
            // Only the backslash goes: `"a"=hex:01,02,\` followed by `  03` becomes
            // `"a"=hex:01,02,  03`, and ParseHexBytes skips the blanks.
            joined.append(trimmed.substr(0, trimmed.size() - 1));
            continue;
        }
        if (!joined.empty()) {
            joined.append(line);
            parser.Line(joined);
            joined.clear();
        } else {
            parser.Line(line);
        }
    }
    // The text ended inside a continuation. What was collected is still tried, but a hex list left
    // with a trailing comma is refused.
    if (!joined.empty()) {
        parser.Line(joined);
    }
    return document;
}

std::string Serialize(const Document& document) {
    std::string out = "REGEDIT4\r\n";
    for (const Key& key : document.keys) {
        out += "\r\n[";
        out += key.path;
        out += "]\r\n";
        for (const Value& value : key.values) {
            const std::size_t lineStart = out.size();
            if (value.name.empty()) {
                out += '@';
            } else {
                AppendQuoted(out, value.name);
            }
            out += '=';
            // Strings and numbers get their readable form only if it gives the same bytes back;
            // everything else falls through to hex with its type.
            if (FitsQuotedString(value)) {
                AppendQuoted(out, std::string_view(value.data).substr(0, value.data.size() - 1));
            } else if (value.type == kTypeDword && value.data.size() == 4) {
                std::uint32_t number = 0;
                // Reverses the byte order used in parsing: 78 56 34 12 is written as
                // dword:12345678.
                for (int i = 3; i >= 0; --i) {
                    number = number * 256 +
                             static_cast<unsigned char>(value.data[static_cast<std::size_t>(i)]);
                }
                char text[16];
                std::snprintf(text, sizeof text, "dword:%08x", number);
                out += text;
            } else {
                char prefix[24];
                if (value.type == kTypeBinary) {
                    std::snprintf(prefix, sizeof prefix, "hex:");
                } else {
                    std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
                }
                out += prefix;
                AppendHex(out, value.data, lineStart);
            }
            out += "\r\n";
        }
    }
    return out;
}

}  // namespace platform::regfile
