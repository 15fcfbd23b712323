// ScannerSetup for Linux: the setup tool's window with Qt 6 Widgets. It takes
// no command-line options (Qt's own, such as -platform, still apply).
#include <QApplication>

#include "platform/serial_ports.h"
#include "setup/qt/setup_window.h"
#include "setup/startup.h"

int main(int argc, char** argv) {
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
