// ScannerSetup.exe: the setup tool's window as a plain Win32 window (no
// runtime beside it). It shows the model of setup/setup_model.h:
//   heading "Quorvan Opos Configuration" (15-point bold)
//   radio buttons "Add Device" / "Remove Device"
//   "Device Type:" Scanner
//   "Device Name:" name field (Add) or name list (Remove), stretching
//   "Serial Port:" port list (the system's serial ports)
//   the check's seconds, "Test" and the action button at the bottom right
//   the check's results (steps, live scans and weights, diagnosis), shown
//   below the buttons once a test has run (the window grows to hold them)
// in a window titled "Quorvan", client area 427 by 176 at 96 dots per inch
// (scaled with the system's), with the icon ScannerSetup.ico beside the
// program. Messages appear in an information box titled "Quorvan". The
// entries go to the registry views of setup/entry_views.h: the one the 32-bit
// service object reads and, where our 64-bit server is registered, the
// 64-bit one too; the name list shows what is in either.
// "Test" runs the device check (check/device_check.h) on the chosen entry on
// the window's thread, through the COM object of this program's bitness, so
// it reads the registry view that object reads; the window handles its
// messages while the check waits. No command-line options.
//
// Text: the window works in UTF-16; names go to and come from the registry
// in the system code page, as the service object reads them. A name that
// the code page cannot hold is refused.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "check/check_output.h"
#include "check/device_check.h"
#include "platform/registry_store.h"
#include "platform/serial_ports.h"
#include "setup/setup_model.h"
#include "setup/startup.h"
#include "setup/texts.h"
#include "setup/win32/control_ids.h"

namespace {

using setup::ScannerSetupModel;
namespace ids = setup::win32;

std::wstring Wide(const std::string& text) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    // The first call, with no buffer, only measures. Since the length is passed explicitly, no
    // terminator is counted or written, and the string gets exactly the converted characters.
    const int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// The text in the system code page; false when a character has no place in it.
bool Narrow(const std::wstring& text, std::string& narrow) {
    narrow.clear();
    if (text.empty()) {
        return true;
    }
    // WideCharToMultiByte sets this when it had to put the default character in place of one it
    // could not convert. WC_NO_BEST_FIT_CHARS makes that happen for lookalikes too, so a name is
    // not quietly stored under a similar spelling.
    BOOL lost = FALSE;
    const int length =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(),
                            static_cast<int>(text.size()), nullptr, 0, nullptr, &lost);
    narrow.assign(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                        narrow.data(), length, nullptr, &lost);
    return lost == FALSE;
}

std::wstring WindowText(HWND window) {
    // One more than the reported length, because GetWindowTextW also writes a terminating null.
    // Its return value leaves the null out, so the resize cuts the string back to the text itself;
    // an empty field ends as an empty string.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The chosen item of a drop-down list, "" when none.
std::wstring ChosenItem(HWND list) {
    const LRESULT index = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) {
        return {};
    }
    // CB_GETLBTEXTLEN does not count the terminating null that CB_GETLBTEXT writes, hence the
    // extra character, which the resize removes again.
    std::wstring text(static_cast<std::size_t>(SendMessageW(list, CB_GETLBTEXTLEN, index, 0)) + 1,
                      L'\0');
    text.resize(static_cast<std::size_t>(
        SendMessageW(list, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

// Fills a drop-down list, keeping the chosen item when it is still there.
void Fill(HWND list, const std::vector<std::string>& items) {
    // Read before the reset, which throws away the items and the selection with them.
    const std::wstring chosen = ChosenItem(list);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : items) {
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
    }
    // The start index -1 makes the search cover the whole list, and the match must be the full
    // text, so "COM1" does not settle on "COM10".
    LRESULT again = chosen.empty() ? CB_ERR
                                   : SendMessageW(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                  reinterpret_cast<LPARAM>(chosen.c_str()));
    // Falls back to the first item when nothing was chosen or the choice has gone. After "B" is
    // removed from a list of "A" and "B", "A" becomes the chosen one; an empty list stays without
    // a choice, which the callers see as an empty string.
    if (again == CB_ERR && !items.empty()) {
        again = 0;
    }
    SendMessageW(list, CB_SETCURSEL, again == CB_ERR ? static_cast<WPARAM>(-1) : again, 0);
}

// Fonts from CreateFontIndirectW are released with DeleteObject, not delete. HFONT is itself a
// pointer type, so remove_pointer_t below lets unique_ptr hold the handle directly.
struct DeleteGdiObject {
    void operator()(HFONT font) const { DeleteObject(font); }
};
using UniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, DeleteGdiObject>;

// For icons loaded without LR_SHARED, which belong to the program and are released with
// DestroyIcon. unique_ptr does not call this for a null handle, so an icon that failed to load
// needs no special case.
struct DestroyIconHandle {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, DestroyIconHandle>;

// Connects the Win32 window to ScannerSetupModel: messages arrive in Procedure, go on to Handle,
// and change the model through SetMode or Press, after which ShowModel copies the model's state
// back into the controls. The window keeps a raw pointer to this object, so the object must stay
// at its address and outlive the window. The controls are not stored; Item finds them by
// identifier.
class SetupWindow {
  public:
    // Constructing the model already reads the serial ports, so the port list is ready before a
    // window exists.
    explicit SetupWindow(HINSTANCE instance)
        : m_Instance(instance), m_Model(platform::SerialPortNames) {}

    bool Create();
    HWND Handle() const { return m_Window; }

  private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT Handle(UINT message, WPARAM w, LPARAM l);

    HWND Control(const wchar_t* windowClass, const wchar_t* text, DWORD style, int id, HFONT font);
    void CreateControls();
    void LoadIcons();
    // Turns a length given for 96 dots per inch into pixels, rounded to the nearest: at 120 dots
    // per inch, 9 becomes 11.25 and so 11.
    int Scaled(int pixels) const { return MulDiv(pixels, m_Dpi, 96); }
    void Layout(int width, int height);
    void ShowModel();
    void SetMode(ScannerSetupModel::Mode mode);
    void Press();
    void Test();
    void AddOutput(const std::string& text);
    void Inform(const std::string& message);
    HWND Item(int id) const { return GetDlgItem(m_Window, id); }

    HINSTANCE m_Instance;
    ScannerSetupModel m_Model;
    // Set by Procedure on WM_NCCREATE, ahead of CreateWindowExW's return, because the WM_CREATE
    // handler already needs it.
    HWND m_Window = nullptr;
    // Read once in Create, before the window is made, since the window size, the heading font and
    // the layout are computed from it.
    int m_Dpi = 96;
    // The controls and the window use the fonts and icons without owning them, so these members
    // have to live as long as the window does.
    UniqueFont m_Font;
    UniqueFont m_HeadingFont;
    UniqueIcon m_BigIcon;
    UniqueIcon m_SmallIcon;
    // Set by the first test and not reset afterwards; it moves the row of buttons in Layout from
    // the bottom edge to just below the port list.
    bool m_OutputShown = false;
};

bool SetupWindow::Create() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = m_Instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // A system colour stands in for a brush here only when 1 is added to it.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = ids::kWindowClass;
    if (!RegisterClassExW(&windowClass)) {
        return false;
    }
    const HDC screen = GetDC(nullptr);
    m_Dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);

    const DWORD style = WS_OVERLAPPEDWINDOW;
    // The texts give the client area, while CreateWindowExW wants the outer size.
    // AdjustWindowRectEx widens the rectangle by the borders and title bar and may make left and
    // top negative, so the size is taken as the differences.
    RECT frame = {0, 0, Scaled(setup::texts::WindowWidth), Scaled(setup::texts::WindowHeight)};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    // The last argument hands this object to Procedure, which picks it up from the creation data.
    m_Window = CreateWindowExW(0, ids::kWindowClass, Wide(setup::texts::WindowTitle).c_str(), style,
                               CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                               frame.bottom - frame.top, nullptr, nullptr, m_Instance, this);
    return m_Window != nullptr;
}

LRESULT CALLBACK SetupWindow::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    // WM_NCCREATE is the first message to carry the creation data, so the object is tied to the
    // window here and later messages can find it.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<SetupWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        self->m_Window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    // Null for messages sent before WM_NCCREATE, such as the first WM_GETMINMAXINFO; those get the
    // default handling.
    if (auto* self = reinterpret_cast<SetupWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        return self->Handle(message, w, l);
    }
    return DefWindowProcW(window, message, w, l);
}

LRESULT SetupWindow::Handle(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_CREATE:
            LoadIcons();
            CreateControls();
            ShowModel();
            return 0;
        case WM_SIZE:
            // The message carries the new client size, width in the low word and height in the
            // high word, which is what Layout expects.
            Layout(LOWORD(l), HIWORD(l));
            return 0;
        case WM_GETMINMAXINFO: {
            // The smallest client area is 300 by 176 before scaling: the starting height, but less
            // than the starting width. It is converted to an outer size because ptMinTrackSize
            // limits the whole window.
            RECT frame = {0, 0, Scaled(300), Scaled(setup::texts::WindowHeight)};
            AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
            auto* limits = reinterpret_cast<MINMAXINFO*>(l);
            limits->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
            return 0;
        }
        case WM_COMMAND:
            // Edit fields and lists report through WM_COMMAND as well, with other codes in the
            // high word; the check keeps their notifications from being taken for clicks.
            if (HIWORD(w) == BN_CLICKED) {
                switch (LOWORD(w)) {
                    case ids::kAddMode:
                        SetMode(ScannerSetupModel::Mode::kAdd);
                        return 0;
                    case ids::kRemoveMode:
                        SetMode(ScannerSetupModel::Mode::kRemove);
                        return 0;
                    case ids::kAction:
                        Press();
                        return 0;
                    case ids::kTest:
                        Test();
                        return 0;
                    default:
                        break;
                }
            }
            break;
        case WM_DESTROY:
            // Puts WM_QUIT in the queue, which ends the message loop in wWinMain with exit code 0.
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(m_Window, message, w, l);
}

HWND SetupWindow::Control(const wchar_t* windowClass, const wchar_t* text, DWORD style, int id,
                          HFONT font) {
    // Created with no size or position; Layout supplies both. Comparing through std::wstring
    // compares the characters and not the pointers, so that edit fields get the sunken border. For
    // a child window the menu argument carries the control's identifier, which GetDlgItem later
    // looks up.
    const HWND control =
        CreateWindowExW(windowClass == std::wstring(L"EDIT") ? WS_EX_CLIENTEDGE : 0, windowClass,
                        text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, m_Window,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), m_Instance, nullptr);
    // Without this the control would draw its text in the old system font.
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

void SetupWindow::CreateControls() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    m_Font.reset(CreateFontIndirectW(&metrics.lfMessageFont));
    LOGFONTW heading = metrics.lfMessageFont;
    // A negative height asks for the height of the characters without the internal leading, which
    // is how point sizes are meant. 15 points at 96 dots per inch give -20.
    heading.lfHeight = -MulDiv(setup::texts::HeadingPoints, m_Dpi, 72);
    heading.lfWeight = FW_BOLD;
    m_HeadingFont.reset(CreateFontIndirectW(&heading));

    const HFONT font = m_Font.get();
    Control(L"STATIC", Wide(setup::texts::Heading).c_str(), SS_LEFT, ids::kHeading,
            m_HeadingFont.get());
    // The order of creation is also the Tab order. WS_GROUP here opens the radio group and
    // WS_GROUP on the device type label closes it, so checking one of the two buttons clears the
    // other and the arrow keys stay between them.
    Control(L"BUTTON", Wide(setup::texts::AddDevice).c_str(),
            BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, ids::kAddMode, font);
    Control(L"BUTTON", Wide(setup::texts::RemoveDevice).c_str(), BS_AUTORADIOBUTTON,
            ids::kRemoveMode, font);
    Control(L"STATIC", Wide(setup::texts::DeviceTypeLabel).c_str(), SS_LEFT | WS_GROUP,
            ids::kDeviceTypeLabel, font);
    Control(L"STATIC", Wide(setup::texts::DeviceType).c_str(), SS_LEFT, ids::kDeviceType, font);
    Control(L"STATIC", Wide(setup::texts::DeviceNameLabel).c_str(), SS_LEFT, ids::kDeviceNameLabel,
            font);
    Control(L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP, ids::kNameField, font);
    Control(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, ids::kNameList, font);
    Control(L"STATIC", Wide(setup::texts::SerialPortLabel).c_str(), SS_LEFT, ids::kSerialPortLabel,
            font);
    Control(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, ids::kPortList, font);
    Control(L"STATIC", Wide(setup::texts::TestSecondsLabel).c_str(), SS_RIGHT,
            ids::kTestSecondsLabel, font);
    Control(L"EDIT", std::to_wstring(setup::texts::TestSecondsDefault).c_str(),
            ES_NUMBER | WS_TABSTOP, ids::kTestSeconds, font);
    Control(L"BUTTON", Wide(setup::texts::TestDevice).c_str(), BS_PUSHBUTTON | WS_TABSTOP,
            ids::kTest, font);
    Control(L"BUTTON", L"", BS_PUSHBUTTON | WS_TABSTOP, ids::kAction, font);
    const HWND output = Control(
        L"EDIT", L"",
        ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL,
        ids::kCheckOutput, static_cast<HFONT>(GetStockObject(ANSI_FIXED_FONT)));
    // Control makes its windows visible, so the results field is hidden here until the first test
    // shows it.
    ShowWindow(output, SW_HIDE);
    // Three digits, so at most 999 seconds can be typed.
    SendMessageW(Item(ids::kTestSeconds), EM_LIMITTEXT, 3, 0);
    // Matches the model, which starts in Add mode. From then on the automatic radio buttons move
    // the mark themselves.
    SendMessageW(Item(ids::kAddMode), BM_SETCHECK, BST_CHECKED, 0);
    // Well above the 212 bytes a device name may have, so a name that is somewhat too long can
    // still be typed and is answered with the message about its length instead of being cut off.
    SendMessageW(Item(ids::kNameField), EM_LIMITTEXT, 1024, 0);
}

void SetupWindow::LoadIcons() {
    // The icon file beside the program; the copy built into the program
    // when the file is missing.
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring file(path.data(), length);
    // Keeps the path up to and including its last separator. If there were none, npos + 1 would be
    // 0 and the bare file name would remain.
    file = file.substr(0, file.find_last_of(L"\\/") + 1) + Wide(setup::texts::IconFile);
    // Called once for each of the two sizes, so that Windows can pick a fitting image for each. If
    // file and resource both fail, the result holds a null handle.
    const auto load = [&](int size) {
        auto icon = static_cast<HICON>(
            LoadImageW(nullptr, file.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
        if (icon == nullptr) {
            icon = static_cast<HICON>(
                LoadImageW(m_Instance, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
        }
        return UniqueIcon(icon);
    };
    m_BigIcon = load(GetSystemMetrics(SM_CXICON));
    m_SmallIcon = load(GetSystemMetrics(SM_CXSMICON));
    SendMessageW(m_Window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_BigIcon.get()));
    SendMessageW(m_Window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_SmallIcon.get()));
}

// Places the rows from the top down, with y as the top of the current row. Unscaled, the rows
// start at 9 (heading), 39 (mode), 62 (type), 85 (name) and 112 (port). Labels sit a few pixels
// lower than their fields so that the texts line up.
void SetupWindow::Layout(int width, int height) {
    const int margin = Scaled(9);
    const int gap = Scaled(5);
    const int labelWidth = Scaled(82);
    const int line = Scaled(18);   // a row of text
    const int field = Scaled(22);  // a row with an edit field or a list
    const int fieldLeft = margin + labelWidth;
    const int fieldWidth = width - fieldLeft - margin;
    // For a drop-down list the height passed to MoveWindow includes the opened part; with only the
    // height of a row there would be no room to show the items.
    const int dropDown = Scaled(160);  // the height of an open list
    const auto place = [&](int id, int x, int y, int w, int h) {
        MoveWindow(Item(id), x, y, w, h, TRUE);
    };
    int y = margin;
    place(ids::kHeading, margin, y, width - 2 * margin, Scaled(25));
    y += Scaled(25) + gap;
    place(ids::kAddMode, margin, y, Scaled(100), line);
    place(ids::kRemoveMode, margin + Scaled(105), y, Scaled(120), line);
    y += line + gap;
    place(ids::kDeviceTypeLabel, margin, y + Scaled(1), labelWidth, line);
    place(ids::kDeviceType, fieldLeft, y + Scaled(1), fieldWidth, line);
    y += line + gap;
    place(ids::kDeviceNameLabel, margin, y + Scaled(3), labelWidth, line);
    // The name field and the name list share one place; ShowModel shows the one that belongs to
    // the mode.
    place(ids::kNameField, fieldLeft, y, fieldWidth, field);
    place(ids::kNameList, fieldLeft, y, fieldWidth, dropDown);
    y += field + gap;
    place(ids::kSerialPortLabel, margin, y + Scaled(3), labelWidth, line);
    place(ids::kPortList, fieldLeft, y, fieldWidth, dropDown);
    const int buttonWidth = Scaled(110);
    const int buttonHeight = Scaled(25);
    const int testWidth = Scaled(70);
    const int secondsWidth = Scaled(40);
    const int secondsLabelWidth = Scaled(60);
    // The buttons at the bottom; once results are shown, below the port list
    // with the results under them.
    const int buttons = m_OutputShown ? y + field + gap : height - margin - buttonHeight;
    // The row is filled from the right edge leftwards. For a width of 427, unscaled, the action
    // button starts at 308, "Test" at 233, the seconds at 188 and their label at 123.
    int x = width - margin - buttonWidth;
    place(ids::kAction, x, buttons, buttonWidth, buttonHeight);
    x -= gap + testWidth;
    place(ids::kTest, x, buttons, testWidth, buttonHeight);
    x -= gap + secondsWidth;
    place(ids::kTestSeconds, x, buttons + Scaled(2), secondsWidth, field);
    x -= gap + secondsLabelWidth;
    place(ids::kTestSecondsLabel, x, buttons + Scaled(5), secondsLabelWidth, line);
    const int outputTop = buttons + buttonHeight + gap;
    // Takes what is left below the buttons: with results shown at a height of 480, unscaled, the
    // field starts at 169 and is 302 high. In a window too low for it the height is held at 0
    // instead of going negative.
    place(ids::kCheckOutput, margin, outputTop, width - 2 * margin,
          std::max(0, height - margin - outputTop));
}

// Has to follow any change to the model, since the controls do not watch it. Both lists are
// refilled whichever mode is active, and Fill keeps their choices, so the port chosen in Add mode
// is still there after a visit to Remove mode.
void SetupWindow::ShowModel() {
    SetWindowTextW(Item(ids::kAction), Wide(m_Model.ActionText()).c_str());
    ShowWindow(Item(ids::kNameField), m_Model.NameFieldShown() ? SW_SHOW : SW_HIDE);
    ShowWindow(Item(ids::kNameList), m_Model.NameListShown() ? SW_SHOW : SW_HIDE);
    EnableWindow(Item(ids::kPortList), m_Model.PortListEnabled());
    Fill(Item(ids::kPortList), m_Model.Ports());
    Fill(Item(ids::kNameList), m_Model.DeviceNames());
}

void SetupWindow::SetMode(ScannerSetupModel::Mode mode) {
    // A click on the radio button that is already checked arrives here too; it is ignored, so
    // ports and names are not read again.
    if (mode != m_Model.GetMode()) {
        m_Model.SetMode(mode);
        ShowModel();
    }
}

void SetupWindow::Press() {
    const bool adding = m_Model.GetMode() == ScannerSetupModel::Mode::kAdd;
    std::string name;
    std::string choice;
    if (!Narrow(WindowText(Item(ids::kNameField)), name) ||
        !Narrow(ChosenItem(Item(adding ? ids::kPortList : ids::kNameList)), choice)) {
        Inform("The device name holds characters that this system's code page cannot store.");
        return;
    }
    const setup::Result result = m_Model.Press(name, choice);
    // After a refusal or failure the typed name stays, so the user can correct it and try again.
    if (adding && result.Done()) {
        SetWindowTextW(Item(ids::kNameField), L"");
    }
    // Comes before the message box, which holds this function up until it is closed; the window
    // behind it then already shows the new lists.
    ShowModel();
    if (!result.message.empty()) {
        Inform(result.message);
    }
}

void SetupWindow::AddOutput(const std::string& text) {
    std::wstring lines;
    // A multi-line edit field breaks lines at "\r\n", so a carriage return goes in front of each
    // line feed.
    for (const wchar_t c : Wide(text)) {
        if (c == L'\n') {
            lines += L'\r';
        }
        lines += c;
    }
    // Line breaks at the end are dropped because the next call puts its own in front: "a\nb\n" is
    // added as "a\r\nb". Output thus has no blank line at its end.
    while (lines.size() >= 2 && lines.compare(lines.size() - 2, 2, L"\r\n") == 0) {
        lines.resize(lines.size() - 2);
    }
    const HWND output = Item(ids::kCheckOutput);
    const int end = GetWindowTextLengthW(output);
    // An empty selection at the very end turns the replacement into an append. ES_READONLY holds
    // back the user's typing, not this message.
    SendMessageW(output, EM_SETSEL, end, end);
    SendMessageW(output, EM_REPLACESEL, FALSE,
                 reinterpret_cast<LPARAM>((end == 0 ? lines : L"\r\n" + lines).c_str()));
}

void SetupWindow::Test() {
    const bool removing = m_Model.GetMode() == ScannerSetupModel::Mode::kRemove;
    std::string name;
    // An empty name and one the code page cannot hold both end with the same request to choose a
    // device.
    if (!Narrow(removing ? ChosenItem(Item(ids::kNameList)) : WindowText(Item(ids::kNameField)),
                name) ||
        name.empty()) {
        Inform(setup::texts::ChooseDeviceToTest);
        return;
    }
    if (!m_OutputShown) {
        // Set before the resize, because SetWindowPos can send WM_SIZE at once and Layout must
        // already use the arrangement with results.
        m_OutputShown = true;
        ShowWindow(Item(ids::kCheckOutput), SW_SHOW);
        RECT client{};
        GetClientRect(m_Window, &client);
        // Grows the client area to 640 by 480, scaled, where it is smaller; a side that is already
        // larger keeps its size.
        RECT frame = {0, 0, std::max<int>(client.right, Scaled(setup::texts::TestWindowWidth)),
                      std::max<int>(client.bottom, Scaled(setup::texts::TestWindowHeight))};
        AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
        SetWindowPos(m_Window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                     SWP_NOMOVE | SWP_NOZORDER);
        GetClientRect(m_Window, &client);
        // Needed when the window was large enough already: its size then does not change, no
        // WM_SIZE arrives, and the buttons would stay at the bottom. The client area is read again
        // because the system may have limited the new size.
        Layout(client.right, client.bottom);
    }
    SetWindowTextW(Item(ids::kCheckOutput), L"");
    // The idle callback below dispatches window messages during the check, so a click could
    // otherwise start a second test or an add or remove inside this one.
    EnableWindow(Item(ids::kTest), FALSE);
    EnableWindow(Item(ids::kAction), FALSE);
    check::CheckOptions options;
    // An empty field reads as 0.
    options.seconds = static_cast<int>(GetDlgItemInt(m_Window, ids::kTestSeconds, nullptr, FALSE));
    check::CheckObserver observer;
    observer.deviceStarted = [this](const check::DeviceReport& device) {
        AddOutput(check::HeaderText(device));
    };
    observer.step = [this](const check::StepResult& step) { AddOutput(check::StepText(step)); };
    observer.live = [this](const check::LiveEvent& event) { AddOutput(check::LiveText(event)); };
    observer.idle = [] {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    };
    // The object this program creates reads the view of its own bitness.
    platform::registry::UseView(sizeof(void*) == 8 ? platform::registry::View::k64Bit
                                                   : platform::registry::View::k32Bit);
    // The lambda limits the opener's lifetime: it is destroyed on return, while this program's own
    // view is still selected, and just the report remains.
    const check::DeviceReport report = [&] {
        const auto opener = check::SystemOpener();
        return check::CheckDevice(check::FindDevice(name), *opener, options, observer);
    }();
    // Back to the view wWinMain selected at the start, which the rest of the program expects.
    platform::registry::UseView(platform::registry::View::k32Bit);
    AddOutput(check::VerdictText(report));
    EnableWindow(Item(ids::kTest), TRUE);
    EnableWindow(Item(ids::kAction), TRUE);
}

void SetupWindow::Inform(const std::string& message) {
    // Naming the window as owner disables it while the box is open, so no other action can be
    // started from it meanwhile.
    MessageBoxW(m_Window, Wide(message).c_str(), Wide(setup::texts::WindowTitle).c_str(),
                MB_OK | MB_ICONINFORMATION);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    // The registry view the 32-bit service object reads, whatever this
    // program's bitness.
    platform::registry::UseView(platform::registry::View::k32Bit);
    // Decided before any window is made; a copy that hands over ends here with the plan's exit
    // code.
    const setup::StartPlan plan = setup::PlanWindowsStart(setup::SystemFacilities());
    if (!plan.openWindow) {
        return plan.exitCode;
    }
    SetupWindow window(instance);
    if (!window.Create()) {
        return 1;
    }
    ShowWindow(window.Handle(), show);
    UpdateWindow(window.Handle());
    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 for an error, and the comparison ends the loop on
    // both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Gives this ordinary window the keyboard handling of a dialog, such as Tab and the arrow
        // keys between controls. A message it has handled must not be dispatched a second time.
        if (!IsDialogMessageW(window.Handle(), &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return static_cast<int>(message.wParam);
}
