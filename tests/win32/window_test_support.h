#pragma once

// What the Win32 window tests share: a window over a temporary backup
// folder whose dialogs are written down, a helper that finds the real
// message box on screen and presses its OK button, and messages sent to the
// controls as the user's input would send them.

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/form_layout.h"
#include "app/win32/backup_window.h"
#include "tests/app/window_scene.h"
#include "tests/support/files.h"

namespace quillo::test {

using quillo::testing::TempFolder;

// One dialog the window opened, or a termination it asked for.
struct WindowEvent {
  std::string kind;  // "dialog" or "terminate"
  UINT icon = 0;
  std::string title;
  std::string text;
};

// The window with its terminations written down. By default its dialogs
// are the real message boxes; Record() answers them at once with OK and
// writes them down instead.
class RecordedForm : public app::win32::TBackupForm1 {
 public:
  RecordedForm(app::BackupPaths paths, app::TransmissionSettings transmission);
  ~RecordedForm() override;

  void Record();
  const std::vector<WindowEvent>& Events() const { return events_; }
  int Terminations() const;
  // Starts the window as the program does, then restores it as the user
  // does.
  void StartAndRestore();

  void RequestTermination() override;

 private:
  std::vector<WindowEvent> events_;
};

// The events, one a line, for a failure message.
std::string Described(const std::vector<WindowEvent>& events);

// The wait notices that exist at this moment.
int WaitWindowCount();

// Window text, in UTF-8, read with WM_GETTEXT.
std::string TextOf(HWND window);
// Outer height of a window, and a child's top inside its parent.
int HeightOf(HWND window);
int TopOf(HWND child);
// Sends a character to a control as typing it would (WM_CHAR).
void Type(HWND control, const std::wstring& text);
// Hands a key press to the window's message handling as the message loop
// would: through Dispatch, so Esc and Tab work as for the user.
void PressKey(app::win32::TBackupForm1& form, HWND target, UINT key);
// Where a child sits in its parent's client area, and its size.
app::form::Rect RectOf(HWND child);

// What a window's client area shows, pixel by pixel, once every paint the
// window has pending is done. It is read back from the window's own surface,
// so it holds what the window really drew: a part it failed to repaint
// keeps its old pixels here as it does on the screen.
class Picture {
 public:
  explicit Picture(HWND window);
  int Width() const { return width_; }
  int Height() const { return height_; }
  COLORREF At(int x, int y) const;
  // Saves it as a 24-bit BMP file, to look at when a test fails.
  void Save(const std::wstring& path) const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<COLORREF> pixels_;
};

// Keeps a window above every other, so nothing of another program (tests
// run side by side on one desktop) lies over the pixels a test reads.
void KeepOnTop(HWND window);

// Removes the quit request a termination left in the queue, so the next
// test starts clean; true when there was one.
bool TakeQuitMessage();

// The message boxes of this process, answered from a second thread: each
// one is read (title, text, icon) and closed with its OK button.
class MessageBoxAnswerer {
 public:
  struct Seen {
    std::string title;
    std::string text;
    bool hasOkOnly = false;
  };
  MessageBoxAnswerer();
  ~MessageBoxAnswerer();
  std::vector<Seen> Answered() const;

 private:
  void Watch();

  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Seen> answered_;
  std::thread thread_;
};

}  // namespace quillo::test
