// How channels and routers hand device input to the service objects.
#pragma once

#include <cstdint>
#include <string>

// Flag values passed to a device handler.
constexpr int32_t kDeviceData = 0;  // the frame carries device data
constexpr int32_t kDeviceLost = 1;  // the channel lost its device; the owner should reconnect
// The channel has just been opened (an empty frame, before any data of it).
// Input an owner kept from an earlier channel of the device (half a label)
// will never be completed and must be dropped. Every owner of a reopened
// channel gets it, not only the one that asked for the reopening.
constexpr int32_t kChannelOpened = 2;

// A service object's handler: (owner, frame, flag) -> result. Called on the
// channel's reader thread. Each frame is the handler's own copy.
using DeviceHandler = int32_t (*)(void* owner, std::string frame, int32_t flag);

// Result of a router entry that tells the serial reader to stop reading.
constexpr int32_t kStopReading = 1;
