// The Linux window (Qt) driven through its widgets as a person would: keys
// typed into the name field, items picked from the lists, the buttons
// clicked with the mouse, the information boxes read and closed. It runs
// offscreen; under Xvfb (QT_QPA_PLATFORM=xcb) the screenshot case keeps a
// picture of each mode in $QSO_SETUP_ARTIFACTS. The last case is the whole
// road: an entry added in the window is opened by the scanner service object
// with the simulated scanner behind it, and a scan arrives; and "Test" runs
// the device check on an entry and shows its steps and a scan.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/serial_ports.h"
#include "setup/qt/setup_window.h"
#include "tests/unit/setup/end_to_end.h"
#include "tests/unit/setup/setup_store.h"

namespace {

using setuptest::ScannerKey;

// The window and its widgets, found by their object names.
struct Window {
    explicit Window(setup::ScannerSetupModel::PortSource ports) : window(std::move(ports)) {
        window.show();
    }
    template <typename Widget>
    Widget* Find(const char* name) {
        auto* widget = window.findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QLineEdit* NameField() { return Find<QLineEdit>("nameField"); }
    QComboBox* NameList() { return Find<QComboBox>("nameList"); }
    QComboBox* PortList() { return Find<QComboBox>("portList"); }
    QPushButton* Action() { return Find<QPushButton>("actionButton"); }
    QRadioButton* AddMode() { return Find<QRadioButton>("addMode"); }
    QRadioButton* RemoveMode() { return Find<QRadioButton>("removeMode"); }

    static void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    static void Pick(QComboBox* list, const QString& item) {
        const int index = list->findText(item);
        ASSERT_GE(index, 0) << item.toStdString();
        list->setCurrentIndex(index);
    }
    // Clicks the action button, whose action shows an information box; the
    // box's title and text, after clicking its OK ("" when no box came).
    std::string ClickForMessage() {
        // The box runs its own event loop, where this timer finds it; a timer
        // that found no box goes with this call.
        std::string seen;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != nullptr) {
                seen = box->windowTitle().toStdString() + ": " + box->text().toStdString();
                Click(box->button(QMessageBox::Ok));
            }
        });
        timer.start(0);
        Click(Action());
        return seen;
    }

    setup::SetupWindow window;
};

std::vector<std::string> Items(const QComboBox* list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->count(); ++i) {
        items.push_back(list->itemText(i).toStdString());
    }
    return items;
}

auto FixedPorts() {
    return [] { return std::vector<std::string>{"COM12", "COM3"}; };
}

TEST(ScannerSetupQt, TheWindowAsItOpens) {
    setuptest::SetupStore store;
    Window w(FixedPorts());
    EXPECT_EQ(w.window.windowTitle(), "Quorvan");
    EXPECT_EQ(w.window.size(), QSize(427, 176));
    EXPECT_FALSE(w.window.windowIcon().isNull());
    auto* heading = w.Find<QLabel>("heading");
    EXPECT_EQ(heading->text(), "Quorvan Opos Configuration");
    EXPECT_TRUE(heading->font().bold());
    EXPECT_EQ(heading->font().pointSize(), 15);
    EXPECT_EQ(w.AddMode()->text(), "Add Device");
    EXPECT_TRUE(w.AddMode()->isChecked());
    EXPECT_EQ(w.RemoveMode()->text(), "Remove Device");
    EXPECT_EQ(w.Find<QLabel>("deviceType")->text(), "Scanner");
    EXPECT_EQ(w.Action()->text(), "Add Device");
    EXPECT_TRUE(w.NameField()->isVisible());
    EXPECT_FALSE(w.NameList()->isVisible());
    EXPECT_TRUE(w.PortList()->isEnabled());
    EXPECT_EQ(Items(w.PortList()), (std::vector<std::string>{"COM3", "COM12"}));
    EXPECT_FALSE(w.Find<QLabel>("storeProblem")->isVisible());
}

TEST(ScannerSetupQt, AddThenRemoveThroughTheWidgets) {
    setuptest::SetupStore store;
    Window w(FixedPorts());

    EXPECT_EQ(w.ClickForMessage(), "Quorvan: Please enter the device name!");
    QTest::keyClicks(w.NameField(), "Lane\\7");
    EXPECT_EQ(w.ClickForMessage(), "Quorvan: The device name must not contain a backslash (\\).");
    EXPECT_FALSE(store.KeyExists(ScannerKey("Lane")));
    w.NameField()->clear();

    QTest::keyClicks(w.NameField(), "Lane 7");
    Window::Pick(w.PortList(), "COM12");
    EXPECT_EQ(w.ClickForMessage(), "");  // no box: success shows none
    EXPECT_EQ(store.Value(ScannerKey("Lane 7"), ""), "Quorvan.Opos.Scanner");
    EXPECT_EQ(store.Value(ScannerKey("Lane 7"), "Serial Port"), "12");
    EXPECT_EQ(store.Value(ScannerKey("Lane 7"), "SCANNER VERSION"), "1");
    EXPECT_TRUE(w.NameField()->text().isEmpty());
    EXPECT_EQ(w.PortList()->currentText(), "COM12");  // the choice stays

    Window::Click(w.RemoveMode());
    EXPECT_EQ(w.Action()->text(), "Remove Device");
    EXPECT_TRUE(w.NameList()->isVisible());
    EXPECT_FALSE(w.NameField()->isVisible());
    EXPECT_FALSE(w.PortList()->isEnabled());
    EXPECT_EQ(Items(w.NameList()), std::vector<std::string>{"Lane 7"});
    Window::Pick(w.NameList(), "Lane 7");
    EXPECT_EQ(w.ClickForMessage(), "");
    EXPECT_FALSE(store.KeyExists(ScannerKey("Lane 7")));
    EXPECT_EQ(w.NameList()->count(), 0);
    EXPECT_EQ(w.ClickForMessage(), "");  // nothing chosen: nothing happens

    Window::Click(w.AddMode());
    EXPECT_EQ(w.Action()->text(), "Add Device");
    EXPECT_TRUE(w.NameField()->isVisible());
    EXPECT_TRUE(w.PortList()->isEnabled());
}

// The keyboard alone adds a device: the name field has the focus when the
// window opens, and Return there adds as the button does. Keys go where the
// application's focus is, as typed keys do.
TEST(ScannerSetupQt, TheNameTypedAndReturnAddTheDevice) {
    setuptest::SetupStore store;
    Window w(FixedPorts());
    w.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window, 20000));
    EXPECT_EQ(QApplication::focusWidget(), w.NameField());
    Window::Pick(w.PortList(), "COM12");
    QWidget* const focus = nullptr;  // the widget with the focus
    QTest::keyClicks(focus, "Lane 8");
    QTest::keyClick(focus, Qt::Key_Return);
    EXPECT_EQ(store.Value(ScannerKey("Lane 8"), "Serial Port"), "12");
    EXPECT_TRUE(w.NameField()->text().isEmpty());
}

TEST(ScannerSetupQt, AFailedWriteIsReportedAndTheStoreProblemShown) {
    setuptest::SetupStore store;
    Window w(FixedPorts());
    const std::string file = platform::registry::Location();
    ::setenv("QUORVAN_REGISTRY_FILE", "/nonexistent-quorvan-directory/registry.reg", 1);
    QTest::keyClicks(w.NameField(), "Lane");
    const std::string message = w.ClickForMessage();
    ::setenv("QUORVAN_REGISTRY_FILE", file.c_str(), 1);
    EXPECT_EQ(message.rfind("Quorvan: The device could not be added: Error creating ", 0), 0u)
        << message;
    EXPECT_EQ(w.NameField()->text(), "Lane");  // kept for another try

    w.window.ShowStoreProblem("Devices cannot be added or removed: the configuration ...");
    auto* problem = w.Find<QLabel>("storeProblem");
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->text(), "Devices cannot be added or removed: the configuration ...");
}

// Under Xvfb only: a screenshot of the real window in each mode.
TEST(ScannerSetupQt, ScreenshotOfEachMode) {
    if (QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "screenshots are taken under Xvfb (QT_QPA_PLATFORM=xcb)";
    }
    setuptest::SetupStore store;
    Window w(FixedPorts());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window, 20000));
    const char* directory = std::getenv("QSO_SETUP_ARTIFACTS");
    ASSERT_NE(directory, nullptr);
    const auto shoot = [&](const QString& name) {
        QApplication::processEvents();
        QApplication::sync();
        const QPoint at = w.window.mapToGlobal(QPoint(0, 0));
        const int code = QProcess::execute(
            "bash", {QSO_SCREENSHOT_SCRIPT, QString(directory) + "/" + name,
                     QString::number(at.x()), QString::number(at.y()),
                     QString::number(w.window.width()), QString::number(w.window.height())});
        EXPECT_EQ(code, 0) << name.toStdString();
    };
    QTest::keyClicks(w.NameField(), "Lane 7");
    Window::Pick(w.PortList(), "COM12");
    shoot("scanner-setup-qt-add.png");
    Window::Click(w.Action());
    Window::Click(w.RemoveMode());
    shoot("scanner-setup-qt-remove.png");
}

TEST(ScannerSetupQt, AnEntryAddedInTheWindowIsOpenedAndAScanArrives) {
    apitest::SimulatedScanner device(0, "GuiLane", false);
    {
        Window w(platform::SerialPortNames);  // the line is among the system's ports
        QTest::keyClicks(w.NameField(), "GuiLane");
        Window::Pick(w.PortList(), QString("COM%1").arg(device.comNumber));
        EXPECT_EQ(w.ClickForMessage(), "");
    }
    setuptest::ExpectAScanThroughTheEntry(device);
}

// "Test" on the chosen entry runs the device check in the window: its steps,
// the scan made during the live part and the verdict appear in the window's
// results. Under Xvfb a screenshot of the window with the scan shown is kept.
TEST(ScannerSetupQt, TheTestButtonShowsTheStepsAndAScanScreenshot) {
    apitest::SimulatedScanner device(0, "TestLane");
    Window w(platform::SerialPortNames);
    Window::Click(w.RemoveMode());
    Window::Pick(w.NameList(), "TestLane");
    w.Find<QSpinBox>("testSeconds")->setValue(2);
    auto* output = w.Find<QPlainTextEdit>("checkOutput");
    EXPECT_FALSE(output->isVisible());
    bool scanned = false;
    QObject::connect(output, &QPlainTextEdit::textChanged, [&] {
        if (!scanned && output->toPlainText().contains("checkhealth")) {
            scanned = true;
            EXPECT_TRUE(device.device->Scan("012345678905", devsim::Symbology::kUpcA));
        }
    });
    Window::Click(w.Find<QPushButton>("testButton"));
    const std::string text = output->toPlainText().toStdString();
    EXPECT_TRUE(output->isVisible());
    EXPECT_TRUE(scanned) << text;
    EXPECT_NE(text.find("Scanner \"TestLane\" (COM" + std::to_string(device.comNumber) +
                        ", RS-232), Quorvan.Opos.Scanner"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("scan    UPC-A  012345678905"), std::string::npos) << text;
    EXPECT_NE(text.find("live         ok     1 scans in 2 s"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  works"), std::string::npos) << text;
    EXPECT_TRUE(w.Find<QPushButton>("testButton")->isEnabled());

    if (QGuiApplication::platformName() == "xcb") {
        const char* directory = std::getenv("QSO_SETUP_ARTIFACTS");
        ASSERT_NE(directory, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window, 20000));
        QApplication::processEvents();
        QApplication::sync();
        const QPoint at = w.window.mapToGlobal(QPoint(0, 0));
        EXPECT_EQ(
            QProcess::execute(
                "bash", {QSO_SCREENSHOT_SCRIPT, QString(directory) + "/scanner-setup-qt-test.png",
                         QString::number(at.x()), QString::number(at.y()),
                         QString::number(w.window.width()), QString::number(w.window.height())}),
            0);
    }
}

// Without a chosen entry "Test" asks for one and runs nothing.
TEST(ScannerSetupQt, TheTestButtonAsksForADevice) {
    setuptest::SetupStore store;
    Window w(FixedPorts());
    std::string seen;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen = box->text().toStdString();
            Window::Click(box->button(QMessageBox::Ok));
        }
    });
    timer.start(0);
    Window::Click(w.Find<QPushButton>("testButton"));
    EXPECT_EQ(seen, "Please enter or choose the device to test!");
    EXPECT_FALSE(w.Find<QPlainTextEdit>("checkOutput")->isVisible());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
