// CDataParsing: the incoming-data router of one COM port. It cuts the port's
// byte stream into frames, each running from a registered start character
// through the first of that start's stop characters, and hands every frame to
// the owner registered for its (start, stop) pair.
//
// Threads:
//  - DataCallback runs on the port's serial reader thread (one at a time per
//    router; a second concurrent caller waits for the first).
//  - AddDevice / RemoveDevice run on the service objects' threads, through the
//    channel arbiter.
// Locks:
//  - m_Lock guards Buffer, StopChars and Callbacks. Handlers are never called
//    while it is held, so a handler may take any other lock (the arbiter's, a
//    service object's) and a thread removing a registration under those locks
//    never waits for a handler.
//  - m_DeliveryLock is held by DataCallback for its whole run; it keeps frames
//    in order and lets WaitForDelivery wait for a running delivery.
// A registration removed while its frame is being delivered may see that one
// last call; a caller that must be sure no call is in flight any more (before
// destroying the owner) calls WaitForDelivery holding no lock a handler takes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/device_handler.h"

// The registration of one (start, stop) pair.
struct tagCallbackInfo {
    void* owner = nullptr;
    DeviceHandler callback = nullptr;
};

class CDataParsing {
public:
    // Device noise without frames is kept up to this many bytes; beyond it the
    // oldest bytes are dropped (with a warning in the trace).
    static constexpr std::size_t kMaxBufferedBytes = 64 * 1024;

    CDataParsing() = default;
    CDataParsing(const CDataParsing&) = delete;
    CDataParsing& operator=(const CDataParsing&) = delete;

    // Registers a (start, stop) pair. A pair already registered keeps its first
    // owner and handler; the stop character is listed once more.
    void AddDevice(uint8_t start, uint8_t stop, void* owner, DeviceHandler callback);

    // Removes a pair's registration and one listing of its stop character.
    // Returns true when no registration is left on the port.
    bool RemoveDevice(uint8_t start, uint8_t stop);

    // Routes one block read from the port; see DataCallback.
    int32_t Route(std::string data);

    // Waits until a DataCallback running on another thread has returned.
    // Returns at once on the reader thread itself.
    void WaitForDelivery();

    // Bytes received and not yet consumed (for tests and the trace).
    std::size_t BufferedBytes();

    // Forgets the bytes received and not yet consumed; returns how many there
    // were. The arbiter calls it whenever it opens a channel on the port, so
    // the start of a frame cut off by closing the port (disable, unplug, the
    // remote tool's "c") is never joined to bytes read after it reopens.
    std::size_t DiscardBuffered();

private:
    struct Frame {
        std::string bytes;
        tagCallbackInfo target;
        bool hasEntry = false;
    };

    void AppendLocked(const std::string& data);
    bool NextFrameLocked(Frame& frame);
    void ResetScanLocked();

    std::mutex m_Lock;
    std::string Buffer;                // bytes [m_Head, end) are not yet consumed
    std::size_t m_Head = 0;            // first unconsumed byte of Buffer
    std::size_t m_ScanFrom = 0;        // bytes in [m_Head, m_ScanFrom) are not start characters
    std::size_t m_StopFrom = 0;        // start at m_ScanFrom: no stop before here (0: not searched)
    std::array<std::vector<uint8_t>, 256> StopChars;  // by start character, in registration order
    std::map<uint16_t, tagCallbackInfo> Callbacks;

    std::mutex m_DeliveryLock;
    std::atomic<std::thread::id> m_DeliveringThread{};
};

// The router entry of the serial channel: routes one block read from the port
// and returns the result of the last handler called (0 if none). A result of 1
// (kStopReading) makes the serial reader stop.
int32_t DataCallback(CDataParsing* router, std::string data);
