/*
 * Puts a pseudo-terminal and a serial port behind the one LineEnd interface, so that the caller
 * need not know which it holds. Both classes open their device in the constructor and throw if
 * that fails, so an end that exists has been opened. Reads turn the platform's status into
 * LineEnd's own, and callers get the ends through the two factory functions below.
 */
#include "tools/devsim/line_end.h"

#include <stdexcept>

#include "platform/pseudo_terminal.h"
#include "platform/serial_port.h"

namespace devsim::detail {

namespace {

class PseudoTerminalEnd final : public LineEnd {
  public:
    PseudoTerminalEnd() {
        if (const auto error = pty_.Open(); error != 0) {
            throw std::runtime_error("cannot make a pseudo-terminal (error " +
                                     std::to_string(error) + ")");
        }
    }

    ReadResult Read(char* buffer, std::size_t capacity) override {
        using S = platform::PseudoTerminal::ReadStatus;
        const auto result = pty_.Read(buffer, capacity);
        switch (result.status) {
            case S::kData:
                return {Status::kData, result.bytes, 0};
            case S::kOpenersChanged:
                return {Status::kOpenersChanged, 0, 0};
            case S::kTerminated:
                return {Status::kTerminated, 0, 0};
            case S::kFailed:
                break;
        }
        // Reached through kFailed: a failed read is reported as a lost line and carries the
        // platform's error code.
        return {Status::kLost, 0, result.error};
    }

    std::uint32_t Write(const std::string& bytes) override { return pty_.Write(bytes); }

    std::optional<bool> OtherSideOpen() override {
        const int openers = pty_.OtherSideOpeners();
        // A negative count becomes "cannot tell", which is kept apart from 0, a side known to be
        // closed.
        if (openers < 0) {
            return std::nullopt;
        }
        return openers > 0;
    }

    void RequestTermination() override { pty_.RequestTermination(); }
    void Close() override { pty_.Close(); }
    std::string Path() const override { return pty_.OtherSidePath(); }

  private:
    platform::PseudoTerminal pty_;
};

class PortEnd final : public LineEnd {
  public:
    explicit PortEnd(std::string path) : path_(std::move(path)) {
        // Each step runs only while error is still 0, so error ends up holding the code of the
        // first step that failed.
        platform::SystemErrorCode error = port_.Open(path_);
        if (error == 0) {
            error = port_.ReadSettings();
        }
        if (error == 0) {
            error = port_.ApplyLineSettings();
        }
        if (error == 0) {
            error = port_.SetReadTimeouts();
        }
        if (error != 0) {
            // The code for the message is already in a local variable, so closing the port cannot
            // change it.
            port_.Close();
            throw std::runtime_error("cannot open " + path_ + " (error " + std::to_string(error) +
                                     ")");
        }
    }

    ReadResult Read(char* buffer, std::size_t capacity) override {
        using S = platform::SerialPort::ReadStatus;
        const auto result = port_.Read(buffer, capacity);
        switch (result.status) {
            case S::kData:
                return {Status::kData, result.bytes, 0};
            case S::kTerminated:
                return {Status::kTerminated, 0, 0};
            // Any status but data or termination counts as a lost line. Unlike the
            // pseudo-terminal, a port never reports kOpenersChanged.
            default:
                break;
        }
        return {Status::kLost, 0, result.error};
    }

    std::uint32_t Write(const std::string& bytes) override {
        // A simulated device never gives up on its line (the test decides how long).
        const auto result = port_.Write(bytes, std::chrono::hours(1));
        if (result.error != 0) {
            return result.error;
        }
        // A short write without an error, such as 3 of 7 bytes, still returns non-zero, so 0 means
        // that the whole string was written.
        return result.written == bytes.size() ? 0 : 5;  // refused: an I/O error of the line
    }

    std::optional<bool> OtherSideOpen() override { return std::nullopt; }
    void RequestTermination() override { port_.RequestTermination(); }
    void Close() override { port_.Close(); }
    std::string Path() const override { return path_; }

  private:
    std::string path_;
    platform::SerialPort port_;
};

}  // namespace

std::unique_ptr<LineEnd> MakePseudoTerminalEnd() {
    return std::make_unique<PseudoTerminalEnd>();
}

std::unique_ptr<LineEnd> OpenPortEnd(const std::string& path) {
    return std::make_unique<PortEnd>(path);
}

}  // namespace devsim::detail
