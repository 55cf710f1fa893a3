/*
 * Implements the shared window-test helpers. RecordedForm swaps the window's message dialog for a
 * callback that only records a dialog event, and it also listens for termination requests. Both
 * kinds of event go into the one ordered events_ list, which Dialogs and Terminations filter by
 * kind. The free helpers build a recorded window over a root folder, count wait notices among the
 * top-level widgets, and schedule work on the event loop with zero-delay timers.
 */
#include "tests/gui/form_test_support.h"

#include <QApplication>
#include <QTimer>
#include <algorithm>

#include "app/gui/wait_window.h"
#include "tests/net/loopback_servers.h"

namespace quillo::test {

namespace fs = std::filesystem;

RecordedForm::RecordedForm(std::unique_ptr<app::TBackupForm1> form) : form_(std::move(form)) {
  // The callback shows nothing and only appends to events_, so the order of events_ is the order
  // in which the window reported them.
  form_->SetMessageDialog(
      [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
        events_.push_back({QStringLiteral("dialog"), icon, title, text});
      });
  // Using form_ as the context object ties the connection to the owned form, which is destroyed
  // together with this object and the captured this.
  QObject::connect(form_.get(), &app::TBackupForm1::terminationRequested, form_.get(), [this] {
    events_.push_back({QStringLiteral("terminate"), {}, {}, {}});
  });
}

std::vector<WindowEvent> RecordedForm::Dialogs() const {
  std::vector<WindowEvent> dialogs;
  std::copy_if(events_.begin(), events_.end(), std::back_inserter(dialogs),
               [](const WindowEvent& event) { return event.kind == "dialog"; });
  return dialogs;
}

int RecordedForm::Terminations() const {
  return static_cast<int>(
      std::count_if(events_.begin(), events_.end(),
                    [](const WindowEvent& event) { return event.kind == "terminate"; }));
}

// ShowAtStart leaves the window minimised, as the tests check with isMinimized. showNormal then
// restores it, which is the moment the first-restore reset applies.
void RecordedForm::StartAndRestore() {
  form_->ShowAtStart();
  form_->showNormal();
}

std::unique_ptr<RecordedForm> MakeRecordedForm(const fs::path& root,
                                               app::TransmissionSettings transmission) {
  return std::make_unique<RecordedForm>(
      std::make_unique<app::TBackupForm1>(PathsUnder(root), std::move(transmission)));
}

int WaitWindowCount() {
  const QWidgetList windows = QApplication::topLevelWidgets();
  return static_cast<int>(std::count_if(windows.begin(), windows.end(), [](QWidget* window) {
    return qobject_cast<app::TMensagemEsperaForm1*>(window) != nullptr;
  }));
}

void Activate(QWidget& window) {
  window.activateWindow();
  while (!window.isActiveWindow()) QCoreApplication::processEvents();
}

void WhenMessageBoxOpens(std::function<void(QMessageBox&)> inspect) {
  // A zero-delay timer fires on the next pass of the event loop, which here is the message box's
  // own modal loop. If no visible message box is active yet, the lambda moves itself into a new
  // timer and polls again.
  QTimer::singleShot(0, [inspect = std::move(inspect)]() mutable {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) {
      WhenMessageBoxOpens(std::move(inspect));
      return;
    }
    inspect(*box);
  });
}

void AtNextPump(std::function<void()> action) {
  QTimer::singleShot(0, std::move(action));
}

}  // namespace quillo::test
