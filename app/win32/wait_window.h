#pragma once

// The notice that asks the user to wait while a backup works: borderless,
// above every ordinary window, centred on the screen, taking no input.

#include <windows.h>

namespace quillo::app::win32 {

class TMensagemEsperaForm1 {
 public:
  // Creates the notice, hidden; `near` picks the screen it is centred on
  // (the primary one when null).
  explicit TMensagemEsperaForm1(HWND near = nullptr);
  // Destroys the window unless a close request already has.
  ~TMensagemEsperaForm1();
  TMensagemEsperaForm1(const TMensagemEsperaForm1&) = delete;
  TMensagemEsperaForm1& operator=(const TMensagemEsperaForm1&) = delete;

  static void Register(HINSTANCE instance);
  static const wchar_t* ClassName() { return L"TMensagemEsperaForm1"; }

  // Centres the notice and shows it without taking the focus from the
  // main window, then paints it at once.
  void Show();

  // The window, or null once a close request has destroyed it.
  HWND Handle() const { return handle_; }
  HWND Label1() const { return label1_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void CentreOnScreen();

  HWND near_;
  HWND handle_ = nullptr;
  HWND label1_ = nullptr;
  HFONT labelFont_ = nullptr;
  HBRUSH background_ = nullptr;
};

}  // namespace quillo::app::win32
