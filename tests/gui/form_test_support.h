#pragma once

// What the window tests share: a window over a temporary backup folder whose
// dialogs are answered by the test, and the files a run reads.

#include <QMessageBox>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/gui/backup_form.h"
#include "tests/app/window_scene.h"

namespace quillo::test {

// One dialog the window opened, or a termination it asked for.
struct WindowEvent {
  QString kind;  // "dialog" or "terminate"
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  QString text;
};

// A window whose every dialog is answered at once with OK and written down,
// in the order the user would have met them, together with its termination
// requests.
class RecordedForm {
 public:
  explicit RecordedForm(std::unique_ptr<app::TBackupForm1> form);

  app::TBackupForm1& Form() { return *form_; }
  const std::vector<WindowEvent>& Events() const { return events_; }
  std::vector<WindowEvent> Dialogs() const;
  int Terminations() const;
  // Starts the window as the program does, then restores it as the user does.
  void StartAndRestore();

 private:
  std::unique_ptr<app::TBackupForm1> form_;
  std::vector<WindowEvent> events_;
};

std::unique_ptr<RecordedForm> MakeRecordedForm(const std::filesystem::path& root,
                                               app::TransmissionSettings transmission);

// The wait notices that exist at this moment.
int WaitWindowCount();

// Makes `window` the active window and waits until the platform says so.
void Activate(QWidget& window);

// Runs `inspect` on the next modal message box once it is on screen; the
// inspector closes it.
void WhenMessageBoxOpens(std::function<void(QMessageBox&)> inspect);

// Runs `action` the first time the event loop gets control, e.g. in the
// middle of a run that pumps messages.
void AtNextPump(std::function<void()> action);

}  // namespace quillo::test
