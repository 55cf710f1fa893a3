/*
 * Support for the window tests. RecordedForm wraps the backup window so that dialogs and
 * termination requests become a list of events instead of boxes on screen, and free helpers read
 * controls' text, geometry and typed keys. Picture copies a window's painted client area into an
 * array of COLORREF values and can write it out as a 24-bit BMP. MessageBoxAnswerer runs a thread
 * that finds this process's visible dialog boxes, notes their title, text and buttons, and clicks
 * them away. TakeQuitMessage removes any WM_QUIT left in the calling thread's queue; the form's
 * destructor calls it.
 */
#include "tests/win32/window_test_support.h"

#include <algorithm>
#include <cstdio>

#include "app/win32/wide_text.h"
#include "tests/net/loopback_servers.h"

namespace quillo::test {

namespace fs = std::filesystem;
using app::win32::Narrow;

namespace {

// Appends the text of each non-empty Static child to the std::string passed in; returning TRUE
// keeps the enumeration going, so several text controls are joined with no separator.
BOOL CALLBACK CollectStaticText(HWND child, LPARAM collected) {
  wchar_t className[32] = {};
  GetClassNameW(child, className, 32);
  if (lstrcmpiW(className, L"Static") == 0) {
    const std::string text = TextOf(child);
    if (!text.empty()) *reinterpret_cast<std::string*>(collected) += text;
  }
  return TRUE;
}

// Hidden buttons are skipped, so only buttons a user could press count towards hasOkOnly.
BOOL CALLBACK CountButtons(HWND child, LPARAM count) {
  wchar_t className[32] = {};
  GetClassNameW(child, className, 32);
  if (lstrcmpiW(className, L"Button") == 0 && IsWindowVisible(child)) {
    ++*reinterpret_cast<int*>(count);
  }
  return TRUE;
}

struct BoxSearch {
  DWORD process;
  HWND found = nullptr;
};

// "#32770" is the dialog class a message box uses; other processes' windows are ignored, and
// returning FALSE stops EnumWindows at the first match.
BOOL CALLBACK FindMessageBox(HWND window, LPARAM search) {
  auto& wanted = *reinterpret_cast<BoxSearch*>(search);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  if (process == wanted.process && lstrcmpW(className, L"#32770") == 0 && IsWindowVisible(window)) {
    wanted.found = window;
    return FALSE;
  }
  return TRUE;
}

struct WaitCount {
  DWORD process;
  int count = 0;
};

// Counts every top-level window of this process with the wait notice's class, visible or hidden,
// so a notice that was only hidden still counts.
BOOL CALLBACK CountWaitWindows(HWND window, LPARAM search) {
  auto& wanted = *reinterpret_cast<WaitCount*>(search);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  if (process == wanted.process &&
      lstrcmpW(className, app::win32::TMensagemEsperaForm1::ClassName()) == 0) {
    ++wanted.count;
  }
  return TRUE;
}

}  // namespace

RecordedForm::RecordedForm(app::BackupPaths paths, app::TransmissionSettings transmission)
    : TBackupForm1(std::move(paths), std::move(transmission)) {}

RecordedForm::~RecordedForm() {
  TakeQuitMessage();
}

// Each dialog becomes a "dialog" event holding icon, title and text, and no box is shown, so a run
// never stops on a modal dialog.
void RecordedForm::Record() {
  SetMessageDialog([this](UINT icon, const std::string& title, const std::string& text) {
    events_.push_back({"dialog", icon, title, text});
  });
}

int RecordedForm::Terminations() const {
  return static_cast<int>(std::count_if(
      events_.begin(), events_.end(), [](const WindowEvent& e) { return e.kind == "terminate"; }));
}

void RecordedForm::StartAndRestore() {
  ShowAtStart();
  ShowWindow(Handle(), SW_RESTORE);
}

// The event is logged before the request is passed on, so it follows every dialog the run showed
// before it.
void RecordedForm::RequestTermination() {
  events_.push_back({"terminate", 0, {}, {}});
  TBackupForm1::RequestTermination();
}

// One line per event, "kind title: text", for assertion messages.
std::string Described(const std::vector<WindowEvent>& events) {
  std::string text;
  for (const WindowEvent& event : events) {
    text += event.kind + " " + event.title + ": " + event.text + "\n";
  }
  return text;
}

int WaitWindowCount() {
  WaitCount search{GetCurrentProcessId()};
  EnumWindows(CountWaitWindows, reinterpret_cast<LPARAM>(&search));
  return search.count;
}

// WM_GETTEXT returns the length without the terminator; text longer than 511 characters is cut
// off.
std::string TextOf(HWND window) {
  wchar_t text[512] = {};
  const LRESULT length =
      SendMessageW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(static_cast<wchar_t*>(text)));
  return Narrow(std::wstring_view(text, static_cast<size_t>(length)));
}

int HeightOf(HWND window) {
  RECT bounds;
  GetWindowRect(window, &bounds);
  return bounds.bottom - bounds.top;
}

int TopOf(HWND child) {
  RECT bounds;
  GetWindowRect(child, &bounds);
  // GetWindowRect gives screen coordinates; mapping its two corners makes them relative to the
  // parent's client area.
  MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&bounds), 2);
  return bounds.top;
}

void Type(HWND control, const std::wstring& text) {
  // Repeat count of one; only WM_CHAR is sent, with no key down or up, so a "\r" reaches the
  // control as a carriage-return character.
  for (wchar_t character : text) SendMessageW(control, WM_CHAR, character, 1);
}

// Dispatched straight through the form, not posted; 0xC0000001 sets the previous-state and
// transition bits with a repeat count of one, as a real key release carries.
void PressKey(app::win32::TBackupForm1& form, HWND target, UINT key) {
  MSG down{target, WM_KEYDOWN, key, 1, 0, {}};
  form.Dispatch(down);
  MSG up{target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001), 0, {}};
  form.Dispatch(up);
}

app::form::Rect RectOf(HWND child) {
  RECT bounds;
  GetWindowRect(child, &bounds);
  MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&bounds), 2);
  return {bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top};
}

Picture::Picture(HWND window) {
  // Only what is already invalid gets painted: nothing is invalidated here,
  // so a region the window forgot stays as it was.
  RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  // Pending batched GDI drawing has to reach the window before it is copied.
  GdiFlush();
  RECT client;
  GetClientRect(window, &client);
  width_ = client.right;
  height_ = client.bottom;
  // A cache DC without DCX_CLIPCHILDREN also reads what the children drew.
  HDC source = GetDCEx(window, nullptr, DCX_CACHE);
  HDC memory = CreateCompatibleDC(source);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width_;
  info.bmiHeader.biHeight = -height_;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width_, height_, source, 0, 0, SRCCOPY);
  GdiFlush();
  // 32-bit rows need no padding, so pixel i sits at byte i * 4.
  pixels_.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_));
  const auto* row = static_cast<const unsigned char*>(bits);
  for (size_t i = 0; i < pixels_.size(); ++i) {
    // A DIB holds blue, green, red; COLORREF is red, green, blue.
    pixels_[i] = RGB(row[i * 4 + 2], row[i * 4 + 1], row[i * 4]);
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, source);
}

COLORREF Picture::At(int x, int y) const {
  // Outside the snapshot this gives CLR_INVALID, which no real pixel equals, so a check there
  // fails instead of reading past the array.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return CLR_INVALID;
  return pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
}

void Picture::Save(const std::wstring& path) const {
  // Each 24-bit row is padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded up to 16.
  const DWORD stride = ((static_cast<DWORD>(width_) * 3 + 3) / 4) * 4;
  std::vector<unsigned char> rows(stride * static_cast<DWORD>(height_));
  for (int y = 0; y < height_; ++y) {
    // Bottom-up, as a BMP with a positive height.
    unsigned char* out = rows.data() + static_cast<size_t>(height_ - 1 - y) * stride;
    for (int x = 0; x < width_; ++x) {
      const COLORREF colour = At(x, y);
      out[x * 3] = GetBValue(colour);
      out[x * 3 + 1] = GetGValue(colour);
      out[x * 3 + 2] = GetRValue(colour);
    }
  }
  BITMAPINFOHEADER info{};
  info.biSize = sizeof(info);
  info.biWidth = width_;
  info.biHeight = height_;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof(file) + sizeof(info);
  file.bfSize = file.bfOffBits + static_cast<DWORD>(rows.size());
  FILE* out = _wfopen(path.c_str(), L"wb");
  // If the file cannot be opened, nothing is written and no error is reported.
  if (out == nullptr) return;
  std::fwrite(&file, sizeof(file), 1, out);
  std::fwrite(&info, sizeof(info), 1, out);
  std::fwrite(rows.data(), 1, rows.size(), out);
  std::fclose(out);
}

void KeepOnTop(HWND window) {
  // Topmost and in front, so no other window covers the pixels a Picture reads back.
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(window);
  RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

bool TakeQuitMessage() {
  MSG message;
  bool found = false;
  while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) found = true;
  return found;
}

// Watching starts at once, so a box raised by the next call is found.
MessageBoxAnswerer::MessageBoxAnswerer() : thread_([this] { Watch(); }) {}

// stop_ is checked only between polls, so joining can wait for the current poll and its sleep.
MessageBoxAnswerer::~MessageBoxAnswerer() {
  stop_ = true;
  thread_.join();
}

std::vector<MessageBoxAnswerer::Seen> MessageBoxAnswerer::Answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

void MessageBoxAnswerer::Watch() {
  while (!stop_) {
    BoxSearch search{GetCurrentProcessId()};
    EnumWindows(FindMessageBox, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) {
      Sleep(10);
      continue;
    }
    Seen seen;
    seen.title = TextOf(search.found);
    EnumChildWindows(search.found, CollectStaticText, reinterpret_cast<LPARAM>(&seen.text));
    int buttons = 0;
    EnumChildWindows(search.found, CountButtons, reinterpret_cast<LPARAM>(&buttons));
    // Falls back to IDCANCEL when no visible IDOK exists.
    HWND ok = GetDlgItem(search.found, IDOK);
    // A box with OK alone may give its button the Cancel id, so Esc closes
    // it too.
    if (ok == nullptr || !IsWindowVisible(ok)) ok = GetDlgItem(search.found, IDCANCEL);
    // Exactly one visible button, whose caption is exactly "OK".
    seen.hasOkOnly = buttons == 1 && ok != nullptr && TextOf(ok) == "OK";
    {
      std::lock_guard lock(mutex_);
      answered_.push_back(seen);
    }
    // OK, as the user would press it; the box ends its modal loop.
    SendMessageW(ok, BM_CLICK, 0, 0);
    while (!stop_ && IsWindow(search.found)) Sleep(10);
  }
}

}  // namespace quillo::test
