// How channels and routers hand device input to the service objects.
#pragma once

#include <cstdint>
#include <string>

// Flag values passed to a device handler.
constexpr int32_t kDeviceData = 0;  // the frame carries device data
constexpr int32_t kDeviceLost = 1;  // the channel lost its device; the owner should reconnect

// A service object's handler: (owner, frame, flag) -> result. Called on the
// channel's reader thread. Each frame is the handler's own copy.
using DeviceHandler = int32_t (*)(void* owner, std::string frame, int32_t flag);

// Result of a router entry that tells the serial reader to stop reading.
constexpr int32_t kStopReading = 1;
