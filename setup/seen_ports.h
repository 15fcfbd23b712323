// The serial ports the setup tool has seen since it started. The list only
// grows: every refresh adds the ports present then, and a port unplugged
// afterwards stays listed until the program ends (so a choice made earlier
// never vanishes from under the user). It is shown without repeats, sorted:
// by the text before a port's number, then by the number (COM2 before
// COM10), then by the whole name.
//
// Threads: one (the window's).
#pragma once

#include <set>
#include <string>
#include <vector>

namespace setup {

class SeenPorts {
  public:
    // Adds the names of one refresh (repeats are fine).
    void Add(const std::vector<std::string>& names);
    // Every name seen so far, once each, in order.
    std::vector<std::string> Shown() const;

  private:
    struct PortOrder {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    std::set<std::string, PortOrder> m_Names;
};

}  // namespace setup
