#include "setup/entry_views.h"

#include "config/registry_names.h"

namespace setup {

namespace {

using platform::registry::ReadString;
using platform::registry::Status;
using platform::registry::View;

// Longer than any class identifier or library path the check reads.
constexpr std::size_t kMaxText = 1024;

// What a 64-bit application creating our scanner by its ProgID finds: the
// class identifier, then the class's in-process server.
bool SixtyFourBitServerRegistered() {
    const platform::registry::ScopedView view(View::k64Bit);
    std::string clsid;
    if (ReadString(std::string("SOFTWARE\\Classes\\") + ProgIds::Scanner + "\\CLSID", "", kMaxText,
                   clsid) != Status::kOk) {
        return false;
    }
    while (!clsid.empty() && clsid.back() == '\0') {
        clsid.pop_back();
    }
    if (clsid.empty()) {
        return false;
    }
    std::string path;
    return ReadString("SOFTWARE\\Classes\\CLSID\\" + clsid + "\\InprocServer32", "", kMaxText,
                      path) == Status::kOk &&
           path.size() > 1;
}

}  // namespace

Views EntryViews(std::optional<View> asked) {
    if (asked) {
        return {*asked};
    }
    if (platform::registry::HasTwoViews() && SixtyFourBitServerRegistered()) {
        return {View::k32Bit, View::k64Bit};
    }
    return {View::k32Bit};
}

std::string ViewName(View view) {
    switch (view) {
        case View::k32Bit:
            return "32-bit view";
        case View::k64Bit:
            return "64-bit view";
        case View::kOwn:
            break;
    }
    return "this system's view";
}

}  // namespace setup
