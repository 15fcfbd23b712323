// The list of scanner entries over several registry views (setup/entry_views.h):
// each device once, with the views that hold it and whether they hold the
// same entry. Device names compare without regard to case, as the registry
// (and so the service object opening "lane 1" for "Lane 1") compares them;
// the spelling and the order are those of the first view that has the name.
//
// Threads: any; pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "config/device_entry.h"
#include "platform/registry_store.h"

namespace setup {

// One view's entries, in the store's order.
struct ViewEntries {
    platform::registry::View view;
    std::vector<DeviceEntry> entries;
};

// One device over the views.
struct ListedEntry {
    std::string name;
    std::vector<platform::registry::View> views;  // where it is, in the order given
    bool differs = false;  // two views hold different ProgIDs or values for it
};

std::vector<ListedEntry> MergeListings(const std::vector<ViewEntries>& views);

// What quorvan-setup prints after the name of an entry listed from
// `viewCount` views: "" when it is in all of them alike, else
// "(32-bit view only)" or "(differs between the 32-bit view and the 64-bit view)".
std::string ListingNote(const ListedEntry& entry, std::size_t viewCount);

}  // namespace setup
