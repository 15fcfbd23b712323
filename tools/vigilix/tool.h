// A stand-in for Vigilix, the remote device-management tool: the other end of
// both remote-management channels. It listens for the report channel (the
// driver's client connects to it) and connects to the service channel (the
// driver's server), sends what it is told on either channel, and records what
// arrives on each, connection by connection.
//
// ToolApi is what tests, the demo and the command shell drive. Tool runs the
// channels in this process; RemoteTool (remote_tool.h) drives a simulator
// program in another process, for instance a native one from a test that
// runs under Wine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/socket_api.h"

namespace vigilix {

enum class Channel { kService, kReport };

// "service" or "report".
const char* ChannelName(Channel channel);

// What the tool has seen on one channel.
struct ChannelState {
    int connections = 0;     // connections made (service) or accepted (report) so far
    bool connected = false;  // a connection is open now
    std::string received;    // the bytes of the current, or else the last, connection
};

// Something that happened on a channel, for whoever prints or records it.
struct Event {
    enum class Kind { kConnected, kData, kClosed };
    Kind kind;
    Channel channel;
    platform::LocalTime when;
    std::string bytes;  // kData: the piece as received; kConnected: the peer's address
};

class ToolApi {
  public:
    virtual ~ToolApi() = default;

    // Starts listening for the report channel; port 0 lets the system choose.
    // Returns the port listened on, or 0 on failure.
    virtual uint16_t ListenReport(const std::string& address, uint16_t port) = 0;
    // Stops listening and drops the report connection: the tool goes away.
    virtual void StopReport() = 0;

    // One attempt to connect to the service channel (an open service
    // connection is dropped first). True when connected.
    virtual bool ConnectService(const std::string& address, uint16_t port) = 0;
    virtual void DisconnectService() = 0;

    // Sends the bytes on the channel's open connection; false when none.
    virtual bool Send(Channel channel, const std::string& bytes) = 0;

    virtual ChannelState State(Channel channel) = 0;

    // Waits until `done` holds for the channel's state or `limit` has passed.
    // Returns whether it holds; `last` (if given) gets the last state seen.
    virtual bool WaitFor(Channel channel, const std::function<bool(const ChannelState&)>& done,
                         std::chrono::milliseconds limit, ChannelState* last = nullptr);

    // One connection attempt that is closed again at once: true when the
    // address accepted it. For checking that nobody listens.
    virtual bool TryConnect(const std::string& address, uint16_t port) = 0;
};

class Tool final : public ToolApi {
  public:
    using EventSink = std::function<void(const Event&)>;

    // `onEvent` (optional) is called on the tool's threads, one event at a
    // time per channel, outside the tool's lock.
    explicit Tool(EventSink onEvent = {});
    ~Tool() override;
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    uint16_t ListenReport(const std::string& address, uint16_t port) override;
    void StopReport() override;
    bool ConnectService(const std::string& address, uint16_t port) override;
    void DisconnectService() override;
    bool Send(Channel channel, const std::string& bytes) override;
    ChannelState State(Channel channel) override;
    bool WaitFor(Channel channel, const std::function<bool(const ChannelState&)>& done,
                 std::chrono::milliseconds limit, ChannelState* last = nullptr) override;
    bool TryConnect(const std::string& address, uint16_t port) override;

  private:
    // One channel: its connection, the thread that reads it and what arrived.
    // `connection` changes under the tool's lock; the reader receives without it.
    struct Side {
        ChannelState state;
        platform::NativeSocket connection = platform::kNoSocket;
        platform::NativeSocket listener = platform::kNoSocket;  // report side only
        std::unique_ptr<platform::SocketWaker> waker;
        std::thread reader;
    };

    Side& SideOf(Channel channel) { return channel == Channel::kService ? service_ : report_; }
    void RunReport();
    void RunService();
    // Reads one connection until the peer closes it or the side is stopped.
    void ReadConnection(Channel channel);
    void StopSide(Channel channel);
    void Emit(Event::Kind kind, Channel channel, const std::string& bytes);

    EventSink onEvent_;
    bool started_ = false;
    std::mutex lock_;  // guards both sides' state and connection
    std::condition_variable changed_;
    Side service_;
    Side report_;
};

// Bytes as two hexadecimal digits each, no separators ("" for none), and back.
// FromHex returns false on anything but pairs of hexadecimal digits.
std::string ToHex(const std::string& bytes);
bool FromHex(const std::string& hex, std::string& bytes);

}  // namespace vigilix
