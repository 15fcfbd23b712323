/*
 * Lists hidraw nodes, identifies them through sysfs and opens them for report traffic. A path from
 * Enumerate goes to Query and Open, and ClassDirectoryOf maps it back to the sysfs directory where
 * the descriptor is read. Open passes the node and an eventfd to a HidrawDevice, whose Read and
 * Write wait on both in poll. Terminate sets a flag and signals the eventfd, which is never
 * drained, so termination is permanent.
 */
#include "platform/posix/hidraw_backend.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include "platform/posix/hid_id.h"
#include "platform/posix/hid_report_descriptor.h"
#include "platform/posix/unique_fd.h"

namespace platform::posix {

namespace {

constexpr const char* kClassPrefix = "hidraw";

// N for a name "hidrawN", else -1.
long NodeNumber(const std::string& name) {
    const std::size_t prefix = std::char_traits<char>::length(kClassPrefix);
    // At most nine digits are accepted, so the number fits even a 32-bit long. "hidraw12" gives
    // 12; "hidraw" and "hidraw1a" give -1.
    if (name.size() <= prefix || name.compare(0, prefix, kClassPrefix) != 0 ||
        name.size() > prefix + 9) {
        return -1;
    }
    long number = 0;
    for (std::size_t i = prefix; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return -1;
        }
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

// Reads to the end of the file without asking for its size, which for a sysfs file need not match
// the content. An empty file counts as read.
bool ReadWholeFile(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// An open node. One thread calls Read, since lostError_ has no lock; Terminate is meant to come
// from another thread and shares only the atomic flag and the eventfd with it.
class HidrawDevice : public hid::Device {
  public:
    HidrawDevice(UniqueFd node, UniqueFd wake, bool prefixReportId)
        : node_(std::move(node)), wake_(std::move(wake)), prefixReportId_(prefixReportId) {}

    hid::ReadResult Read() override {
        for (;;) {
            // Termination is tested first on each round, so it wins over a lost device and over
            // reports still queued.
            if (terminated_.load()) {
                return {hid::ReadStatus::kTerminated, {}, 0};
            }
            // The loss is remembered: each later Read returns the same code without touching the
            // node again, unless terminated.
            if (lostError_ != 0) {
                return {hid::ReadStatus::kDeviceLost, {}, lostError_};
            }
            pollfd fds[2] = {{node_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
            // No timeout: a quiet device blocks here until a report, a hang-up or Terminate.
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return {hid::ReadStatus::kWaitFailed, {}, static_cast<std::uint32_t>(errno)};
            }
            if (fds[1].revents != 0) {
                continue;  // terminated: answered at the top
            }
            if ((fds[0].revents & POLLIN) != 0) {
                // Before the hang-up test: what the device queued comes first.
                char buffer[hid::kMaxInputReport];
                // With the prefix, an 8-byte report lands at buffer[1] and is returned as 9 bytes,
                // the first being 0. Without it, read() overwrites that 0. The size passed to
                // read() shrinks by the offset to stay inside the buffer.
                const std::size_t offset = prefixReportId_ ? 1 : 0;
                buffer[0] = 0;
                const ssize_t n = ::read(node_.Get(), buffer + offset, sizeof buffer - offset);
                if (n > 0) {
                    return {hid::ReadStatus::kReport,
                            std::string(buffer, static_cast<std::size_t>(n) + offset), 0};
                }
                // The node is non-blocking, so a wake-up with nothing left to read just polls
                // again.
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    continue;
                }
                // A read of 0 bytes is end of file and has no errno, hence the fixed code. The top
                // of the loop reports it.
                lostError_ = n < 0 ? static_cast<std::uint32_t>(errno) : hid::kErrorDeviceGone;
                continue;
            }
            // Reached only when nothing is readable, so a hang-up cannot hide queued reports.
            if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                lostError_ = hid::kErrorDeviceGone;
            }
        }
    }

    void Terminate() override {
        // The flag is set before the wake-up; in the other order a woken reader could find it
        // false and spin through poll.
        terminated_.store(true);
        const std::uint64_t one = 1;
        // The counter stays non-zero, so every later poll wakes at once too.
        ssize_t ignored = ::write(wake_.Get(), &one, sizeof one);
        (void)ignored;
    }

    // Returns 0 once the whole report is written, otherwise an error code. An empty report
    // succeeds without a system call.
    std::uint32_t Write(const std::string& report) override {
        // One deadline covers the whole report; partial writes do not extend it.
        const auto deadline = std::chrono::steady_clock::now() + kWriteLimit;
        std::size_t done = 0;
        while (done < report.size()) {
            const ssize_t n = ::write(node_.Get(), report.data() + done, report.size() - done);
            if (n > 0) {
                // After 40 of 64 bytes, the next attempt sends the remaining 24.
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                // The eventfd is watched only while the node refuses data, so a write accepted at
                // once completes even after Terminate.
                pollfd waits[2] = {{node_.Get(), POLLOUT, 0}, {wake_.Get(), POLLIN, 0}};
                const int rc =
                    left.count() > 0 ? poll(waits, 2, static_cast<int>(left.count())) : 0;
                // An interrupted wait falls through to another write attempt under the same
                // deadline.
                if (rc < 0 && errno != EINTR) {
                    return static_cast<std::uint32_t>(errno);
                }
                if (rc == 0) {
                    return ETIMEDOUT;  // the device does not take it: given up
                }
                if (waits[1].revents != 0) {
                    return ECANCELED;  // terminated
                }
                if ((waits[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                    return hid::kErrorDeviceGone;
                }
                continue;
            }
            // A write of 0 bytes is treated as a lost device, which also keeps the loop from
            // repeating without progress.
            return n < 0 ? static_cast<std::uint32_t>(errno) : hid::kErrorDeviceGone;
        }
        return 0;
    }

  private:
    const UniqueFd node_;
    const UniqueFd wake_;
    // True when the descriptor has no Report ID item, so Read must add the leading 0.
    const bool prefixReportId_;
    std::atomic<bool> terminated_{false};
    std::uint32_t lostError_ = 0;  // reader thread only
};

}  // namespace

HidrawBackend::HidrawBackend(std::string sysfsRoot, std::string devRoot)
    : classRoot_(std::move(sysfsRoot) + "/class/hidraw"), devRoot_(std::move(devRoot)) {}

hid::Enumeration HidrawBackend::Enumerate() {
    hid::Enumeration result;
    DIR* directory = opendir(classRoot_.c_str());
    if (directory == nullptr) {
        // No hidraw class at all (no HID device was ever bound): nothing there.
        result.error = errno == ENOENT ? 0 : static_cast<std::uint32_t>(errno);
        return result;
    }
    // Sorted by number first, so hidraw2 comes before hidraw10; readdir promises no order and
    // sorting by name would swap them.
    std::vector<std::pair<long, std::string>> nodes;
    while (const dirent* entry = readdir(directory)) {
        const long number = NodeNumber(entry->d_name);
        if (number >= 0) {
            nodes.emplace_back(number, entry->d_name);
        }
    }
    closedir(directory);
    std::sort(nodes.begin(), nodes.end());
    for (const auto& node : nodes) {
        result.paths.push_back(devRoot_ + "/" + node.second);
    }
    return result;
}

std::string HidrawBackend::ClassDirectoryOf(const std::string& path) const {
    const std::string prefix = devRoot_ + "/";
    // Only digits may follow "hidraw", so no further path component gets through. With the default
    // roots "/dev/hidraw3" maps to "/sys/class/hidraw/hidraw3".
    if (path.compare(0, prefix.size(), prefix) != 0 || NodeNumber(path.substr(prefix.size())) < 0) {
        return "";
    }
    return classRoot_ + "/" + path.substr(prefix.size());
}

// Works from sysfs alone and never opens the node, so it needs no access rights to it. The tests
// run in order, as ParseHidId needs the uevent text just read; a failure in any of them gives
// nullopt.
std::optional<hid::InterfaceInfo> HidrawBackend::Query(const std::string& path) {
    const std::string directory = ClassDirectoryOf(path);
    std::string uevent;
    std::string descriptor;
    hid::InterfaceInfo info;
    if (directory.empty() || !ReadWholeFile(directory + "/device/uevent", uevent) ||
        !ParseHidId(uevent, info.vendorId, info.productId) ||
        !ReadWholeFile(directory + "/device/report_descriptor", descriptor)) {
        return std::nullopt;
    }
    const ReportDescriptorSummary summary = SummariseReportDescriptor(
        reinterpret_cast<const std::uint8_t*>(descriptor.data()), descriptor.size());
    if (!summary.hasTopLevelCollection) {
        return std::nullopt;  // Windows would have no capabilities for it either
    }
    info.usagePage = summary.usagePage;
    info.usage = summary.usage;
    return info;
}

hid::OpenResult HidrawBackend::Open(const std::string& path) {
    hid::OpenResult result;
    // O_NOCTTY: a node may be a terminal in tests; never make it ours.
    UniqueFd node(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!node) {
        result.error = static_cast<std::uint32_t>(errno);
        return result;
    }
    // Non-blocking, so the write in Terminate cannot stall, even on a full counter.
    UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        result.error = static_cast<std::uint32_t>(errno);
        return result;
    }
    // hidraw leaves the report ID out of the reports of a device that has
    // none; Windows puts a 0 there. Callers see the Windows form.
    bool usesReportIds = true;
    // If the path is outside the class or its descriptor cannot be read, usesReportIds stays true
    // and reports pass through unchanged.
    std::string descriptor;
    const std::string directory = ClassDirectoryOf(path);
    if (!directory.empty() && ReadWholeFile(directory + "/device/report_descriptor", descriptor)) {
        usesReportIds =
            SummariseReportDescriptor(reinterpret_cast<const std::uint8_t*>(descriptor.data()),
                                      descriptor.size())
                .usesReportIds;
    }
    result.device =
        std::make_unique<HidrawDevice>(std::move(node), std::move(wake), !usesReportIds);
    return result;
}

}  // namespace platform::posix

namespace platform::hid {

// The first call creates the backend with the default roots and later calls share it.
// Initialisation of a local static is thread-safe, so concurrent first calls get the same
// instance.
std::shared_ptr<Backend> SystemBackend() {
    static const std::shared_ptr<Backend> system = std::make_shared<posix::HidrawBackend>();
    return system;
}

}  // namespace platform::hid
