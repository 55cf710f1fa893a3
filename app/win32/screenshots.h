#pragma once

// Pictures of the window for the documentation, taken by the program itself
// from the screen, so they show exactly what a user sees on the same
// display.

#include <string>

namespace quillo::app::win32 {

class TBackupForm1;

// Shows the collapsed layout, the expanded layout and the wait notice in
// turn and writes collapsed.bmp, expanded.bmp and wait.bmp into `folder`.
// Returns the program's exit status: 0 when every picture was written.
int TakeScreenshots(TBackupForm1& form, const std::wstring& folder);

}  // namespace quillo::app::win32
