// HID interfaces: what USB discovery and the IBM USB channel need from the
// system. One backend serves the process; the system's own is the default,
// and a test or a demo installs another (the simulated devices of
// tools/hid_sim) with InstallBackend, so that the same discovery and channel
// code sees those devices instead.
//
// Reports are byte strings, report ID first: a read returns one input report
// as the device sent it (a device without report IDs gets a leading 0, as on
// Windows), a write sends one complete output report (report ID first, 0 for a
// device without report IDs, the length the device expects).
//
// Error numbers are the system's: Win32 error codes on Windows, errno values on
// Linux (kErrorDeviceGone and kErrorNoSuchDevice name the two that simulated
// devices use too).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::hid {

#if defined(_WIN32)
inline constexpr std::uint32_t kErrorDeviceGone = 1167;  // ERROR_DEVICE_NOT_CONNECTED
inline constexpr std::uint32_t kErrorNoSuchDevice = 2;   // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t kErrorTimedOut = 1460;    // ERROR_TIMEOUT
#else
inline constexpr std::uint32_t kErrorDeviceGone = 19;   // ENODEV
inline constexpr std::uint32_t kErrorNoSuchDevice = 2;  // ENOENT
inline constexpr std::uint32_t kErrorTimedOut = 110;    // ETIMEDOUT
#endif

// The largest input report a read returns; longer ones are cut.
inline constexpr std::size_t kMaxInputReport = 512;

// What a query of one HID interface tells.
struct InterfaceInfo {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    // The top-level collection's usage page and usage ID, as HidP_GetCaps
    // gives them: for an IBM OEM scanner interface usage is 0x4B00 (or
    // 0x4A00), for a scale 0x6E00..0x6E02.
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
};

struct Enumeration {
    std::vector<std::string> paths;  // in the system's order
    std::uint32_t error = 0;         // non-zero: the list could not be had at all
};

enum class ReadStatus {
    kReport,      // `report` holds one input report
    kTerminated,  // Terminate() was called
    kReadFailed,  // the read could not be started (`error`)
    kWaitFailed,  // waiting for the read failed (`error`: the wait's result or error)
    kDeviceLost,  // the read failed: the device is gone (unplugged) (`error`)
};

struct ReadResult {
    ReadStatus status = ReadStatus::kReadFailed;
    std::string report;
    std::uint32_t error = 0;
};

// One open HID interface.
//
// Threads: Read is called by one thread at a time (the channel's reader).
// Terminate and Write may be called from any thread, also while a Read is
// blocked. The object must not be destroyed while a call runs in it.
class Device {
  public:
    virtual ~Device() = default;

    // Blocks until an input report arrives, Terminate is called, or the
    // device fails. After kTerminated or kDeviceLost every later call returns
    // the same at once.
    virtual ReadResult Read() = 0;

    // Ends a blocked Read, and every later one, with kTerminated. Idempotent.
    virtual void Terminate() = 0;

    // Sends one output report and waits until the system has taken it, at
    // most kWriteLimit (then the write is given up: ETIMEDOUT on Linux,
    // ERROR_TIMEOUT on Windows); Terminate ends the wait too. 0, or the
    // error number.
    virtual std::uint32_t Write(const std::string& report) = 0;

    static constexpr std::chrono::milliseconds kWriteLimit{1000};
};

struct OpenResult {
    std::unique_ptr<Device> device;  // null on failure
    std::uint32_t error = 0;
};

// The HID interfaces of one world: the system's or a simulated one.
// Threads: every call may come from any thread.
class Backend {
  public:
    virtual ~Backend() = default;

    // The paths of the HID interfaces present now.
    virtual Enumeration Enumerate() = 0;

    // Attributes and top-level usage of the interface at `path`, without
    // opening it for I/O. Empty if it cannot be queried (gone, no access, no
    // usable report descriptor).
    virtual std::optional<InterfaceInfo> Query(const std::string& path) = 0;

    // Opens `path` for reading and writing, shared with other openers.
    virtual OpenResult Open(const std::string& path) = 0;
};

// The system's backend (SetupDi/HidD on Windows, hidraw on Linux).
std::shared_ptr<Backend> SystemBackend();

// The backend that discovery and channels use: the installed one, else the
// system's. A caller keeps what it got for the whole of one operation.
std::shared_ptr<Backend> CurrentBackend();

// Installs `backend` for the whole process (null: back to the system's).
// Channels already open keep their devices.
void InstallBackend(std::shared_ptr<Backend> backend);

// Installs a backend for one scope (a test, a demo run) and puts back the
// previous one at its end.
class ScopedBackend {
  public:
    explicit ScopedBackend(std::shared_ptr<Backend> backend);
    ~ScopedBackend();
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;

  private:
    std::shared_ptr<Backend> previous_;
};

}  // namespace platform::hid
