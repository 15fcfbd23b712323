/*
 * Builds the setup window and passes the user's actions to the model, whose answers decide what is
 * shown. Mode changes and button presses end in ShowModel, which sets the widgets anew from the
 * model, so no list or label is updated piecemeal. A test runs inside its button's handler: the
 * check calls back with each result, which is appended to the output pane, and its idle callback
 * lets Qt handle events until the verdict arrives.
 */
#include "setup/qt/setup_window.h"

#include <algorithm>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "check/check_output.h"
#include "check/device_check.h"
#include "setup/texts.h"

namespace setup {

namespace {

// Fills a list with `items`, keeping the chosen item when it is still there.
void Fill(QComboBox* list, const std::vector<std::string>& items) {
    // Read before clear(), which would lose it.
    const QString chosen = list->currentText();
    // Keeps the clearing and refilling from sending index-change signals for passing states.
    const QSignalBlocker quiet(list);
    list->clear();
    for (const std::string& item : items) {
        list->addItem(QString::fromStdString(item));
    }
    const int again = list->findText(chosen);
    // With "B" chosen, refilling with "B", "C" selects index 0 and refilling with "A", "B" index
    // 1. When the choice has gone, the first item is taken, or -1 for an empty list.
    list->setCurrentIndex(again >= 0 ? again : (list->count() > 0 ? 0 : -1));
}

// The icon file beside the program (or, installed, in share/quorvan).
QIcon ProgramIcon() {
    // applicationDirPath needs the application object to exist, so a window can be built only
    // after it.
    const QDir program(QCoreApplication::applicationDirPath());
    for (const QString& path :
         {program.filePath(texts::IconFile),
          program.filePath(QStringLiteral("../share/quorvan/") + texts::IconFile)}) {
        if (QFile::exists(path)) {
            return QIcon(path);
        }
    }
    return {};
}

}  // namespace

// The widgets are created without a parent and get this window as parent through the layouts, so
// Qt deletes them with it and the member pointers own nothing.
SetupWindow::SetupWindow(ScannerSetupModel::PortSource ports, QWidget* parent)
    : QWidget(parent), m_Model(std::move(ports)) {
    setWindowTitle(texts::WindowTitle);
    setWindowIcon(ProgramIcon());

    auto* heading = new QLabel(texts::Heading);
    heading->setObjectName("heading");
    QFont headingFont = heading->font();
    headingFont.setPointSize(texts::HeadingPoints);
    headingFont.setBold(true);
    heading->setFont(headingFont);

    m_AddMode = new QRadioButton(texts::AddDevice);
    m_AddMode->setObjectName("addMode");
    // Checked before the signals are connected, so this does not call SetMode; the ShowModel at
    // the end of the constructor does the first filling.
    m_AddMode->setChecked(true);
    m_RemoveMode = new QRadioButton(texts::RemoveDevice);
    m_RemoveMode->setObjectName("removeMode");
    auto* modes = new QHBoxLayout;
    modes->addWidget(m_AddMode);
    modes->addWidget(m_RemoveMode);
    modes->addStretch();

    m_NameField = new QLineEdit;
    m_NameField->setObjectName("nameField");
    m_NameList = new QComboBox;
    m_NameList->setObjectName("nameList");
    m_PortList = new QComboBox;
    m_PortList->setObjectName("portList");
    auto* deviceType = new QLabel(texts::DeviceType);
    deviceType->setObjectName("deviceType");
    auto* name = new QHBoxLayout;
    // Both name widgets share one cell of the grid; ShowModel sets which of them is visible.
    name->addWidget(m_NameField, 1);
    name->addWidget(m_NameList, 1);

    auto* rows = new QGridLayout;
    rows->addWidget(new QLabel(texts::DeviceTypeLabel), 0, 0);
    rows->addWidget(deviceType, 0, 1);
    rows->addWidget(new QLabel(texts::DeviceNameLabel), 1, 0);
    rows->addLayout(name, 1, 1);
    rows->addWidget(new QLabel(texts::SerialPortLabel), 2, 0);
    rows->addWidget(m_PortList, 2, 1);
    rows->setColumnStretch(1, 1);

    m_StoreProblem = new QLabel;
    m_StoreProblem->setObjectName("storeProblem");
    m_StoreProblem->setWordWrap(true);
    m_StoreProblem->setStyleSheet("color: #a00000;");
    m_StoreProblem->hide();

    m_Action = new QPushButton;
    m_Action->setObjectName("actionButton");
    m_Seconds = new QSpinBox;
    m_Seconds->setObjectName("testSeconds");
    m_Seconds->setRange(0, 600);
    m_Seconds->setValue(texts::TestSecondsDefault);
    m_Test = new QPushButton(texts::TestDevice);
    m_Test->setObjectName("testButton");
    // No taller than the buttons, so that the window keeps its size.
    m_Seconds->setMaximumHeight(m_Test->sizeHint().height());
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(new QLabel(texts::TestSecondsLabel));
    bottom->addWidget(m_Seconds);
    bottom->addWidget(m_Test);
    bottom->addWidget(m_Action);

    m_CheckOutput = new QPlainTextEdit;
    m_CheckOutput->setObjectName("checkOutput");
    m_CheckOutput->setReadOnly(true);
    m_CheckOutput->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_CheckOutput->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_CheckOutput->hide();

    // Constructing the layout on `this` installs it, so the widgets and inner layouts added below
    // come under the window.
    auto* window = new QVBoxLayout(this);
    window->addWidget(heading);
    window->addLayout(modes);
    window->addLayout(rows);
    window->addWidget(m_StoreProblem);
    window->addLayout(bottom);
    // The only stretch in this column: once shown, the output pane takes the extra height.
    window->addWidget(m_CheckOutput, 1);

    resize(texts::WindowWidth, texts::WindowHeight);

    // Switching modes toggles both buttons, one off and one on; testing `on` makes each switch
    // call SetMode once.
    connect(m_AddMode, &QRadioButton::toggled, this, [this](bool on) {
        if (on) {
            SetMode(ScannerSetupModel::Mode::kAdd);
        }
    });
    connect(m_RemoveMode, &QRadioButton::toggled, this, [this](bool on) {
        if (on) {
            SetMode(ScannerSetupModel::Mode::kRemove);
        }
    });
    connect(m_Action, &QPushButton::clicked, this, [this] { Press(); });
    // The name is what one types first; Return there adds, as the button does
    // (the field is shown only when adding).
    connect(m_NameField, &QLineEdit::returnPressed, this, [this] { Press(); });
    m_NameField->setFocus();
    connect(m_Test, &QPushButton::clicked, this, [this] { Test(); });
    // Must come after the widgets and layouts are made, since it uses them; the action button has
    // no text until now.
    ShowModel();
}

void SetupWindow::ShowStoreProblem(const QString& text) {
    m_StoreProblem->setText(text);
    m_StoreProblem->show();
}

void SetupWindow::SetMode(ScannerSetupModel::Mode mode) {
    m_Model.SetMode(mode);
    ShowModel();
}

// Safe to repeat at any time: what is typed in the name field is left alone, and Fill keeps the
// lists' choices where they still exist.
void SetupWindow::ShowModel() {
    m_Action->setText(m_Model.ActionText());
    m_NameField->setVisible(m_Model.NameFieldShown());
    m_NameList->setVisible(m_Model.NameListShown());
    m_PortList->setEnabled(m_Model.PortListEnabled());
    Fill(m_PortList, m_Model.Ports());
    Fill(m_NameList, m_Model.DeviceNames());
}

void SetupWindow::Press() {
    const bool adding = m_Model.GetMode() == ScannerSetupModel::Mode::kAdd;
    // The model takes one choice from a list: the port when adding, the device to remove
    // otherwise. The typed name is passed in both modes.
    const QComboBox* choice = adding ? m_PortList : m_NameList;
    const Result result =
        m_Model.Press(m_NameField->text().toStdString(), choice->currentText().toStdString());
    // After a failed add the name stays, so that it can be corrected and tried again.
    if (adding && result.Done()) {
        m_NameField->clear();
    }
    // Refreshed before the message, because Inform blocks until its box is closed and the window
    // behind it should already show the new lists.
    ShowModel();
    if (!result.message.empty()) {
        Inform(result.message);
    }
}

void SetupWindow::AddOutput(const std::string& text) {
    QString lines = QString::fromStdString(text);
    // appendPlainText starts a new paragraph by itself, so a trailing newline would add a blank
    // line: "a\n\n" is appended as "a", while newlines inside the text stay.
    while (lines.endsWith('\n')) {
        lines.chop(1);
    }
    m_CheckOutput->appendPlainText(lines);
}

void SetupWindow::Test() {
    const bool removing = m_Model.GetMode() == ScannerSetupModel::Mode::kRemove;
    // Trimmed here, so a name of spaces alone counts as empty and is answered with a message
    // instead of a check.
    const std::string name =
        (removing ? m_NameList->currentText() : m_NameField->text()).trimmed().toStdString();
    if (name.empty()) {
        Inform(texts::ChooseDeviceToTest);
        return;
    }
    if (!m_CheckOutput->isVisible()) {
        m_CheckOutput->show();
        // Only ever enlarges: a window the user has already made bigger than the test size keeps
        // its size.
        resize(std::max(width(), texts::TestWindowWidth),
               std::max(height(), texts::TestWindowHeight));
    }
    m_CheckOutput->clear();
    // The idle callback below handles clicks while the check is still running; with this button
    // enabled, one could start a second check inside the first.
    m_Test->setEnabled(false);
    m_Action->setEnabled(false);
    check::CheckOptions options;
    options.seconds = m_Seconds->value();
    check::CheckObserver observer;
    // The callbacks use this window directly, and `observer` is a local that ends with this
    // function.
    observer.deviceStarted = [this](const check::DeviceReport& device) {
        AddOutput(check::HeaderText(device));
    };
    observer.step = [this](const check::StepResult& step) { AddOutput(check::StepText(step)); };
    observer.live = [this](const check::LiveEvent& event) { AddOutput(check::LiveText(event)); };
    // Without this the GUI thread would be held for the whole check, and neither new output nor
    // the window would be repainted.
    observer.idle = [] { QCoreApplication::processEvents(); };
    // Does not return until the check is over; steps and live events have been appended by then,
    // so the verdict comes last.
    const check::DeviceReport report =
        check::CheckDevice(check::FindDevice(name), *check::SystemOpener(), options, observer);
    AddOutput(check::VerdictText(report));
    m_Test->setEnabled(true);
    m_Action->setEnabled(true);
}

// exec() runs its own event loop and returns when the box is dismissed, so callers continue only
// after that.
void SetupWindow::Inform(const std::string& message) {
    QMessageBox box(QMessageBox::Information, texts::WindowTitle, QString::fromStdString(message),
                    QMessageBox::Ok, this);
    box.setObjectName("infoBox");
    box.exec();
}

}  // namespace setup
