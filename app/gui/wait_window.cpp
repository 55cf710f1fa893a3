#include "app/gui/wait_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "app/form_layout.h"
#include "app/gui/fonts.h"

namespace quillo::app {

namespace {

// Sizes in device-independent pixels (96 per inch); Qt scales them on screens
// of higher density.
constexpr QSize kClientSize{form::kWaitClientSize.width, form::kWaitClientSize.height};
// The notice is centred across the whole window rather than set at the left
// margin, so a stand-in face a little wider than Tahoma still fits.
constexpr QRect kLabelGeometry{0, form::kWaitLabel1.top, form::kWaitClientSize.width,
                               form::kWaitLabel1.height};

}  // namespace

TMensagemEsperaForm1::TMensagemEsperaForm1(QScreen* screen)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      screen_(screen),
      label1_(new QLabel(NoticeText(), this)) {
  setObjectName(QStringLiteral("MensagemEsperaForm1"));
  // The system's name for the window; never drawn, as there is no title bar.
  setWindowTitle(ToQString(form::kWaitCaption));
  resize(kClientSize);
  // A notice, not a place for input: showing it must not take the keyboard
  // focus away from the main window.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);

  QPalette colours = palette();
  colours.setColor(QPalette::Window, Background());
  setPalette(colours);
  setAutoFillBackground(true);

  label1_->setObjectName(QStringLiteral("Label1"));
  label1_->setGeometry(kLabelGeometry);
  label1_->setFont(FormFont(form::kWaitLabel1Font));
  label1_->setAlignment(Qt::AlignCenter);
  QPalette text = label1_->palette();
  text.setColor(QPalette::WindowText, ToQColor(form::kWaitLabel1Colour));
  label1_->setPalette(text);
}

QString TMensagemEsperaForm1::NoticeText() {
  return ToQString(form::kWaitLabel1Caption);
}

QColor TMensagemEsperaForm1::Background() {
  return ToQColor(form::kWaitBackground);
}

void TMensagemEsperaForm1::showEvent(QShowEvent* event) {
  CentreOnScreen();
  QWidget::showEvent(event);
}

void TMensagemEsperaForm1::closeEvent(QCloseEvent* event) {
  setAttribute(Qt::WA_DeleteOnClose);
  event->accept();
}

void TMensagemEsperaForm1::CentreOnScreen() {
  QScreen* target = screen_ ? screen_.data() : QGuiApplication::primaryScreen();
  if (target == nullptr) return;
  QRect frame(QPoint(), size());
  frame.moveCenter(target->geometry().center());
  move(frame.topLeft());
}

}  // namespace quillo::app
