/*
 * Plays the device end of a serial line: it opens a pseudo-terminal or a given port, writes paced
 * bytes to the driver and passes on what the driver sends. Plug builds the end, publishes the
 * link, records the state and starts the reader thread last; Unplug points the link away, stops
 * and joins the reader, then closes the end. Write runs on the caller's thread under write_, while
 * RunReader stores incoming bytes under state_ and calls the receivers under delivery_. Both ask
 * the end whether the driver has its side open, through RefreshDriverOpen, and a change wakes the
 * waits on changed_.
 */
#include "tools/devsim/serial_line.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/process.h"
#include "tools/devsim/line_end.h"
#include "tools/devsim/wire_format.h"

namespace devsim {

namespace fs = std::filesystem;

namespace {

constexpr char kDefaultPortDirectory[] = "/etc/quorvan/ports";
constexpr char kPseudoTerminals[] = "/dev/pts/";

// The option wins over QUORVAN_PORT_DIR, which wins over the default; a variable that is set but
// empty counts as not set.
std::string PortDirectory(const LineOptions& options) {
    if (!options.portDirectory.empty()) {
        return options.portDirectory;
    }
    const char* configured = std::getenv("QUORVAN_PORT_DIR");
    return configured != nullptr && *configured != '\0' ? configured : kDefaultPortDirectory;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// The name is settled first because Plug already uses it in its trace notes. If Plug fails, the
// constructor throws and the destructor does not run, so Plug must leave no thread behind on
// failure.
SerialLine::SerialLine(LineOptions options, TraceSink trace)
    : options_(std::move(options)), trace_(std::move(trace)), wireBaud_(options_.wireBaud) {
    if (!options_.name.empty()) {
        name_ = options_.name;
    } else if (options_.comNumber >= 0) {
        name_ = "COM" + std::to_string(options_.comNumber);
    } else {
        name_ = options_.devicePort.empty() ? "pty" : options_.devicePort;
    }
    // linkPath_ stays empty for a line on devicePort or without a port number. The other members
    // take a non-empty linkPath_ to mean that a link is published.
    if (options_.devicePort.empty() && options_.comNumber >= 0) {
        linkPath_ = PortDirectory(options_) + "/COM" + std::to_string(options_.comNumber);
    }
    std::string why;
    if (!Plug(&why)) {
        throw std::runtime_error(name_ + ": " + why);
    }
}

// StopReader comes first because the reader uses the object that end_ owns. After an Unplug there
// is no thread and no end left, and only the link, by then pointing at the ".unplugged" path, is
// removed.
SerialLine::~SerialLine() {
    StopReader();
    {
        std::lock_guard<std::mutex> guard(write_);
        if (end_) {
            end_->Close();
            end_.reset();
        }
    }
    if (!linkPath_.empty()) {
        std::error_code ignored;
        fs::remove(linkPath_, ignored);
    }
}

// With a port number the answer is fixed: 3 gives \\.\COM3. Otherwise it is the current end's
// path, which may differ after the next Plug, so callers should ask again then.
std::string SerialLine::DriverPath() const {
    if (options_.comNumber >= 0) {
        return "\\\\.\\COM" + std::to_string(options_.comNumber);
    }
    std::lock_guard<std::mutex> guard(state_);
    return endPath_;
}

std::string SerialLine::Describe() const {
    std::lock_guard<std::mutex> guard(state_);
    std::string text;
    if (!linkPath_.empty()) {
        text = linkPath_ + " -> " + endPath_;
    } else if (!options_.devicePort.empty()) {
        text = name_ + " (device side " + options_.devicePort + ")";
    } else {
        text = endPath_;
    }
    if (!plugged_) {
        text += " (unplugged)";
    }
    return text;
}

int SerialLine::Attach(Receiver receiver) {
    std::lock_guard<std::mutex> guard(state_);
    const int id = nextReceiver_++;
    receivers_.emplace(id, std::move(receiver));
    return id;
}

// RunReader holds delivery_ while it copies the receivers and calls them. Taking it here means
// that once Detach returns, the removed receiver is neither running nor waiting in a copied list.
// Called from a receiver, this would block on itself.
void SerialLine::Detach(int id) {
    std::lock_guard<std::mutex> delivery(delivery_);
    std::lock_guard<std::mutex> guard(state_);
    receivers_.erase(id);
}

// write_ is held through the pacing sleep, so concurrent writers queue up and StopReader waits for
// the write under way. The checks run in order: unplugged, driver's side closed, then pacing.
SerialLine::WriteOutcome SerialLine::Write(const std::string& bytes, const std::string& what) {
    std::lock_guard<std::mutex> guard(write_);
    if (!end_ || !Plugged()) {
        Note("not sent, unplugged: " + what);
        return WriteOutcome::kUnplugged;
    }
    // Asks the end directly instead of trusting driverOpen_, which the reader may not have updated
    // yet. An end that cannot tell gives nullopt, and the write goes ahead.
    if (const auto open = RefreshDriverOpen(*end_); open && !*open) {
        Note("lost, the driver has the port closed: " + what);
        return WriteOutcome::kPortClosed;
    }
    if (wireBaud_ != 0) {
        // The bytes are handed over when their last bit would have arrived.
        const auto start = std::max(std::chrono::steady_clock::now(), lineFreeAt_);
        lineFreeAt_ = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  WireTime(bytes.size(), wireBaud_));
        // A sleep on Windows can end a little before the steady clock reaches
        // its deadline; the bytes must not arrive sooner than the wire allows.
        while (std::chrono::steady_clock::now() < lineFreeAt_) {
            std::this_thread::sleep_until(lineFreeAt_);
        }
    }
    Emit(TraceEvent::Kind::kSent, bytes, what);
    if (const auto error = end_->Write(bytes); error != 0) {
        Note("write failed (error " + std::to_string(error) + "): " + what);
        return WriteOutcome::kFailed;
    }
    return WriteOutcome::kSent;
}

// Returns true at once when already plugged. Everything that can fail while making the end happens
// before the members are changed, so after a failure the line is still unplugged and Plug can be
// called again.
bool SerialLine::Plug(std::string* why) {
    if (Plugged()) {
        return true;
    }
    std::string failure;
    std::unique_ptr<detail::LineEnd> end;
    try {
        if (options_.devicePort.empty()) {
            end = detail::MakePseudoTerminalEnd();
        } else {
            // pairDropped_ is cleared only once the script has succeeded. If opening the port then
            // fails, the next attempt does not start the pair a second time.
            if (pairDropped_) {
                if (!RunPairScript("plug")) {
                    throw std::runtime_error("the pair script could not start the pair again");
                }
                pairDropped_ = false;
            }
            end = detail::OpenPortEnd(options_.devicePort);
        }
        if (!linkPath_.empty()) {
            PublishLink(end->Path());
        }
    } catch (const std::runtime_error& error) {  // includes std::filesystem::filesystem_error
        failure = error.what();
    }
    if (!failure.empty()) {
        Note("cannot plug in: " + failure);
        if (why != nullptr) {
            *why = failure;
        }
        return false;
    }
    // Asked after the link is published, since the driver may open the port from that moment on.
    const std::optional<bool> open = end->OtherSideOpen();
    {
        std::lock_guard<std::mutex> guard(state_);
        plugged_ = true;
        driverOpen_ = open;
        endPath_ = end->Path();
    }
    changed_.notify_all();
    // The reference is taken before the move and stays valid, because moving the unique_ptr does
    // not move the object. The reader may use it until StopReader has joined the thread; only then
    // is end_ reset.
    detail::LineEnd& reading = *end;
    {
        std::lock_guard<std::mutex> guard(write_);
        end_ = std::move(end);
        lineFreeAt_ = std::chrono::steady_clock::now();
    }
    reader_ = std::thread([this, &reading] { RunReader(reading); });
    Note("plugged in: " + Describe());
    return true;
}

void SerialLine::Unplug() {
    if (!Plugged()) {
        return;
    }
    if (!linkPath_.empty()) {
        // First, so that no open of the port reaches the pseudo-terminal that
        // is closing, or a new one that gets its number.
        try {
            // Nothing is created at this path, so the link dangles and opening the port fails.
            // PublishLink recognises this target later and replaces it when the line is plugged
            // back.
            PublishLink(linkPath_ + ".unplugged");
        } catch (const std::runtime_error& error) {
            Note(std::string("cannot point the port away: ") + error.what());
        }
    }
    StopReader();
    {
        std::lock_guard<std::mutex> guard(write_);
        end_->Close();  // the driver's side is hung up
        end_.reset();
    }
    // The flag is set before the script runs, so the next Plug runs "plug" even if "drop" reported
    // a failure.
    if (!options_.pairScript.empty() && !pairDropped_) {
        pairDropped_ = true;
        if (!RunPairScript("drop")) {
            Note("the pair script could not stop the pair");
        }
    }
    Note("unplugged");
}

bool SerialLine::Plugged() const {
    std::lock_guard<std::mutex> guard(state_);
    return plugged_;
}

std::optional<bool> SerialLine::DriverOpen() const {
    std::lock_guard<std::mutex> guard(state_);
    return driverOpen_;
}

// Unplugging records false, so a wait for false ends then too, while a wait for true goes on until
// a later Plug or the limit. Returns false when the limit passes first.
bool SerialLine::WaitForDriverOpen(bool open, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(state_);
    return changed_.wait_for(lock, limit,
                             [&] { return !driverOpen_.has_value() || *driverOpen_ == open; });
}

std::string SerialLine::Received() const {
    std::lock_guard<std::mutex> guard(state_);
    return received_;
}

void SerialLine::ClearReceived() {
    std::lock_guard<std::mutex> guard(state_);
    received_.clear();
}

// `done` sees the whole record, not just the newest block, so it can match text split over several
// reads. It runs with state_ held and must not call members of this line that lock it. Bytes are
// recorded before the receivers get them, so a true result does not mean a receiver has handled
// them.
bool SerialLine::WaitForReceived(const std::function<bool(const std::string&)>& done,
                                 std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(state_);
    return changed_.wait_for(lock, limit, [&] { return done(received_); });
}

// Waits for a write under way, which keeps its old rate; the new one applies from the next write.
void SerialLine::SetWireBaud(unsigned baud) {
    std::lock_guard<std::mutex> guard(write_);
    wireBaud_ = baud;
}

// Multiplies before dividing so that the fraction is not lost early: 12 bytes at 9600 baud are 120
// bits, or 12,500,000 ns. Zero means no pacing and must be caught before the division.
std::chrono::nanoseconds SerialLine::WireTime(std::size_t bytes, unsigned baud) {
    if (baud == 0) {
        return std::chrono::nanoseconds(0);
    }
    return std::chrono::nanoseconds(static_cast<std::int64_t>(bytes) * 10 * 1000000000LL / baud);
}

void SerialLine::Note(const std::string& text) const {
    Emit(TraceEvent::Kind::kNote, {}, text);
}

// Does nothing when no thread is there to join, so the destructor can call it after Unplug. A
// thread cannot join itself, hence the exception when a receiver gets here.
void SerialLine::StopReader() {
    if (!reader_.joinable()) {
        return;
    }
    if (reader_.get_id() == std::this_thread::get_id()) {
        throw std::logic_error("SerialLine: unplugged or destroyed from a receiver");
    }
    {
        // Clearing plugged_ under write_ makes later writers see the line as unplugged. The lock
        // must be released before the join, because a receiver on the reader thread may be waiting
        // for it in Write.
        std::lock_guard<std::mutex> guard(write_);
        {
            std::lock_guard<std::mutex> state(state_);
            plugged_ = false;
            driverOpen_ = false;
        }
        if (end_) {
            end_->RequestTermination();
        }
    }
    changed_.notify_all();
    reader_.join();
}

// Runs on the reader thread until the end reports termination or loss. The `break` statements
// leave only the switch, so reading goes on.
void SerialLine::RunReader(detail::LineEnd& end) {
    char buffer[256];
    for (;;) {
        const detail::LineEnd::ReadResult result = end.Read(buffer, sizeof buffer);
        switch (result.status) {
            case detail::LineEnd::Status::kData: {
                const std::string bytes(buffer, result.bytes);
                {
                    std::lock_guard<std::mutex> guard(state_);
                    received_ += bytes;
                }
                changed_.notify_all();
                Emit(TraceEvent::Kind::kReceived, bytes, {});
                // The list is copied so that receivers run without state_, which Write and the
                // read-only members lock themselves.
                std::lock_guard<std::mutex> delivery(delivery_);
                std::vector<Receiver> receivers;
                {
                    std::lock_guard<std::mutex> guard(state_);
                    for (const auto& entry : receivers_) {
                        receivers.push_back(entry.second);
                    }
                }
                for (const auto& receiver : receivers) {
                    receiver(bytes);
                }
                break;
            }
            case detail::LineEnd::Status::kOpenersChanged:
                RefreshDriverOpen(end);
                break;
            case detail::LineEnd::Status::kTerminated:
                return;
            // The thread ends but plugged_ stays true, so Plug alone would return at once. Unplug
            // joins the finished thread and clears the way for a new end.
            case detail::LineEnd::Status::kLost:
                Note("the line failed (error " + std::to_string(result.error) +
                     "); unplug and plug to make it again");
                return;
        }
    }
}

std::optional<bool> SerialLine::RefreshDriverOpen(detail::LineEnd& end) {
    const std::optional<bool> open = end.OtherSideOpen();
    {
        std::lock_guard<std::mutex> guard(state_);
        // The plugged_ test keeps a late answer from the reader from overwriting the false that
        // StopReader recorded. Unchanged answers return here too, so waits are woken and notes
        // traced only on a change.
        if (open == driverOpen_ || !plugged_) {
            return open;
        }
        driverOpen_ = open;
    }
    changed_.notify_all();
    Note(open.value_or(true) ? "the driver opened the port" : "the driver closed the port");
    return open;
}

void SerialLine::PublishLink(const std::string& target) {
    const fs::path link(linkPath_);
    fs::create_directories(link.parent_path());
    // symlink_status does not follow the link, so a dangling one still counts as existing.
    // Anything that is not a link leaves `old` empty and is refused below.
    const fs::file_status status = fs::symlink_status(link);
    if (fs::exists(status)) {
        // Only a link this kind of line made is replaced: never a port an
        // administrator configured.
        const std::string old =
            fs::is_symlink(status) ? fs::read_symlink(link).string() : std::string();
        if (!StartsWith(old, kPseudoTerminals) && old != linkPath_ + ".unplugged") {
            throw std::runtime_error(linkPath_ +
                                     " exists and is not a simulator's link; choose another "
                                     "port number or remove it");
        }
    }
    // The new link is made under a temporary name and renamed over the old one, so the port's name
    // does not vanish in between. A leftover temporary must go first, as create_symlink fails on
    // an existing name.
    const fs::path temporary(linkPath_ + ".new");
    std::error_code ignored;
    fs::remove(temporary, ignored);
    fs::create_symlink(target, temporary);
    fs::rename(temporary, link);
}

bool SerialLine::RunPairScript(const char* command) {
    return platform::RunProgram({"/bin/bash", options_.pairScript, command, options_.pairState,
                                 std::to_string(options_.comNumber)}) == 0;
}

// The sink runs on the calling thread, which may be the reader or a writer, so it can be entered
// from both at once. Write calls it with write_ held; a sink that wrote to the same line would
// block on itself.
void SerialLine::Emit(TraceEvent::Kind kind, const std::string& bytes,
                      const std::string& text) const {
    if (trace_) {
        trace_(TraceEvent{kind, name_, bytes, text});
    }
}

}  // namespace devsim
