#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/posix/port_directory.h"
#include "platform/posix/usb_tty.h"
#include "platform/serial_ports.h"

namespace platform {

namespace {

std::atomic<UsbPortProbe> g_UsbPortProbe{nullptr};
std::atomic<PortFilter> g_PortFilter{nullptr};

constexpr const char kComPrefix[] = "\\\\.\\COM";

// "\\.\COMn" -> <port directory>/COMn if present, else /dev/ttyS{n-1};
// any other path is used as it is. When $QUORVAN_PORT_DIR is set, only its
// entries are ports: there is no /dev/ttyS fallback, so a process configured
// with its own port directory (a test, a demo) never opens the machine's real
// serial ports (one of which may be the console).
std::string DevicePathFor(const std::string& path) {
    const std::string prefix = kComPrefix;
    if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size() ||
        path.size() > prefix.size() + 6) {
        return path;
    }
    unsigned n = 0;
    for (std::size_t i = prefix.size(); i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9') {
            return path;
        }
        n = n * 10 + static_cast<unsigned>(path[i] - '0');
    }
    bool ownDirectory = false;
    const std::string dir = posix::PortDirectory(ownDirectory);
    const std::string link = dir + "/COM" + std::to_string(n);
    struct stat entry {};
    if (ownDirectory || ::lstat(link.c_str(), &entry) == 0 || n == 0) {
        return link;  // COM0 has no ttyS counterpart: only a link can provide it
    }
    return "/dev/ttyS" + std::to_string(n - 1);
}

SystemErrorCode LastError() {
    return static_cast<SystemErrorCode>(errno);
}

}  // namespace

std::vector<int32_t> ListUsbVirtualComPorts(int32_t maxPort) {
    const PortFilter filter = g_PortFilter.load();
    const UsbPortProbe probe = g_UsbPortProbe.load();
    std::set<int32_t> found;
    for (const std::string& name : SerialPortNames()) {  // "COM<n>"
        const long n = std::strtol(name.c_str() + 3, nullptr, 10);
        if (n < 1 || n > maxPort) {
            continue;
        }
        const std::string path = kComPrefix + std::to_string(n);
        if (filter != nullptr && !filter(path)) {
            continue;
        }
        // stat looks the device up without opening it.
        struct stat device {};
        if (::stat(DevicePathFor(path).c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) {
            continue;
        }
        if (posix::IsUsbCharDevice("/sys", major(device.st_rdev), minor(device.st_rdev)) ||
            (probe != nullptr && probe(path))) {
            found.insert(static_cast<int32_t>(n));
        }
    }
    return {found.begin(), found.end()};
}

std::string SerialPortPath(int32_t n) {
    return DevicePathFor(kComPrefix + std::to_string(n));
}

UsbPortProbe UsbPortProbeForTests() {
    return g_UsbPortProbe.load();
}

PortFilter PortFilterForTests() {
    return g_PortFilter.load();
}

void SetUsbPortProbeForTests(UsbPortProbe probe) {
    g_UsbPortProbe.store(probe);
}

void SetPortFilterForTests(PortFilter filter) {
    g_PortFilter.store(filter);
}

bool SetFormerReadTimingForTests(bool) {
    return false;  // this port has always handed bytes on as they arrive
}

struct SerialPort::Impl {
    std::mutex io;  // guards fd against Close while the reader uses it
    int fd = -1;
    int wakeFd = -1;  // eventfd: readable once termination is requested
    std::atomic<bool> terminate{false};
    termios settings{};
    std::string path;
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {
    impl_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->wakeFd < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

SerialPort::~SerialPort() {
    Close();
    ::close(impl_->wakeFd);
}

SystemErrorCode SerialPort::Open(const std::string& path) {
    if (const PortFilter filter = g_PortFilter.load(); filter != nullptr && !filter(path)) {
        return ENOENT;
    }
    const std::string device = DevicePathFor(path);
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return LastError();
    }
    if (!::isatty(fd)) {
        ::close(fd);
        return ENOTTY;
    }
    // Not shared: other openers (without privileges) get EBUSY from the tty,
    // and every process of this library gets it from the lock.
    ::ioctl(fd, TIOCEXCL);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return EBUSY;
    }
    std::lock_guard<std::mutex> guard(impl_->io);
    impl_->fd = fd;
    impl_->path = path;
    return 0;
}

SystemErrorCode SerialPort::ReadSettings() {
    impl_->settings = termios{};
    return ::tcgetattr(impl_->fd, &impl_->settings) == 0 ? 0 : LastError();
}

SystemErrorCode SerialPort::ApplyLineSettings() {
    termios& tio = impl_->settings;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNBRK | BRKINT | PARMRK | ISTRIP |
                                          INLCR | IGNCR | ICRNL | INPCK | IUCLC);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // One byte completes a read; with O_NONBLOCK an empty port answers EAGAIN
    // and a hung-up one 0, so the two can be told apart.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(impl_->fd, TCSANOW, &tio) != 0) {
        return LastError();
    }
    // DTR and RTS off. A port without modem lines (a pseudo-terminal) refuses
    // this, which changes nothing.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(impl_->fd, TIOCMBIC, &lines);
    return 0;
}

bool SerialPort::DetectUsbVirtualPort() {
    bool usb = false;
    struct stat info {};
    if (::fstat(impl_->fd, &info) == 0 && S_ISCHR(info.st_mode)) {
        usb = posix::IsUsbCharDevice("/sys", major(info.st_rdev), minor(info.st_rdev));
    }
    if (const UsbPortProbe probe = g_UsbPortProbe.load(); probe != nullptr && probe(impl_->path)) {
        usb = true;
    }
    return usb;
}

SystemErrorCode SerialPort::SetReadTimeouts() {
    return 0;
}

SerialPort::ReadResult SerialPort::Read(char* buffer, std::size_t capacity) {
    for (;;) {
        int fd;
        {
            std::lock_guard<std::mutex> guard(impl_->io);
            if (impl_->fd < 0 || impl_->terminate.load()) {
                return {ReadStatus::kTerminated, 0, 0};
            }
            fd = impl_->fd;
        }
        // Close() requests termination before it closes fd, so this poll
        // always wakes for it even if fd is closed meanwhile.
        pollfd waits[2] = {{impl_->wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {ReadStatus::kWaitError, 0, LastError()};
        }
        if (waits[0].revents != 0 || impl_->terminate.load()) {
            return {ReadStatus::kTerminated, 0, 0};
        }
        std::lock_guard<std::mutex> guard(impl_->io);
        if (impl_->fd < 0) {
            return {ReadStatus::kTerminated, 0, 0};
        }
        const ssize_t n = ::read(fd, buffer, capacity);
        if (n > 0) {
            return {ReadStatus::kData, static_cast<std::size_t>(n), 0};
        }
        const bool lost = (waits[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && !lost) {
            continue;  // woken without data; wait again
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return {ReadStatus::kStartFailed, 0, LastError()};
        }
        // End of file, or a hang-up without an error of its own: the device is gone.
        return {ReadStatus::kStartFailed, 0, static_cast<SystemErrorCode>(EIO)};
    }
}

void SerialPort::WaitForTermination() {
    while (!impl_->terminate.load()) {
        pollfd wait{impl_->wakeFd, POLLIN, 0};
        ::poll(&wait, 1, -1);
    }
}

void SerialPort::RequestTermination() {
    impl_->terminate.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(impl_->wakeFd, &one, sizeof one);
}

bool SerialPort::TerminationRequested() const {
    return impl_->terminate.load();
}

SerialPort::WriteResult SerialPort::Write(const std::string& data,
                                          std::chrono::milliseconds limit) {
    const int fd = impl_->fd;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t done = 0;
    bool waited = false;
    while (done < data.size()) {
        if (impl_->terminate.load()) {
            return {done, static_cast<SystemErrorCode>(ECANCELED)};
        }
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            // The output buffer is full: the write is under way; wait for room,
            // for termination, or until the time is up.
            waited = true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd waits[2] = {{fd, POLLOUT, 0}, {impl_->wakeFd, POLLIN, 0}};
            const int rc = left.count() > 0 ? ::poll(waits, 2, static_cast<int>(left.count())) : 0;
            if (rc < 0 && errno != EINTR) {
                return {done, LastError()};
            }
            if (rc == 0) {
                // Given up: what the device has not taken is not sent later.
                ::tcflush(fd, TCOFLUSH);
                return {done, static_cast<SystemErrorCode>(ETIMEDOUT)};
            }
            if ((waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return {done, static_cast<SystemErrorCode>(EIO)};
            }
            continue;
        }
        if (done == 0 && !waited) {
            return {0, 0};  // refused at once
        }
        return {done, n < 0 ? LastError() : static_cast<SystemErrorCode>(EIO)};
    }
    return {done, 0};
}

void SerialPort::Close() {
    RequestTermination();
    std::lock_guard<std::mutex> guard(impl_->io);
    if (impl_->fd >= 0) {
        ::close(impl_->fd);
        impl_->fd = -1;
    }
}

}  // namespace platform
