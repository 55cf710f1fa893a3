#pragma once

// The form's figures (app/form_layout.h) in Qt's terms.

#include <QColor>
#include <QFont>
#include <QString>
#include <string_view>

#include "app/form_layout.h"

namespace quillo::app {

inline QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline QColor ToQColor(const form::Colour& colour) {
  return QColor(colour.red, colour.green, colour.blue);
}

// A font of the form in Qt's terms, at its size in device-independent
// pixels. A pixel size keeps text in proportion to the fixed geometry
// whatever logical DPI the desktop reports. Where the face (Tahoma) is
// missing, a condensed face of similar width stands in, so no caption is cut
// off.
inline QFont FormFont(const form::Font& font) {
  QFont qtFont;
  qtFont.setFamilies({ToQString(font.face), QStringLiteral("DejaVu Sans Condensed")});
  qtFont.setPixelSize(font.PixelHeight());
  qtFont.setBold(font.bold);
  return qtFont;
}

}  // namespace quillo::app
