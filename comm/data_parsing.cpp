/*
 * Turns the blocks read from one port into frames and calls the handler registered for each. A
 * block is appended to a buffer, then frames are cut off its front one at a time, so a frame may
 * span several blocks and a block may hold several frames. The scan positions persist between
 * blocks, which avoids searching the same bytes again; whatever changes the registrations must
 * reset them. Buffer and tables are touched only under m_Lock, while handlers run with just the
 * delivery lock held.
 */
#include "comm/data_parsing.h"

#include <algorithm>
#include <bitset>

#include "diag/log.h"
#include "diag/text.h"

namespace {

const std::string kSource = "CDataParsing";

// Gives every pair its own key: start 2 and stop 3 make 2 * 256 + 3 = 515, and the largest, 255
// and 255, makes 65535, which still fits.
uint16_t PairKey(uint8_t start, uint8_t stop) { return static_cast<uint16_t>(start * 256 + stop); }

// Clears the delivering thread when a delivery ends, also by an exception.
class DeliveryMark {
public:
    explicit DeliveryMark(std::atomic<std::thread::id>& slot) : slot_(slot) {
        slot_.store(std::this_thread::get_id());
    }
    // The default id matches no running thread, so WaitForDelivery then takes the lock.
    ~DeliveryMark() { slot_.store(std::thread::id()); }
    DeliveryMark(const DeliveryMark&) = delete;
    DeliveryMark& operator=(const DeliveryMark&) = delete;

private:
    std::atomic<std::thread::id>& slot_;
};

}  // namespace

void CDataParsing::AddDevice(uint8_t start, uint8_t stop, void* owner, DeviceHandler callback) {
    std::lock_guard<std::mutex> guard(m_Lock);
    g_Log.Log(loglevel::kFlow, kSource, ">>> AddDevice");
    StopChars[start].push_back(stop);
    Callbacks.emplace(PairKey(start, stop), tagCallbackInfo{owner, callback});
    // Bytes already passed over may hold the new start or stop character, so the search begins
    // again at the first unconsumed byte.
    ResetScanLocked();
    g_Log.Log(loglevel::kFlow, kSource, "<<< AddDevice");
}

bool CDataParsing::RemoveDevice(uint8_t start, uint8_t stop) {
    std::lock_guard<std::mutex> guard(m_Lock);
    g_Log.Log(loglevel::kFlow, kSource, ">>> RemoveDevice");
    if (!Callbacks.empty()) {
        g_Log.Log(loglevel::kFlow, kSource, "    | Removing callback function from map...");
        // The whole pair goes from the map, but only one listing of its stop character goes below;
        // a pair added twice leaves a listing without a handler.
        Callbacks.erase(PairKey(start, stop));
    }
    std::vector<uint8_t>& stops = StopChars[start];
    if (!stops.empty()) {
        g_Log.Log(loglevel::kFlow, kSource, "    | Removing entry from data lookup...");
        if (auto it = std::find(stops.begin(), stops.end(), stop); it != stops.end()) {
            stops.erase(it);
        }
    }
    ResetScanLocked();
    g_Log.Log(loglevel::kFlow, kSource, "<<< RemoveDevice");
    return Callbacks.empty();
}

void CDataParsing::ResetScanLocked() {
    m_ScanFrom = m_Head;
    m_StopFrom = 0;
}

void CDataParsing::AppendLocked(const std::string& data) {
    // Consumed bytes are erased in bulk once they make up half the buffer, so
    // each byte is moved a bounded number of times.
    if (m_Head > 0 && m_Head * 2 >= Buffer.size()) {
        // With m_Head 6, m_ScanFrom 8 and 10 bytes buffered, 6 bytes go and m_ScanFrom becomes 2.
        // The positions must move with the bytes they index.
        Buffer.erase(0, m_Head);
        m_ScanFrom -= m_Head;
        // 0 means not searched and must stay 0. Any other value lies beyond m_Head, so the
        // subtraction cannot yield 0.
        if (m_StopFrom != 0) {
            m_StopFrom -= m_Head;
        }
        m_Head = 0;
    }
    Buffer += data;
    const std::size_t pending = Buffer.size() - m_Head;
    if (pending > kMaxBufferedBytes) {
        const std::size_t dropped = pending - kMaxBufferedBytes;
        m_Head += dropped;
        // The start character being followed may be among the dropped bytes; the scan then looks
        // for another from the new head.
        if (m_ScanFrom < m_Head) {
            ResetScanLocked();
        }
        g_Log.Log(loglevel::kWarning, kSource,
                  "Warning: DataCallback: no complete frame in " +
                      std::to_string(kMaxBufferedBytes) + " bytes; dropped the oldest " +
                      std::to_string(dropped) + " bytes");
    }
}

bool CDataParsing::NextFrameLocked(Frame& frame) {
    for (;;) {
        std::size_t s = m_ScanFrom;
        while (s < Buffer.size() && StopChars[static_cast<uint8_t>(Buffer[s])].empty()) {
            ++s;
        }
        if (s != m_ScanFrom) {
            m_ScanFrom = s;
            m_StopFrom = 0;
        }
        if (s == Buffer.size()) {
            return false;  // no start character yet
        }
        const auto start = static_cast<uint8_t>(Buffer[s]);
        std::bitset<256> isStop;
        for (uint8_t stop : StopChars[start]) {
            isStop.set(stop);
        }
        // Searching from s + 1 lets the same character serve as start and stop.
        std::size_t e = std::max(s + 1, m_StopFrom);
        while (e < Buffer.size() && !isStop.test(static_cast<uint8_t>(Buffer[e]))) {
            ++e;
        }
        if (e == Buffer.size()) {
            m_StopFrom = e;  // incomplete: the next block continues the search here
            return false;
        }
        const auto stop = static_cast<uint8_t>(Buffer[e]);
        // Both delimiters are included: start at 1 and stop at 4 give 4 bytes, and m_Head becomes
        // 5.
        frame.bytes.assign(Buffer, s, e - s + 1);
        m_Head = e + 1;  // bytes before the start go with the frame
        ResetScanLocked();
        const auto entry = Callbacks.find(PairKey(start, stop));
        if (entry == Callbacks.end()) {
            // The pair's registration is gone while another pair still lists
            // the stop character; drop the frame so it cannot block the port.
            g_Log.Log(loglevel::kWarning, kSource,
                      "Warning: DataCallback: no handler for frame; dropped " +
                          DataToAsc(frame.bytes));
            continue;
        }
        frame.target = entry->second;
        return true;
    }
}

int32_t CDataParsing::Route(std::string data) {
    if (g_Log.IsEnabled(loglevel::kData)) {
        g_Log.Log(loglevel::kData, kSource, ">>> DataCallback");
        g_Log.Log(loglevel::kData, kSource, "    | Data:   " + DataToAsc(data));
    }
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> delivery(m_DeliveryLock);
        // Declared after the lock, so the mark is cleared before the lock is released and cannot
        // wipe out the next delivering thread's id.
        DeliveryMark mark(m_DeliveringThread);
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            AppendLocked(data);
        }
        Frame frame;
        for (;;) {
            {
                // Taken anew for each frame, so a registration changed by a handler or another
                // thread already counts for the next frame.
                std::lock_guard<std::mutex> guard(m_Lock);
                if (!NextFrameLocked(frame)) {
                    break;
                }
            }
            // A pair with a null handler still has its frames consumed; the result stays as it
            // was.
            if (frame.target.callback != nullptr) {
                result = frame.target.callback(frame.target.owner, std::move(frame.bytes),
                                               kDeviceData);
            }
        }
    }
    g_Log.Log(loglevel::kData, kSource, "<<< DataCallback");
    return result;
}

void CDataParsing::WaitForDelivery() {
    // A handler may get here on the delivering thread, which already holds the non-recursive
    // m_DeliveryLock and would wait for itself.
    if (m_DeliveringThread.load() == std::this_thread::get_id()) {
        return;
    }
    std::lock_guard<std::mutex> delivery(m_DeliveryLock);
}

std::size_t CDataParsing::BufferedBytes() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return Buffer.size() - m_Head;
}

std::size_t CDataParsing::DiscardBuffered() {
    std::lock_guard<std::mutex> guard(m_Lock);
    const std::size_t discarded = Buffer.size() - m_Head;
    Buffer.clear();
    m_Head = 0;
    // Must follow the zeroing of m_Head, from which the scan position is copied.
    ResetScanLocked();
    return discarded;
}

int32_t DataCallback(CDataParsing* router, std::string data) {
    return router->Route(std::move(data));
}
