/*
 * Merges the device entries read from several registry views into one list, then words the note
 * that tells where an entry is missing or unlike. MergeListings finds devices by folded name and
 * compares each later entry with the first one found; ListingNote works from the merged result
 * alone.
 */
#include "setup/entry_listing.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "setup/entry_views.h"

namespace setup {

namespace {

std::string Folded(const std::string& text) {
    std::string folded = text;
    // Taking unsigned char keeps bytes above 127 from reaching tolower as negative values, which
    // it does not accept.
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return folded;
}

// The entry as the service object sees it: the ProgID and the values by
// name without regard to case, in no particular order.
std::vector<std::pair<std::string, std::string>> Content(const DeviceEntry& entry) {
    std::vector<std::pair<std::string, std::string>> content{{"", entry.ProgId()}};
    for (const auto& [name, text] : entry.Values()) {
        content.emplace_back(Folded(name), text);
    }
    // The sort starts after the ProgID, which stays first even beside a value with an empty name.
    // Names were folded but texts were not: "Port"/"COM1" equals "PORT"/"COM1", yet "com1"
    // differs.
    std::sort(content.begin() + 1, content.end());
    return content;
}

}  // namespace

std::vector<ListedEntry> MergeListings(const std::vector<ViewEntries>& views) {
    std::vector<ListedEntry> listed;
    std::vector<const DeviceEntry*> first;  // per listed entry: the first view's entry
    for (const ViewEntries& view : views) {
        for (const DeviceEntry& entry : view.entries) {
            const std::string key = Folded(entry.DeviceName());
            const auto at = std::find_if(listed.begin(), listed.end(), [&](const ListedEntry& e) {
                return Folded(e.name) == key;
            });
            if (at == listed.end()) {
                listed.push_back({entry.DeviceName(), {view.view}, false});
                // Grows in step with `listed`, so one index serves both. The pointers stay valid
                // because `views` is not changed here.
                first.push_back(&entry);
                continue;
            }
            const auto index = static_cast<std::size_t>(at - listed.begin());
            at->views.push_back(view.view);
            at->differs = at->differs || Content(*first[index]) != Content(entry);
        }
    }
    return listed;
}

std::string ListingNote(const ListedEntry& entry, std::size_t viewCount) {
    if (entry.views.size() == viewCount && !entry.differs) {
        return "";
    }
    // Absence from a view outranks a difference: an entry held by two of three views gets the
    // "only" note even when those two differ.
    std::string note = entry.views.size() < viewCount ? "(" : "(differs between the ";
    for (std::size_t i = 0; i < entry.views.size(); ++i) {
        note += (i == 0 ? "" : " and the ") + ViewName(entry.views[i]);
    }
    return note + (entry.views.size() < viewCount ? " only)" : ")");
}

}  // namespace setup
