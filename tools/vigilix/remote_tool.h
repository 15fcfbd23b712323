// RemoteTool: drives a simulator program in another process through its
// control port (the program started with --control), so that a test can
// have a tool that is a different program from itself: a test built for
// Windows and run under Wine talks to a native Linux simulator this way.
//
// Threads: one caller at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/socket_api.h"
#include "tools/vigilix/tool.h"

namespace vigilix {

class RemoteTool final : public ToolApi {
  public:
    // Connects to the control port. Throws std::runtime_error when it cannot.
    RemoteTool(const std::string& address, uint16_t controlPort);
    ~RemoteTool() override;
    RemoteTool(const RemoteTool&) = delete;
    RemoteTool& operator=(const RemoteTool&) = delete;

    uint16_t ListenReport(const std::string& address, uint16_t port) override;
    void StopReport() override;
    bool ConnectService(const std::string& address, uint16_t port) override;
    void DisconnectService() override;
    bool Send(Channel channel, const std::string& bytes) override;
    ChannelState State(Channel channel) override;
    bool TryConnect(const std::string& address, uint16_t port) override;

    // Sends one command line and returns the answer line. Throws
    // std::runtime_error when the control connection fails.
    std::string Command(const std::string& line);

  private:
    bool Ok(const std::string& line);

    platform::NativeSocket control_ = platform::kNoSocket;
    std::string buffered_;
    bool started_ = false;
};

}  // namespace vigilix
