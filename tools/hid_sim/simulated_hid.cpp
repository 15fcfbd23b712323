/*
 * Keeps a set of simulated HID devices in memory and serves them through the platform backend
 * interface. SimulatedHid and the device objects it hands out share one Hub, whose single mutex
 * guards the slots and handle queues and whose single condition variable wakes readers, blocked
 * writers and waiting tests. Pushed input is copied into the queue of each open handle and taken
 * out by that handle's Read; output goes through Write into the slot's record and then to the
 * output handler. State changes that a waiter looks for are made under the lock and followed by a
 * notify.
 */
#include "tools/hid_sim/simulated_hid.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace sim {

using platform::hid::ReadResult;
using platform::hid::ReadStatus;

namespace {

// One open handle: its own queue of input reports.
struct HandleState {
    std::deque<std::string> input;
    // Set by Terminate and not cleared again, so a terminated handle stays unreadable.
    bool terminated = false;
    bool lost = false;  // its device was unplugged
};

// One device. Slots are not removed, so the index in Hub::slots serves as the DeviceId for the
// simulator's whole life.
struct Slot {
    HidDeviceModel model;
    std::string path;
    bool plugged = true;
    // Weak, so that the device object alone decides how long a handle lives; an expired entry is a
    // closed handle.
    std::vector<std::weak_ptr<HandleState>> handles;  // of the current plug-in
    std::vector<std::string> written;
    // Shared, so that Write can take a reference under the lock and call the handler after
    // unlocking, even if SetOutputHandler replaces it meanwhile.
    std::shared_ptr<SimulatedHid::OutputHandler> outputHandler;
    bool stalled = false;  // writes block
    int blockedWrites = 0;
};

}  // namespace

// Guarded by `lock`; `changed` is notified on every change a waiter may want.
struct SimulatedHid::Hub {
    mutable std::mutex lock;
    // One condition serves waiters with different predicates, so it must be signalled with
    // notify_all; notify_one could wake a thread that is waiting for something else.
    mutable std::condition_variable changed;
    std::vector<Slot> slots;

    // The caller must hold `lock`, and may use the reference only while holding it: Add can grow
    // the vector and move the slots.
    Slot& At(DeviceId id) {
        if (id < 0 || static_cast<std::size_t>(id) >= slots.size()) {
            throw std::out_of_range("no simulated HID device " + std::to_string(id));
        }
        return slots[static_cast<std::size_t>(id)];
    }
    const Slot& At(DeviceId id) const { return const_cast<Hub*>(this)->At(id); }

    // The plugged-in device at `path`, or -1.
    DeviceId Find(const std::string& path) const {
        // Unplugged slots are skipped, which is why Query and Open treat an unplugged device like
        // an unknown path.
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].plugged && slots[i].path == path) {
                return static_cast<DeviceId>(i);
            }
        }
        return -1;
    }

    // Closed handles stay in the list as expired entries until Unplug clears it, so the size of
    // the list is not the number of open handles.
    static int LiveHandles(const Slot& slot) {
        int count = 0;
        for (const auto& handle : slot.handles) {
            count += handle.expired() ? 0 : 1;
        }
        return count;
    }
};

namespace {

// An open handle. It holds the only lasting strong reference to its HandleState, and shares
// ownership of the hub, so it may outlive the SimulatedHid that opened it.
class SimulatedDevice : public platform::hid::Device {
  public:
    SimulatedDevice(std::shared_ptr<SimulatedHid::Hub> hub, SimulatedHid::DeviceId id,
                    std::shared_ptr<HandleState> state)
        : hub_(std::move(hub)), id_(id), state_(std::move(state)) {}

    ~SimulatedDevice() override {
        {
            // Dropped under the lock, so that a thread in WaitForOpenHandles cannot miss the
            // change between testing its predicate and going to sleep.
            std::lock_guard<std::mutex> guard(hub_->lock);
            state_.reset();  // the slot holds only a weak reference
        }
        hub_->changed.notify_all();
    }

    ReadResult Read() override {
        std::unique_lock<std::mutex> guard(hub_->lock);
        hub_->changed.wait(
            guard, [&] { return state_->terminated || !state_->input.empty() || state_->lost; });
        // The order of the tests matters: termination wins over queued reports, and queued reports
        // win over the loss of the device, so input that arrived before an unplug is still
        // delivered.
        if (state_->terminated) {
            return {ReadStatus::kTerminated, {}, 0};
        }
        if (!state_->input.empty()) {
            std::string report = std::move(state_->input.front());
            state_->input.pop_front();
            if (report.size() > platform::hid::kMaxInputReport) {
                report.resize(platform::hid::kMaxInputReport);
            }
            return {ReadStatus::kReport, std::move(report), 0};
        }
        return {ReadStatus::kDeviceLost, {}, platform::hid::kErrorDeviceGone};
    }

    void Terminate() override {
        {
            std::lock_guard<std::mutex> guard(hub_->lock);
            state_->terminated = true;
        }
        hub_->changed.notify_all();
    }

    std::uint32_t Write(const std::string& report) override {
        std::shared_ptr<SimulatedHid::OutputHandler> handler;
        {
            std::unique_lock<std::mutex> guard(hub_->lock);
            // A handle that is already lost skips the stall and fails below at once.
            if (hub_->At(id_).stalled && !state_->lost) {
                // Blocks as a wedged device does: Terminate does not end it.
                ++hub_->At(id_).blockedWrites;
                hub_->changed.notify_all();
                // The wait releases the lock, so the slot is looked up afresh at each test instead
                // of through a reference kept across it.
                hub_->changed.wait(guard, [&] { return !hub_->At(id_).stalled || state_->lost; });
                --hub_->At(id_).blockedWrites;
                hub_->changed.notify_all();
            }
            // Tested after the stall as well, because an unplug may be what ended it; a failed
            // write is not recorded in `written`.
            if (state_->lost) {
                return platform::hid::kErrorDeviceGone;
            }
            Slot& slot = hub_->At(id_);
            slot.written.push_back(report);
            handler = slot.outputHandler;
        }
        // The waiters are woken before the handler runs, so WaitForWritten can return while the
        // answer to that report is still to come.
        hub_->changed.notify_all();
        // The pointer is null if no handler was set; the function inside is empty if an empty one
        // was set.
        if (handler && *handler) {
            (*handler)(id_, report);
        }
        return 0;
    }

  private:
    const std::shared_ptr<SimulatedHid::Hub> hub_;
    const SimulatedHid::DeviceId id_;
    std::shared_ptr<HandleState> state_;
};

}  // namespace

HidDeviceModel IbmScanner(std::uint16_t usage, std::uint16_t vendorId, std::uint16_t productId) {
    return {"IbmScanner", vendorId, productId, kSimulatedUsagePage, usage};
}

HidDeviceModel IbmScale(std::uint16_t usage, std::uint16_t vendorId, std::uint16_t productId) {
    return {"IbmScale", vendorId, productId, kSimulatedUsagePage, usage};
}

SimulatedHid::SimulatedHid() : hub_(std::make_shared<Hub>()) {}
SimulatedHid::~SimulatedHid() = default;

SimulatedHid::DeviceId SimulatedHid::Add(const HidDeviceModel& model) {
    std::lock_guard<std::mutex> guard(hub_->lock);
    const auto id = static_cast<DeviceId>(hub_->slots.size());
    Slot slot;
    slot.model = model;
    // Shaped like a Windows HID interface path, so traces read the same.
    char ids[32];
    // Always 17 characters, for example "vid_04b3&pid_0001", since both IDs are 16-bit values.
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", model.vendorId, model.productId);
    // The id makes the path unique even for two devices of the same model. A first device
    // IbmScanner(0x4B00, 0x04B3) gets \\?\hid#vid_04b3&pid_0001#sim&0&IbmScanner.
    slot.path = std::string("\\\\?\\hid#") + ids + "#sim&" + std::to_string(id) + "&" + model.name;
    hub_->slots.push_back(std::move(slot));
    return id;
}

void SimulatedHid::Unplug(DeviceId id) {
    {
        std::lock_guard<std::mutex> guard(hub_->lock);
        Slot& slot = hub_->At(id);
        slot.plugged = false;
        for (auto& weak : slot.handles) {
            if (auto handle = weak.lock()) {
                handle->lost = true;
            }
        }
        // From here the old handles are out of reach: they no longer count as open, and input
        // pushed after a new Plug does not arrive at them. The record of writes, the stall and the
        // output handler stay with the slot.
        slot.handles.clear();
    }
    hub_->changed.notify_all();
}

void SimulatedHid::Plug(DeviceId id) {
    {
        std::lock_guard<std::mutex> guard(hub_->lock);
        hub_->At(id).plugged = true;
    }
    hub_->changed.notify_all();
}

std::string SimulatedHid::PathOf(DeviceId id) const {
    std::lock_guard<std::mutex> guard(hub_->lock);
    return hub_->At(id).path;
}

bool SimulatedHid::PushInput(DeviceId id, const std::string& report) {
    {
        std::lock_guard<std::mutex> guard(hub_->lock);
        Slot& slot = hub_->At(id);
        if (!slot.plugged) {
            return false;
        }
        // With no handle open the report goes nowhere, yet the result is still true, because only
        // an unplugged device makes it false.
        for (auto& weak : slot.handles) {
            if (auto handle = weak.lock()) {
                handle->input.push_back(report);
            }
        }
    }
    hub_->changed.notify_all();
    return true;
}

int SimulatedHid::OpenHandles(DeviceId id) const {
    std::lock_guard<std::mutex> guard(hub_->lock);
    return Hub::LiveHandles(hub_->At(id));
}

bool SimulatedHid::WaitForOpenHandles(DeviceId id, int count,
                                      std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> guard(hub_->lock);
    // Returns false if the limit passes first. The lock is released while waiting, so other
    // threads can open and close handles.
    return hub_->changed.wait_for(guard, limit,
                                  [&] { return Hub::LiveHandles(hub_->At(id)) >= count; });
}

std::vector<std::string> SimulatedHid::Written(DeviceId id) const {
    std::lock_guard<std::mutex> guard(hub_->lock);
    return hub_->At(id).written;
}

bool SimulatedHid::WaitForWritten(DeviceId id, std::size_t count,
                                  std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> guard(hub_->lock);
    // The count covers all writes since Add, because the record is not cleared by reading it or by
    // unplugging.
    return hub_->changed.wait_for(guard, limit,
                                  [&] { return hub_->At(id).written.size() >= count; });
}

void SimulatedHid::StallWrites(DeviceId id, bool stalled) {
    {
        std::lock_guard<std::mutex> guard(hub_->lock);
        hub_->At(id).stalled = stalled;
    }
    // Wakes the writers blocked in Write, which then test `stalled` again.
    hub_->changed.notify_all();
}

int SimulatedHid::BlockedWrites(DeviceId id) const {
    std::lock_guard<std::mutex> guard(hub_->lock);
    return hub_->At(id).blockedWrites;
}

bool SimulatedHid::WaitForBlockedWrites(DeviceId id, int count,
                                        std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> guard(hub_->lock);
    return hub_->changed.wait_for(guard, limit,
                                  [&] { return hub_->At(id).blockedWrites >= count; });
}

void SimulatedHid::SetOutputHandler(DeviceId id, OutputHandler handler) {
    std::lock_guard<std::mutex> guard(hub_->lock);
    hub_->At(id).outputHandler = std::make_shared<OutputHandler>(std::move(handler));
}

platform::hid::Enumeration SimulatedHid::Enumerate() {
    platform::hid::Enumeration result;
    std::lock_guard<std::mutex> guard(hub_->lock);
    for (const Slot& slot : hub_->slots) {
        if (slot.plugged) {
            result.paths.push_back(slot.path);
        }
    }
    return result;
}

std::optional<platform::hid::InterfaceInfo> SimulatedHid::Query(const std::string& path) {
    std::lock_guard<std::mutex> guard(hub_->lock);
    const DeviceId id = hub_->Find(path);
    if (id < 0) {
        return std::nullopt;
    }
    const HidDeviceModel& model = hub_->At(id).model;
    platform::hid::InterfaceInfo info;
    info.vendorId = model.vendorId;
    info.productId = model.productId;
    info.usagePage = model.usagePage;
    info.usage = model.usage;
    return info;
}

platform::hid::OpenResult SimulatedHid::Open(const std::string& path) {
    platform::hid::OpenResult result;
    {
        std::lock_guard<std::mutex> guard(hub_->lock);
        const DeviceId id = hub_->Find(path);
        if (id < 0) {
            result.error = platform::hid::kErrorNoSuchDevice;
            return result;
        }
        auto state = std::make_shared<HandleState>();
        hub_->At(id).handles.push_back(state);
        // Moving `state` leaves the device with the only strong reference, so destroying the
        // device is what makes the slot's entry expire.
        result.device = std::make_unique<SimulatedDevice>(hub_, id, std::move(state));
    }
    hub_->changed.notify_all();
    return result;
}

}  // namespace sim
