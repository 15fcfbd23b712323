// ScannerSetup for Linux: the setup tool's window with Qt 6 Widgets. It takes
// no command-line options (Qt's own, such as -platform, still apply).
#include <QApplication>

#include "platform/elevation.h"
#include "platform/serial_ports.h"
#include "setup/qt/setup_window.h"
#include "setup/startup.h"

int main(int argc, char** argv) {
    // The copy that pkexec started as root takes nothing from its caller's
    // environment but the display.
    platform::IgnoreCallerSettings();
    const setup::StartPlan plan = setup::PlanLinuxStart(setup::SystemFacilities());
    if (!plan.openWindow) {
        return plan.exitCode;
    }
    QApplication application(argc, argv);
    setup::SetupWindow window(platform::SerialPortNames);
    if (!plan.problem.empty()) {
        window.ShowStoreProblem(QString::fromStdString(plan.problem));
    }
    window.show();
    return application.exec();
}
