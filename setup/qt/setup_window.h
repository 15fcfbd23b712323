// The setup tool's window with Qt 6 Widgets (Linux): the model of
// setup/setup_model.h shown in one QWidget, top to bottom
//   heading "Quorvan Opos Configuration" (15-point bold)
//   radio buttons "Add Device" / "Remove Device", then a spacer
//   "Device Type:" Scanner
//   "Device Name:" name field (Add) or name list (Remove), stretching
//   "Serial Port:" port list
//   a line saying why the configuration cannot be changed (only then)
//   a spacer and the action button
// Messages appear in an information box titled "Quorvan". The widgets carry
// object names (heading, addMode, removeMode, nameField, nameList, portList,
// actionButton, storeProblem, infoBox) for tests that drive the window.
//
// Threads: the GUI thread.
#pragma once

#include <QWidget>

#include "setup/setup_model.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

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
    void Inform(const std::string& message);

    ScannerSetupModel m_Model;
    QRadioButton* m_AddMode = nullptr;
    QRadioButton* m_RemoveMode = nullptr;
    QLineEdit* m_NameField = nullptr;
    QComboBox* m_NameList = nullptr;
    QComboBox* m_PortList = nullptr;
    QLabel* m_StoreProblem = nullptr;
    QPushButton* m_Action = nullptr;
};

}  // namespace setup
