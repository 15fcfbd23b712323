// CSocketData: what a service object receives from the two Vigilix channels.
// The service objects implement it and hand themselves to the arbiter's
// OpenVGXReportChannel / OpenVGXServiceChannel; the arbiter's gate passes
// on what the channel's socket receives (remote/) to the channel's first
// user.
//
// Threads: each operation runs on the thread of its channel's socket, one
// call at a time per channel.
#pragma once

#include <string>

class CSocketData {
  public:
    virtual ~CSocketData() = default;
    // A piece received on the report channel (the client end).
    virtual void OnClientData(const std::string& data) = 0;
    // A piece received on the service channel (the server end): the tool's commands.
    virtual void OnServerData(const std::string& data) = 0;
};
