// quillo-backup.exe: the desktop window that backs up the Quillo database.

#include <windows.h>

#include <string>

#include "app/win32/backup_window.h"
#include "app/win32/screenshots.h"
#include "app/win32/wide_text.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/,
                    int /*show*/) {
  using quillo::app::win32::TBackupForm1;
  TBackupForm1::RegisterClasses(instance);
  try {
    TBackupForm1 form(quillo::app::BackupPaths::Installed(),
                      quillo::app::TransmissionSettings::Support());

    // For the documentation's pictures (scripts/screenshot): never set by
    // users.
    wchar_t folder[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"QUILLO_SCREENSHOTS", folder, MAX_PATH) > 0) {
      return quillo::app::win32::TakeScreenshots(form, folder);
    }

    // The shortcut's own show command is not followed: the program always
    // starts minimised, waiting on the taskbar.
    form.ShowAtStart();
    return form.RunMessageLoop();
  } catch (const std::exception& error) {
    MessageBoxW(nullptr, quillo::app::win32::Widen(error.what()).c_str(), L"Backup Quillo",
                MB_OK | MB_ICONERROR);
    return 1;
  }
}
