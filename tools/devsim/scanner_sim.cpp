/*
 * Scans lists of labels in one go and builds numbered lists for that purpose. Burst carries on
 * after a label that Scan refuses, so a result below the list's size means that some were not
 * sent.
 */
#include "tools/devsim/scanner_sim.h"

namespace devsim {

std::size_t ScannerSim::Burst(const std::vector<std::string>& labels, Symbology symbology) {
    std::size_t sent = 0;
    for (const auto& label : labels) {
        if (Scan(label, symbology)) {
            ++sent;
        }
    }
    return sent;
}

std::vector<std::string> NumberedLabels(std::size_t count, const std::string& prefix,
                                        std::size_t digits, std::size_t first) {
    std::vector<std::string> labels;
    labels.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string number = std::to_string(first + i);
        // With digits at 4, 7 becomes 0007, while 12345 is kept whole.
        if (number.size() < digits) {
            number.insert(0, digits - number.size(), '0');
        }
        labels.push_back(prefix + number);
    }
    return labels;
}

}  // namespace devsim
