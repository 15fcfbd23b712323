// The registry views the setup tool's scanner entries live in.
//
// A POS application's Control Object creates the service object of its own
// bitness, and that object reads its device entry in the registry view of
// its bitness. 32-bit applications are the common case, so an entry always
// goes into the 32-bit view. On 64-bit Windows where our 64-bit server is
// registered as well (the installer registers it beside the 32-bit one), a
// 64-bit application can create our scanner object too, so there the entry
// goes into the 64-bit view as well: added and removed in both views, listed
// from either. "Registered" is what such an application's creation by ProgID
// finds in the 64-bit view: the scanner ProgID's class identifier under
// HKLM\SOFTWARE\Classes, and that class's InprocServer32 with a path.
// Without it (no 64-bit server, 32-bit Windows) only the 32-bit view is used,
// and the Linux store is one file whatever the view.
//
// Both windows and quorvan-setup take their views from here; quorvan-setup's
// --registry-view names one view instead. The answer is asked anew for every
// action, so a server registered while a window is open counts at once.
//
// Threads: one at a time (the views are switched for the whole process).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/registry_store.h"

namespace setup {

using Views = std::vector<platform::registry::View>;

// `asked` alone when given; otherwise the views described above, the 32-bit
// one first.
Views EntryViews(std::optional<platform::registry::View> asked = std::nullopt);

// "32-bit view", "64-bit view" ("this system's view" for kOwn), for messages.
std::string ViewName(platform::registry::View view);

}  // namespace setup
