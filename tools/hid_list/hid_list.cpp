// quorvan-hid-list: the HID interfaces that USB discovery sees, with the
// values it decides by (vendor ID, usage), and which of them carry an IBM OEM
// scanner or scale usage. With --simulated it lists a simulated scanner and
// scale instead of the system's devices, through the same backend interface.
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/hid.h"
#include "tools/hid_sim/simulated_hid.h"

namespace {

const char* IbmKindOf(std::uint16_t usage) {
    if (usage == 0x4A00 || usage == 0x4B00) {
        return "IBM OEM scanner";
    }
    if (usage >= 0x6E00 && usage <= 0x6E02) {
        return "IBM OEM scale";
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<platform::hid::ScopedBackend> simulated;
    if (argc > 1 && std::strcmp(argv[1], "--simulated") == 0) {
        auto hid = std::make_shared<sim::SimulatedHid>();
        hid->Add(sim::IbmScanner(0x4B00, 0x04B3));
        hid->Add(sim::IbmScale(0x6E00, 0x04B3));
        simulated = std::make_unique<platform::hid::ScopedBackend>(hid);
    } else if (argc > 1) {
        std::fprintf(stderr, "usage: %s [--simulated]\n", argv[0]);
        return 2;
    }

    auto backend = platform::hid::CurrentBackend();
    const auto found = backend->Enumerate();
    if (found.error != 0) {
        std::fprintf(stderr, "enumeration failed (Code:%u)\n", found.error);
        return 1;
    }
    std::printf("%-6s %-6s %-6s %-6s %-16s %s\n", "vendor", "prod", "page", "usage", "kind",
                "path");
    for (const auto& path : found.paths) {
        const auto info = backend->Query(path);
        if (info) {
            std::printf("%04X   %04X   %04X   %04X   %-16s %s\n", info->vendorId, info->productId,
                        info->usagePage, info->usage, IbmKindOf(info->usage), path.c_str());
        } else {
            std::printf("%-6s %-6s %-6s %-6s %-16s %s\n", "?", "?", "?", "?", "", path.c_str());
        }
    }
    return 0;
}
