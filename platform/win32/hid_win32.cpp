// HID on Windows: SetupDi enumeration of the HID interface class, HidD/HidP
// for attributes and capabilities, overlapped reads and writes.
#include <windows.h>

#include <setupapi.h>

// The HID headers of MinGW-w64 declare C functions without extern "C".
extern "C" {
#include <hidsdi.h>
}

#include <vector>

#include "platform/hid.h"
#include "platform/win32/device_info_set.h"
#include "platform/win32/unique_handle.h"

namespace platform::hid {

namespace {

// Owner of a SetupDi device information set.
using win32::DeviceInfoSet;

// Owner of a device's preparsed HID data.
class PreparsedData {
  public:
    // data_ is declared before ok_, so it is set to nullptr first and the call then fills it. With
    // the two members swapped, the default initializer would wipe the pointer just obtained.
    explicit PreparsedData(HANDLE device) : ok_(HidD_GetPreparsedData(device, &data_) != FALSE) {}
    ~PreparsedData() {
        if (ok_) {
            HidD_FreePreparsedData(data_);
        }
    }
    PreparsedData(const PreparsedData&) = delete;
    PreparsedData& operator=(const PreparsedData&) = delete;
    bool Valid() const { return ok_; }
    PHIDP_PREPARSED_DATA Get() const { return data_; }

  private:
    PHIDP_PREPARSED_DATA data_ = nullptr;
    bool ok_;
};

// Enumeration stops at the end of the list; an index that fails for another
// reason is skipped, up to this many indexes in all.
constexpr DWORD kMaxInterfaces = 4096;

// An open device on which a blocking Read and Write can both be ended by Terminate from another
// thread. The two share the file handle and terminate_, but each transfer has its own OVERLAPPED,
// and each Write its own event, so their completions don't mix.
class Win32Device : public Device {
  public:
    Win32Device(win32::UniqueFileHandle file, win32::UniqueHandle terminate,
                win32::UniqueHandle readDone)
        : file_(std::move(file)),
          terminate_(std::move(terminate)),
          readDone_(std::move(readDone)) {}

    ReadResult Read() override {
        // A zero timeout only polls the event. Checking it first makes a Read after Terminate
        // return at once, even if a report is waiting.
        if (WaitForSingleObject(terminate_.Get(), 0) == WAIT_OBJECT_0) {
            return {ReadStatus::kTerminated, {}, 0};
        }
        // Once a pending read has failed, later calls repeat that error without touching the
        // device again.
        if (lostError_ != 0) {
            return {ReadStatus::kDeviceLost, {}, lostError_};
        }
        OVERLAPPED overlapped{};
        overlapped.hEvent = readDone_.Get();
        ResetEvent(readDone_.Get());
        DWORD count = 0;
        // If ReadFile succeeds at once, count is already set and the waiting is skipped. An error
        // other than ERROR_IO_PENDING means no read was started, so there is nothing to cancel;
        // lostError_ stays 0 and the next Read tries again.
        if (!ReadFile(file_.Get(), buffer_, sizeof buffer_, &count, &overlapped)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                return {ReadStatus::kReadFailed, {}, error};
            }
            // If both events are signalled, the wait reports the lowest index. With terminate_
            // first, termination wins over a report that arrives at the same moment, and that
            // report is dropped.
            const HANDLE handles[2] = {terminate_.Get(), readDone_.Get()};
            const DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
            if (which == WAIT_OBJECT_0) {
                // The read must be over before `overlapped` and the buffer go:
                // cancel it and wait for its end.
                CancelIoEx(file_.Get(), &overlapped);
                GetOverlappedResult(file_.Get(), &overlapped, &count, TRUE);
                return {ReadStatus::kTerminated, {}, 0};
            }
            if (which != WAIT_OBJECT_0 + 1) {
                CancelIoEx(file_.Get(), &overlapped);
                GetOverlappedResult(file_.Get(), &overlapped, &count, TRUE);
                return {ReadStatus::kWaitFailed, {}, which == WAIT_FAILED ? GetLastError() : which};
            }
            // The read has ended, so this call only collects its result. A failure here counts as
            // loss of the device and is remembered for later calls.
            if (!GetOverlappedResult(file_.Get(), &overlapped, &count, TRUE)) {
                lostError_ = GetLastError();
                return {ReadStatus::kDeviceLost, {}, lostError_};
            }
        }
        // The length comes from count, so zero bytes inside a report are kept and leftovers of a
        // longer, earlier report in buffer_ are not.
        return {ReadStatus::kReport, std::string(buffer_, count), 0};
    }

    // Wakes a pending Read as well as a pending Write. Nothing resets the event, so termination is
    // final for this object.
    void Terminate() override { SetEvent(terminate_.Get()); }

    // Returns 0 on success, otherwise a Windows error code. Blocks for at most kWriteLimit before
    // it cancels the write.
    std::uint32_t Write(const std::string& report) override {
        win32::UniqueHandle done(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        if (!done) {
            return GetLastError();
        }
        OVERLAPPED overlapped{};
        overlapped.hEvent = done.Get();
        DWORD count = 0;
        if (!WriteFile(file_.Get(), report.data(), static_cast<DWORD>(report.size()), &count,
                       &overlapped)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                return error;
            }
            // The order is the reverse of the one in Read: a write that finishes just as
            // termination arrives is still treated as finished.
            const HANDLE handles[2] = {done.Get(), terminate_.Get()};
            const DWORD which =
                WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(kWriteLimit.count()));
            if (which != WAIT_OBJECT_0) {
                // Given up (time, termination): the write must be over before
                // `overlapped` goes.
                CancelIoEx(file_.Get(), &overlapped);
                GetOverlappedResult(file_.Get(), &overlapped, &count, TRUE);
                // Termination and a failed wait both give ERROR_OPERATION_ABORTED; only the time
                // limit gives ERROR_TIMEOUT.
                return which == WAIT_TIMEOUT ? ERROR_TIMEOUT : ERROR_OPERATION_ABORTED;
            }
            if (!GetOverlappedResult(file_.Get(), &overlapped, &count, TRUE)) {
                return GetLastError();
            }
        }
        return 0;
    }

  private:
    const win32::UniqueFileHandle file_;
    const win32::UniqueHandle terminate_;  // manual reset: stays signalled
    const win32::UniqueHandle readDone_;   // the pending read's event
    char buffer_[kMaxInputReport];         // reader thread only
    DWORD lostError_ = 0;                  // reader thread only
};

// Enumerate yields device paths, Query describes the device behind one, and Open turns one into a
// Win32Device. The class has no data members, so a single instance can serve all callers.
class Win32Backend : public Backend {
  public:
    Enumeration Enumerate() override {
        Enumeration result;
        GUID hidClass;
        HidD_GetHidGuid(&hidClass);
        // DIGCF_DEVICEINTERFACE is needed because the GUID names an interface class, not a setup
        // class. DIGCF_PRESENT leaves out devices that are not connected now.
        DeviceInfoSet set(SetupDiGetClassDevsA(&hidClass, nullptr, nullptr,
                                               DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
        if (!set.Valid()) {
            result.error = GetLastError();
            return result;
        }
        for (DWORD index = 0; index < kMaxInterfaces; ++index) {
            SP_DEVICE_INTERFACE_DATA interfaceData{};
            interfaceData.cbSize = sizeof interfaceData;
            if (!SetupDiEnumDeviceInterfaces(set.Get(), nullptr, &hidClass, index,
                                             &interfaceData)) {
                if (GetLastError() == ERROR_NO_MORE_ITEMS) {
                    break;
                }
                continue;
            }
            DWORD needed = 0;
            // Called without a buffer, this is expected to fail and only report the size in
            // needed. If it fails for another reason, needed stays too small and the check below
            // skips the interface.
            SetupDiGetDeviceInterfaceDetailA(set.Get(), &interfaceData, nullptr, 0, &needed,
                                             nullptr);
            if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
                continue;
            }
            // DWORD-aligned storage for the variable-length detail record.
            std::vector<DWORD> storage((needed + sizeof(DWORD) - 1) / sizeof(DWORD) + 1, 0);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
            // cbSize must be the size of the fixed structure, not of the buffer; SetupDi rejects
            // the call otherwise.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (SetupDiGetDeviceInterfaceDetailA(set.Get(), &interfaceData, detail, needed, nullptr,
                                                 nullptr)) {
                result.paths.emplace_back(detail->DevicePath);
            }
        }
        return result;
    }

    // Gives nullopt if the device can't be opened or any of its details can't be read, for
    // instance when it was unplugged after Enumerate. The handle is closed again before returning.
    std::optional<InterfaceInfo> Query(const std::string& path) override {
        // No access rights: enough for attributes and capabilities, and
        // possible also on devices that another program holds exclusively.
        win32::UniqueFileHandle device(CreateFileA(path.c_str(), 0,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                   OPEN_EXISTING, 0, nullptr));
        if (!device) {
            return std::nullopt;
        }
        PreparsedData preparsed(device.Get());
        HIDP_CAPS caps{};
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        // The order matters: HidP_GetCaps runs only with valid preparsed data. As preparsed is
        // declared after device, it is also freed before the handle closes.
        if (!preparsed.Valid() || HidP_GetCaps(preparsed.Get(), &caps) != HIDP_STATUS_SUCCESS ||
            !HidD_GetAttributes(device.Get(), &attributes)) {
            return std::nullopt;
        }
        InterfaceInfo info;
        info.vendorId = attributes.VendorID;
        info.productId = attributes.ProductID;
        info.usagePage = caps.UsagePage;
        info.usage = caps.Usage;
        return info;
    }

    // FILE_FLAG_OVERLAPPED is what lets Win32Device wait for a transfer and for termination
    // together. Without it ReadFile would block, and Terminate could not end it. On failure
    // result.device stays empty and the handles opened so far close themselves.
    OpenResult Open(const std::string& path) override {
        OpenResult result;
        win32::UniqueFileHandle file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
        if (!file) {
            result.error = GetLastError();
            return result;
        }
        // Manual reset, initially not signalled. An auto-reset event would be consumed by the
        // first wait that sees it, so one Terminate could not stop both a Read and a Write.
        win32::UniqueHandle terminate(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        win32::UniqueHandle readDone(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!terminate || !readDone) {
            result.error = GetLastError();
            return result;
        }
        result.device = std::make_unique<Win32Device>(std::move(file), std::move(terminate),
                                                      std::move(readDone));
        return result;
    }
};

}  // namespace

// The backend is created on the first call, which C++ makes thread-safe for a local static, and
// every caller shares that one instance.
std::shared_ptr<Backend> SystemBackend() {
    static const std::shared_ptr<Backend> system = std::make_shared<Win32Backend>();
    return system;
}

}  // namespace platform::hid
