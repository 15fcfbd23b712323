// How long the search for a POS-USB scanner's virtual COM port takes on this
// machine, as a plain program so that the same measurement runs as a Windows
// program under Wine (bench/wine-pos-usb-search.sh):
//   timing_pos_usb_search [rounds]
// It searches with the machine's own ports (no test seams, no port directory
// of its own) from COM1 on, as OpenService and the reconnection timer do.
// The search opens only ports the system lists as USB virtual COM ports, so
// running it touches no real serial port. Goals: a search that finds nothing
// takes under 100 ms natively and under 300 ms under Wine.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/percentiles.h"
#include "core/device.h"
#include "diag/log.h"

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: timing_pos_usb_search [rounds]\n");
        return 2;
    }
    g_Log.SetVerbosity(-1);
    CDevice device;
    int32_t found = device.FindPosUsbUnit(0);  // warm-up (first use of the system's lists)
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        found = device.FindPosUsbUnit(0);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf(
        "POS-USB port search from COM1, %d rounds, found %s: median %.2f ms, p90 %.2f ms, "
        "max %.2f ms\n",
        rounds, found < 0 ? "nothing" : ("COM" + std::to_string(found)).c_str(),
        bench::Quantile(ms, 0.5), bench::Quantile(ms, 0.9), bench::Quantile(ms, 1.0));
    return 0;
}
