#pragma once

// The program's one window on Windows, in plain Win32: a notice, the choice
// between sending the backup to technical support (with a comment) or to
// the customer's own server, and the button that runs the backup. It is
// the run's front end, as the Qt window is on Linux.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/backup_run.h"
#include "app/form_layout.h"
#include "app/win32/controls.h"
#include "app/win32/wait_window.h"

namespace quillo::app::win32 {

// The text of the error box for an error that leaves a handler: the message
// with a full stop appended when it is not empty and its last character
// sorts after "." (so texts ending in ".", "!" or a space get none).
std::string ErrorBoxText(std::string_view message);

// A modal message box with one OK button: MB_ICONERROR or
// MB_ICONINFORMATION, a title and a text. The window opens every box through
// one of these, so tests can answer them.
using MessageDialog =
    std::function<void(UINT icon, const std::string& title, const std::string& text)>;

// The menu item and control identifiers; 1 and 2 are left to IDOK and
// IDCANCEL, which dialog navigation sends for Enter and Esc.
enum ControlId : int {
  kSair1Id = 100,
  kBevel1Id,
  kLabel1Id,
  kPanel1Id,
  kCheckBox1Id,
  kLabel2Id,
  kMemo1Id,
  kSpeedButton1Id,
  kStatusBar1Id,
};

class TBackupForm1 : public BackupFrontEnd {
 public:
  // Registers the window classes of the program; once per process.
  static void RegisterClasses(HINSTANCE instance);

  // Creates the window, hidden, in its collapsed layout (FormCreate).
  TBackupForm1(BackupPaths paths, TransmissionSettings transmission);
  ~TBackupForm1() override;
  TBackupForm1(const TBackupForm1&) = delete;
  TBackupForm1& operator=(const TBackupForm1&) = delete;

  HWND Handle() const { return handle_; }

  // How the program starts: minimised to its taskbar button.
  void ShowAtStart();

  // Hands one message to the window's keyboard handling (Esc, Tab) and then
  // to its window procedure; input to the window is dropped during a run.
  // Every message loop of the program goes through here.
  void Dispatch(MSG& message);
  // The program's message loop; returns the exit code once termination was
  // requested.
  int RunMessageLoop();

  void SetMessageDialog(MessageDialog dialog) { messageDialog_ = std::move(dialog); }

  // True while a backup run is under way; input to the window is ignored.
  bool Running() const { return running_; }
  // True once the window has asked the program to end.
  bool TerminationRequested() const { return terminationRequested_; }
  // The wait notice on screen, or null.
  TMensagemEsperaForm1* WaitWindow() const;

  // The controls, named as on the form.
  const Bevel& Bevel1() const { return bevel1_; }
  const Label& Label1() const { return label1_; }
  const Panel& Panel1() const { return panel1_; }
  const CheckBox& CheckBox1() const { return checkBox1_; }
  const Label& Label2() const { return label2_; }
  const Memo& Memo1() const { return memo1_; }
  const SpeedButton& SpeedButton1() const { return speedButton1_; }
  const StatusBar& StatusBar1() const { return statusBar1_; }
  HMENU MainMenu1() const { return mainMenu1_; }

  // Event handlers.
  void FormCreate();
  void FormShow();
  void CheckBox1Click();
  void Memo1Change();
  void Sair1Click();
  void SpeedButton1Click();

  // BackupFrontEnd.
  bool SupportMode() override;
  std::string CommentText() override;
  void ShowError(const std::string& text) override;
  void ShowInformation(const std::string& text) override;
  void FocusComment() override;
  void ShowWaitWindow() override;
  void RemoveWaitWindow() override;
  void ProcessMessages() override;
  void RequestTermination() override;
  // In the status bar, so the user sees that a failed transfer will be
  // tried again.
  void TransferStatus(const std::string& text) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK MemoProc(HWND memo, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT_PTR subclass, DWORD_PTR form);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnCommand(int id, int code);
  LRESULT OnControlColour(HDC dc, HWND control);

  void CreateControls();
  void CreateMenu();
  void ApplyLayout(const form::Layout& layout);
  void SetWindowHeight(int height);
  void EmptyMemo1();
  void SetCheckBox1(bool checked);
  void RunFormShowOnFirstRestore();
  void ShowTaskbarTitle();
  // The one catch point of every handler: an error that leaves one is
  // shown in the error box; the silent abort is swallowed.
  template <typename Handler>
  void Guarded(Handler&& handler);
  void ShowErrorBox(const std::string& message);
  bool IsInputToThisWindow(const MSG& message) const;

  BackupPaths paths_;
  TransmissionSettings transmission_;
  // The archive writer and network clients live as long as the window, so
  // a connection left open by a failed run is closed by the next one.
  BackupComponents components_;
  MessageDialog messageDialog_;
  std::unique_ptr<TMensagemEsperaForm1> waitWindow_;
  bool running_ = false;
  bool formShown_ = false;
  bool terminationRequested_ = false;

  HWND handle_ = nullptr;
  HFONT formFont_ = nullptr;
  HFONT label1Font_ = nullptr;
  HBRUSH panelBrush_ = nullptr;
  HACCEL accelerators_ = nullptr;
  HMENU mainMenu1_ = nullptr;
  Bevel bevel1_;
  Label label1_;
  Panel panel1_;
  CheckBox checkBox1_;
  Label label2_;
  Memo memo1_;
  SpeedButton speedButton1_;
  StatusBar statusBar1_;
};

}  // namespace quillo::app::win32
