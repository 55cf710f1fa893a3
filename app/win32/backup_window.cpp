#include "app/win32/backup_window.h"

#include <commctrl.h>

#include <utility>

#include "app/win32/wide_text.h"

namespace quillo::app::win32 {

namespace {

constexpr const wchar_t* kFormClass = L"TBackupForm1";
constexpr UINT_PTR kMemoSubclass = 1;

// Position and size of a control that sits inside the panel or the form.
form::Rect Bounds(form::Point position, int width, int height) {
  return {position.left, position.top, width, height};
}

bool IsKeyboardOrMouse(UINT message) {
  return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
         (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST);
}

// The messages that change a comment as the user would: typing, deleting,
// the clipboard and undo.
bool IsEditingInput(UINT message) {
  switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_IME_CHAR:
    case WM_PASTE:
    case WM_CUT:
    case WM_CLEAR:
    case WM_UNDO:
    case EM_UNDO:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string ErrorBoxText(std::string_view message) {
  // In UTF-8 the last byte of a character outside ASCII is above 0x7F, so
  // comparing the last byte gives the order of the last character.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
    return std::string(message) + '.';
  }
  return std::string(message);
}

void TBackupForm1::RegisterClasses(HINSTANCE instance) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  Bevel::Register(instance);
  Panel::Register(instance);
  SpeedButton::Register(instance);
  TMensagemEsperaForm1::Register(instance);

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  windowClass.lpszClassName = kFormClass;
  RegisterClassExW(&windowClass);
}

TBackupForm1::TBackupForm1(BackupPaths paths, TransmissionSettings transmission)
    : paths_(std::move(paths)),
      transmission_(std::move(transmission)),
      messageDialog_([this](UINT icon, const std::string& title, const std::string& text) {
        MessageBoxW(handle_, Widen(text).c_str(), Widen(title).c_str(), MB_OK | icon);
      }),
      formFont_(CreateFormFont(form::kFormFont)),
      label1Font_(CreateFormFont(form::kLabel1Font)),
      panelBrush_(CreateSolidBrush(ToColorRef(form::kPanel1Colour))) {
  CreateMenu();
  // A sizeable tool window with the system menu and the close button only;
  // WS_EX_APPWINDOW still gives it the taskbar button a tool window lacks.
  CreateWindowExW(
      WS_EX_TOOLWINDOW | WS_EX_APPWINDOW | WS_EX_CONTROLPARENT, kFormClass,
      Widen(form::kFormCaption).c_str(), WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN,
      form::kFormPosition.left, form::kFormPosition.top, form::kFormWidth,
      form::kExpanded.windowHeight, nullptr, mainMenu1_, GetModuleHandleW(nullptr), this);
  if (handle_ == nullptr) throw Exception("Cannot create the window");
  SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(formFont_), FALSE);
  CreateControls();
  FormCreate();
}

TBackupForm1::~TBackupForm1() {
  RemoveWaitWindow();
  if (handle_ != nullptr) DestroyWindow(handle_);
  if (accelerators_ != nullptr) DestroyAcceleratorTable(accelerators_);
  DeleteObject(formFont_);
  DeleteObject(label1Font_);
  DeleteObject(panelBrush_);
}

void TBackupForm1::CreateMenu() {
  mainMenu1_ = ::CreateMenu();
  HMENU arquivo1 = CreatePopupMenu();
  // The shortcut is shown after a tab, as menus show shortcut keys.
  const std::wstring sair1 = Widen(form::kSair1Caption) + L"\tEsc";
  AppendMenuW(arquivo1, MF_STRING, kSair1Id, sair1.c_str());
  AppendMenuW(mainMenu1_, MF_POPUP, reinterpret_cast<UINT_PTR>(arquivo1),
              Widen(form::kArquivo1Caption).c_str());
  ACCEL escape{FVIRTKEY, static_cast<WORD>(form::kSair1ShortcutKey), kSair1Id};
  accelerators_ = CreateAcceleratorTableW(&escape, 1);
}

void TBackupForm1::CreateControls() {
  bevel1_ = Bevel(handle_, kBevel1Id, form::kBevel1);
  label1_ = Label(handle_, kLabel1Id, form::kLabel1Caption, form::kLabel1);
  label1_.SetFont(label1Font_);
  label1_.WidenToShowEveryLetter();

  panel1_ = Panel(handle_, kPanel1Id,
                  Bounds(form::kPanel1Position, form::kPanel1Width, form::kExpanded.panelHeight),
                  form::kPanel1Colour);
  // The check box comes first, then the comment, whatever the layout shows.
  checkBox1_ = CheckBox(panel1_.Handle(), kCheckBox1Id, form::kCheckBox1Caption, form::kCheckBox1);
  label2_ = Label(panel1_.Handle(), kLabel2Id, form::kLabel2Caption, form::kLabel2, SS_CENTER);
  memo1_ = Memo(panel1_.Handle(), kMemo1Id, form::kMemo1);
  SetWindowSubclass(memo1_.Handle(), MemoProc, kMemoSubclass, reinterpret_cast<DWORD_PTR>(this));

  speedButton1_ = SpeedButton(handle_, kSpeedButton1Id, form::kSpeedButton1Caption,
                              {form::kSpeedButton1Left, form::kExpanded.buttonTop,
                               form::kSpeedButton1Size.width, form::kSpeedButton1Size.height});
  statusBar1_ = StatusBar(handle_, kStatusBar1Id, form::kStatusBar1Height);

  for (Control* control : {static_cast<Control*>(&checkBox1_), static_cast<Control*>(&label2_),
                           static_cast<Control*>(&memo1_), static_cast<Control*>(&speedButton1_),
                           static_cast<Control*>(&statusBar1_)}) {
    control->SetFont(formFont_);
  }
}

void TBackupForm1::ShowAtStart() {
  ShowWindow(handle_, SW_SHOWMINIMIZED);
}

TMensagemEsperaForm1* TBackupForm1::WaitWindow() const {
  if (waitWindow_ == nullptr || waitWindow_->Handle() == nullptr) return nullptr;
  return waitWindow_.get();
}

// --- Layout --------------------------------------------------------------

void TBackupForm1::SetWindowHeight(int height) {
  if (!IsIconic(handle_)) {
    SetWindowPos(handle_, nullptr, 0, 0, form::kFormWidth, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  // A minimised window keeps the size it will be restored to apart.
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  GetWindowPlacement(handle_, &placement);
  placement.rcNormalPosition.bottom = placement.rcNormalPosition.top + height;
  placement.showCmd = SW_SHOWMINNOACTIVE;
  placement.flags = 0;
  SetWindowPlacement(handle_, &placement);
}

void TBackupForm1::ApplyLayout(const form::Layout& layout) {
  SetWindowHeight(layout.windowHeight);
  panel1_.Resize(form::kPanel1Width, layout.panelHeight);
  speedButton1_.MoveTo(form::kSpeedButton1Left, layout.buttonTop);
}

void TBackupForm1::EmptyMemo1() {
  // Only a real change raises Memo1Change, as it would for the user.
  if (!memo1_.Empty()) memo1_.Clear();
}

void TBackupForm1::SetCheckBox1(bool checked) {
  // The program's own change raises the click handler, as the user's does;
  // setting the state it already has raises nothing.
  if (checkBox1_.Checked() == checked) return;
  checkBox1_.SetChecked(checked);
  CheckBox1Click();
}

// --- Handlers -------------------------------------------------------------

void TBackupForm1::FormCreate() {
  ApplyLayout(form::kCollapsed);
}

void TBackupForm1::FormShow() {
  EmptyMemo1();
  SetCheckBox1(false);
}

void TBackupForm1::CheckBox1Click() {
  if (checkBox1_.Checked()) {
    EmptyMemo1();
    ApplyLayout(form::kExpanded);
    speedButton1_.SetEnabled(false);
    memo1_.Focus();
  } else {
    EmptyMemo1();
    ApplyLayout(form::kCollapsed);
    speedButton1_.SetEnabled(true);
  }
}

void TBackupForm1::Memo1Change() {
  speedButton1_.SetEnabled(!memo1_.Empty());
}

void TBackupForm1::Sair1Click() {
  if (running_) return;
  RequestTermination();
}

void TBackupForm1::SpeedButton1Click() {
  if (running_) return;
  running_ = true;
  // Whichever way the run ends, no notice may claim that work goes on, and
  // the window takes input again before any error box opens.
  struct RunEnd {
    TBackupForm1& form;
    ~RunEnd() {
      form.RemoveWaitWindow();
      form.running_ = false;
    }
  } runEnd{*this};
  BackupRun run(*this, components_, paths_, transmission_);
  run.Execute();
}

template <typename Handler>
void TBackupForm1::Guarded(Handler&& handler) {
  try {
    handler();
  } catch (const SilentAbort&) {
    // The run has already told the user in its own dialog.
  } catch (const std::exception& error) {
    ShowErrorBox(error.what());
  }
}

void TBackupForm1::ShowErrorBox(const std::string& message) {
  messageDialog_(MB_ICONERROR, std::string(form::kApplicationTitle), ErrorBoxText(message));
}

// --- BackupFrontEnd -------------------------------------------------------

bool TBackupForm1::SupportMode() {
  return checkBox1_.Checked();
}

std::string TBackupForm1::CommentText() {
  return memo1_.Text();
}

void TBackupForm1::ShowError(const std::string& text) {
  messageDialog_(MB_ICONERROR, std::string(form::kErrorDialogTitle), text);
}

void TBackupForm1::ShowInformation(const std::string& text) {
  messageDialog_(MB_ICONINFORMATION, std::string(form::kInformationDialogTitle), text);
}

void TBackupForm1::FocusComment() {
  memo1_.Focus();
}

void TBackupForm1::TransferStatus(const std::string& text) {
  statusBar1_.SetText(text);
}

void TBackupForm1::ShowWaitWindow() {
  // One notice at a time, however the run calls.
  RemoveWaitWindow();
  waitWindow_ = std::make_unique<TMensagemEsperaForm1>(handle_);
  waitWindow_->Show();
}

void TBackupForm1::RemoveWaitWindow() {
  // Destroys the window unless a close request already has.
  waitWindow_.reset();
}

void TBackupForm1::ProcessMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The program's loop must still see it once the run returns.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    Dispatch(message);
  }
}

void TBackupForm1::RequestTermination() {
  // The loop ends once the current handler has returned.
  terminationRequested_ = true;
  PostQuitMessage(0);
}

// --- Messages -------------------------------------------------------------

bool TBackupForm1::IsInputToThisWindow(const MSG& message) const {
  if (!IsKeyboardOrMouse(message.message)) return false;
  return message.hwnd == handle_ || IsChild(handle_, message.hwnd);
}

void TBackupForm1::Dispatch(MSG& message) {
  // The run hands control to the loop between files. Input to the window
  // then must not start a second run, switch the mode or change the
  // comment under the running one.
  if (running_ && IsInputToThisWindow(message)) return;
  const bool forWindow = message.hwnd == handle_ || IsChild(handle_, message.hwnd);
  if (forWindow && TranslateAcceleratorW(handle_, accelerators_, &message)) return;
  // Tab and Shift+Tab between the check box and the comment.
  if (forWindow && IsDialogMessageW(handle_, &message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

int TBackupForm1::RunMessageLoop() {
  MSG message{};
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) Dispatch(message);
  // Ending the program closes the window.
  ShowWindow(handle_, SW_HIDE);
  return got == 0 ? static_cast<int>(message.wParam) : 1;
}

void TBackupForm1::RunFormShowOnFirstRestore() {
  // The window starts minimised; it is shown when the user first restores
  // it. Later restores keep what the user had typed.
  if (formShown_ || !IsWindowVisible(handle_) || IsIconic(handle_)) return;
  formShown_ = true;
  Guarded([this] { FormShow(); });
}

void TBackupForm1::ShowTaskbarTitle() {
  // The taskbar button shows the caption of a minimised window: there it
  // is the program's name, on the restored window the form's caption.
  const std::string_view wanted = IsIconic(handle_) ? form::kApplicationTitle : form::kFormCaption;
  wchar_t current[64] = {};
  GetWindowTextW(handle_, current, 64);
  const std::wstring wide = Widen(wanted);
  if (wide != current) SetWindowTextW(handle_, wide.c_str());
}

void TBackupForm1::OnCommand(int id, int code) {
  switch (id) {
    case kSair1Id:
      Guarded([this] { Sair1Click(); });
      break;
    case kCheckBox1Id:
      // The box ticks only by the program's hand, so a click during a run
      // leaves it as it was.
      if (code == BN_CLICKED && !running_) Guarded([this] { SetCheckBox1(!checkBox1_.Checked()); });
      break;
    case kMemo1Id:
      if (code == EN_CHANGE) Guarded([this] { Memo1Change(); });
      break;
    case kSpeedButton1Id:
      if (code == BN_CLICKED) Guarded([this] { SpeedButton1Click(); });
      break;
    default:
      break;
  }
}

LRESULT TBackupForm1::OnControlColour(HDC dc, HWND control) {
  SetBkMode(dc, TRANSPARENT);
  if (control == label1_.Handle()) {
    SetTextColor(dc, ToColorRef(form::kLabel1Colour));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
  }
  if (GetParent(control) == panel1_.Handle()) {
    SetBkColor(dc, ToColorRef(form::kPanel1Colour));
    return reinterpret_cast<LRESULT>(panelBrush_);
  }
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

LRESULT TBackupForm1::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return OnControlColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_SIZE:
      if (statusBar1_.Handle() != nullptr) statusBar1_.Dock();
      ShowTaskbarTitle();
      return 0;
    case WM_WINDOWPOSCHANGED: {
      const LRESULT result = DefWindowProcW(handle_, message, wParam, lParam);
      RunFormShowOnFirstRestore();
      return result;
    }
    case WM_CLOSE:
      // Closing ends the program; in the middle of a run that would cut
      // the run off, so the request is refused until the run is over.
      if (!running_) Guarded([this] { RequestTermination(); });
      return 0;
    case WM_NCDESTROY:
      handle_ = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(handle_, message, wParam, lParam);
}

LRESULT CALLBACK TBackupForm1::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self =
        static_cast<TBackupForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->handle_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TBackupForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || self->handle_ != window) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  // No exception may unwind through the system's frames; the handlers'
  // errors were caught by Guarded, this is the last line.
  try {
    return self->OnMessage(message, wParam, lParam);
  } catch (...) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK TBackupForm1::MemoProc(HWND memo, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR /*subclass*/, DWORD_PTR form) {
  auto* self = reinterpret_cast<TBackupForm1*>(form);
  if (self->running_ && IsEditingInput(message)) return 0;
  if (message == WM_GETDLGCODE) {
    // Tab moves on to the next control, as in any dialog; the comment is
    // plain text, so a tab character in it would only confuse.
    LRESULT code = DefSubclassProc(memo, message, wParam, lParam);
    const auto* key = reinterpret_cast<const MSG*>(lParam);
    if (key != nullptr && key->message == WM_KEYDOWN && key->wParam == VK_TAB) {
      code &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
    }
    return code;
  }
  if (message == WM_NCDESTROY) RemoveWindowSubclass(memo, MemoProc, kMemoSubclass);
  return DefSubclassProc(memo, message, wParam, lParam);
}

}  // namespace quillo::app::win32
