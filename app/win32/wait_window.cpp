/*
 * A borderless, topmost popup with one label, created hidden by the constructor. The constructor
 * passes `this` as the creation parameter, and WindowProc stores it in GWLP_USERDATA so that later
 * messages reach OnMessage. OnMessage paints the window and label with the object's brush and
 * turns down activation by mouse. On WM_NCDESTROY it clears the handles, so the destructor does
 * not destroy the window a second time. Register must run first; otherwise creation fails, handle_
 * stays null and Show does nothing.
 */
#include "app/win32/wait_window.h"

#include "app/form_layout.h"
#include "app/win32/controls.h"
#include "app/win32/wide_text.h"

namespace quillo::app::win32 {

namespace {

constexpr int kLabel1Id = 1001;

}  // namespace

// handle_ is set from inside CreateWindowExW, by WindowProc on WM_NCCREATE, so the call's return
// value is not needed.
TMensagemEsperaForm1::TMensagemEsperaForm1(HWND near)
    : near_(near),
      labelFont_(CreateFormFont(form::kWaitLabel1Font)),
      background_(CreateSolidBrush(ToColorRef(form::kWaitBackground))) {
  // No border, so the window is its client area. A tool window gets no
  // taskbar button; WS_EX_NOACTIVATE keeps the focus in the main window.
  CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, ClassName(),
                  Widen(form::kWaitCaption).c_str(), WS_POPUP, 0, 0, form::kWaitClientSize.width,
                  form::kWaitClientSize.height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (handle_ == nullptr) return;
  Label label(handle_, kLabel1Id, form::kWaitLabel1Caption, form::kWaitLabel1);
  label1_ = label.Handle();
  label.SetFont(labelFont_);
  label.WidenToShowEveryLetter();
}

TMensagemEsperaForm1::~TMensagemEsperaForm1() {
  if (handle_ != nullptr) DestroyWindow(handle_);
  // The font and brush are freed only after the window and its label are gone.
  DeleteObject(labelFont_);
  DeleteObject(background_);
}

void TMensagemEsperaForm1::Register(HINSTANCE instance) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  // No background brush is set: WM_ERASEBKGND in OnMessage paints with background_ instead.
  windowClass.hCursor = LoadCursorW(nullptr, IDC_WAIT);
  windowClass.lpszClassName = ClassName();
  RegisterClassExW(&windowClass);
}

void TMensagemEsperaForm1::Show() {
  if (handle_ == nullptr) return;
  CentreOnScreen();
  ShowWindow(handle_, SW_SHOWNOACTIVATE);
  UpdateWindow(handle_);
}

void TMensagemEsperaForm1::CentreOnScreen() {
  // A null window with MONITOR_DEFAULTTOPRIMARY also yields the primary monitor.
  HMONITOR monitor = near_ != nullptr ? MonitorFromWindow(near_, MONITOR_DEFAULTTOPRIMARY)
                                      : MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) return;
  const RECT& screen = info.rcMonitor;
  // The whole monitor rectangle is used, taskbar included: on a 1920-wide screen at 0, a 400-wide
  // notice gets left = (0 + 1920 - 400) / 2 = 760.
  const int left = (screen.left + screen.right - form::kWaitClientSize.width) / 2;
  const int top = (screen.top + screen.bottom - form::kWaitClientSize.height) / 2;
  // With no border, window size equals client size, so SWP_NOSIZE keeps the size set at creation.
  SetWindowPos(handle_, HWND_TOPMOST, left, top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

LRESULT CALLBACK TMensagemEsperaForm1::WindowProc(HWND window, UINT message, WPARAM wParam,
                                                  LPARAM lParam) {
  // Messages sent before WM_NCCREATE find no object in GWLP_USERDATA and go to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TMensagemEsperaForm1*>(
        reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->handle_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TMensagemEsperaForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return self->OnMessage(message, wParam, lParam);
}

LRESULT TMensagemEsperaForm1::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND window = handle_;
  switch (message) {
    case WM_ERASEBKGND: {
      RECT area;
      GetClientRect(window, &area);
      FillRect(reinterpret_cast<HDC>(wParam), &area, background_);
      // Nonzero tells Windows the background is already erased.
      return 1;
    }
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, ToColorRef(form::kWaitLabel1Colour));
      SetBkColor(dc, ToColorRef(form::kWaitBackground));
      // The returned brush paints the label's background, so it matches the window.
      return reinterpret_cast<LRESULT>(background_);
    }
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_NCDESTROY:
      // FormClose: a close request (DefWindowProc's DestroyWindow) frees
      // the window; forgetting the handle keeps it from being destroyed
      // a second time.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      handle_ = nullptr;
      label1_ = nullptr;
      break;
    default:
      break;
  }
  // Handled messages that do not return, WM_NCDESTROY among them, still reach DefWindowProcW.
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace quillo::app::win32
