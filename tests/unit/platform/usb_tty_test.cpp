// Recognising a USB virtual COM port from sysfs, on a fake sysfs tree laid out
// as Linux lays out a USB serial adapter, a CDC-ACM device and a UART.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/posix/usb_tty.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class FakeSysfs {
  public:
    FakeSysfs() {
        fs::create_directories(root() / "bus" / "usb");
        fs::create_directories(root() / "bus" / "usb-serial");
        fs::create_directories(root() / "bus" / "platform");
        fs::create_directories(root() / "class" / "tty");
        fs::create_directories(root() / "dev" / "char");
    }
    fs::path root() const { return dir_.path(); }

    // A device directory with its subsystem link.
    void Device(const std::string& path, const std::string& subsystem) {
        fs::create_directories(root() / path);
        fs::create_directory_symlink(root() / "bus" / subsystem, root() / path / "subsystem");
    }
    // /sys/dev/char/MAJ:MIN -> the tty's directory.
    void CharDevice(const std::string& number, const std::string& ttyPath) {
        fs::create_directories(root() / ttyPath);
        fs::create_directory_symlink(root() / ttyPath, root() / "dev" / "char" / number);
    }

  private:
    fixtures::TempDir dir_;
};

TEST(UsbTty, TellsUsbAdaptersFromOtherTtys) {
    FakeSysfs sysfs;
    const std::string usbDevice = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    sysfs.Device(usbDevice, "usb");
    sysfs.Device(usbDevice + "/1-2:1.0", "usb");
    // ttyUSB0: usb-serial port below the USB interface.
    sysfs.Device(usbDevice + "/1-2:1.0/ttyUSB0", "usb-serial");
    sysfs.CharDevice("188:0", usbDevice + "/1-2:1.0/ttyUSB0/tty/ttyUSB0");
    // ttyACM0: the tty class device directly below the interface.
    sysfs.CharDevice("166:0", usbDevice + "/1-2:1.0/tty/ttyACM0");
    // ttyS0: a UART on the platform bus.
    sysfs.Device("devices/platform/serial8250", "platform");
    sysfs.CharDevice("4:64", "devices/platform/serial8250/tty/ttyS0");

    const std::string root = sysfs.root().string();
    EXPECT_TRUE(platform::posix::IsUsbCharDevice(root, 188, 0));
    EXPECT_TRUE(platform::posix::IsUsbCharDevice(root, 166, 0));
    EXPECT_FALSE(platform::posix::IsUsbCharDevice(root, 4, 64));
    EXPECT_FALSE(platform::posix::IsUsbCharDevice(root, 136, 3)) << "no such device";
    EXPECT_FALSE(platform::posix::IsUsbCharDevice(root + "/missing", 188, 0));
}

}  // namespace
