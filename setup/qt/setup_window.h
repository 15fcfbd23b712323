// The setup tool's window with Qt 6 Widgets (Linux): the model of
// setup/setup_model.h shown in one QWidget, top to bottom
//   heading "Quorvan Opos Configuration" (15-point bold)
//   radio buttons "Add Device" / "Remove Device", then a spacer
//   "Device Type:" Scanner
//   "Device Name:" name field (Add) or name list (Remove), stretching
//   "Serial Port:" port list
//   a line saying why the configuration cannot be changed (only then)
//   a spacer, the check's seconds, the "Test" button and the action button
//   the check's results (steps, live scans and weights, diagnosis), shown
//   once a test has run
// The name field has the focus when the window opens, and Return there adds
// the device as the action button does.
// Messages appear in an information box titled "Quorvan". The widgets carry
// object names (heading, addMode, removeMode, nameField, nameList, portList,
// actionButton, testButton, testSeconds, checkOutput, storeProblem, infoBox)
// for tests that drive the window.
//
// "Test" runs the device check (check/device_check.h) on the GUI thread, as
// the service object's application would: the window handles its events
// while the check waits, with its buttons disabled.
//
// Threads: the GUI thread.
#pragma once

#include <QWidget>

#include "setup/setup_model.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QPlainTextEdit;
class QRadioButton;
class QSpinBox;

namespace setup {

class SetupWindow : public QWidget {
  public:
    explicit SetupWindow(ScannerSetupModel::PortSource ports, QWidget* parent = nullptr);

    // Shows, in the window, why devices cannot be added or removed.
    void ShowStoreProblem(const QString& text);

  private:
    void SetMode(ScannerSetupModel::Mode mode);
    void ShowModel();
    void Press();
    void Test();
    void AddOutput(const std::string& text);
    void Inform(const std::string& message);

    ScannerSetupModel m_Model;
    QRadioButton* m_AddMode = nullptr;
    QRadioButton* m_RemoveMode = nullptr;
    QLineEdit* m_NameField = nullptr;
    QComboBox* m_NameList = nullptr;
    QComboBox* m_PortList = nullptr;
    QLabel* m_StoreProblem = nullptr;
    QPushButton* m_Action = nullptr;
    QPushButton* m_Test = nullptr;
    QSpinBox* m_Seconds = nullptr;
    QPlainTextEdit* m_CheckOutput = nullptr;
};

}  // namespace setup
