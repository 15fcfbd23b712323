// Creates the scanner and the scale by both their ProgIDs through the
// installed library and headers, asks each for its version, pumps its
// apartment once and destroys it.
#include <chrono>
#include <cstdio>
#include <string>

#include "api/quorvanso.h"

// Runs each check to the end instead of stopping at the first failure: a failed creation or an
// unexpected version adds one to a counter, and the exit status is 0 only if that counter is still
// zero at the end. Each scanner or scale lives for one pass of its loop, so it is destroyed before
// the next ProgID is tried. A last check asks for an unknown ProgID and wants it refused.
int main() {
    int failures = 0;
    for (const char* progId : {"Quorvan.Opos.Scanner", "Quorvan.Opos.Scanner.1"}) {
        std::string why;
        auto scanner = quorvanso::CreateScanner(progId, &why);
        if (!scanner) {
            std::printf("%s: %s\n", progId, why.c_str());
            ++failures;
            continue;
        }
        const int32_t version = scanner->GetPropertyNumber(PIDX_ServiceObjectVersion);
        quorvanso::PumpFor(std::chrono::milliseconds(10));
        std::printf("%s: ServiceObjectVersion %d, apartment descriptor %s\n", progId,
                    static_cast<int>(version), quorvanso::ApartmentFd() >= 0 ? "ok" : "missing");
        failures += version == 1008008 ? 0 : 1;
    }
    for (const char* progId : {"Belvarin.OPOS.Scale", "Belvarin.OPOS.Scale.1"}) {
        std::string why;
        auto scale = quorvanso::CreateScale(progId, &why);
        if (!scale) {
            std::printf("%s: %s\n", progId, why.c_str());
            ++failures;
            continue;
        }
        const int32_t version = scale->GetPropertyNumber(PIDX_ServiceObjectVersion);
        std::printf("%s: ServiceObjectVersion %d\n", progId, static_cast<int>(version));
        failures += version == 1008003 ? 0 : 1;
    }
    std::string why;
    // Passes only when no object comes back and why holds a reason, so a refusal without a message
    // counts as a failure too.
    if (quorvanso::CreateScanner("Quorvan.Opos.Nothing", &why) || why.empty()) {
        std::printf("an unknown ProgID made an object\n");
        ++failures;
    }
    std::printf("%s\n", failures == 0 ? "consumer ok" : "consumer FAILED");
    return failures == 0 ? 0 : 1;
}
