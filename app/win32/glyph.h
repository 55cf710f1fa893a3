#pragma once

// The "Fazer Backup" glyph drawn with GDI: sheets of paper passing from one
// folder to another, 32 x 32 pixels.

#include <windows.h>

namespace quillo::app::win32 {

// Draws the glyph with its top-left corner at (left, top). The picture is
// painted over silver, the form's transparent colour, and copied without
// it, so whatever lies under the button shows through around it.
void DrawBackupGlyph(HDC target, int left, int top);

}  // namespace quillo::app::win32
