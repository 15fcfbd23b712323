// The device's end of a serial line, whatever is behind it: a pseudo-terminal
// this process makes (Linux), or an existing port that is joined to the
// driver's port (the device side of a COM port pair under Wine, a tty on a
// null-modem cable). Used by SerialLine only.
//
// Threads: one reader calls Read; Write comes from one thread at a time;
// RequestTermination and OtherSideOpen from any thread; Close once the reader
// has left Read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace devsim::detail {

class LineEnd {
  public:
    enum class Status { kData, kOpenersChanged, kTerminated, kLost };
    struct ReadResult {
        Status status;
        std::size_t bytes;
        std::uint32_t error;
    };

    virtual ~LineEnd() = default;
    virtual ReadResult Read(char* buffer, std::size_t capacity) = 0;
    // 0 or the system error.
    virtual std::uint32_t Write(const std::string& bytes) = 0;
    // Whether the driver has its side open; nullopt when this end cannot tell.
    virtual std::optional<bool> OtherSideOpen() = 0;
    virtual void RequestTermination() = 0;
    virtual void Close() = 0;
    // The path the driver's side has (pseudo-terminal) or this end's path.
    virtual std::string Path() const = 0;
};

// A new pseudo-terminal. Throws std::runtime_error if none can be made.
std::unique_ptr<LineEnd> MakePseudoTerminalEnd();
// Opens `path` at 9600 8N1. Throws std::runtime_error if it cannot be opened.
std::unique_ptr<LineEnd> OpenPortEnd(const std::string& path);

}  // namespace devsim::detail
