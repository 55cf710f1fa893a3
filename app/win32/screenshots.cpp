/*
 * Puts the form through three states and saves each as a picture. After every change it lets the
 * form process messages for a fixed time, so the changes are painted before capture. SaveWindow
 * copies the window's screen pixels into a memory bitmap and reads them back as a 24-bit DIB. It
 * then writes the file header, the info header and the rows. A failed picture makes the result 1
 * but does not stop the later ones.
 */
#include "app/win32/screenshots.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "app/win32/backup_window.h"
#include "app/win32/wide_text.h"

namespace quillo::app::win32 {

namespace {

// Long enough for the display to map and paint a window.
constexpr DWORD kSettleMilliseconds = 400;
constexpr DWORD kPumpMilliseconds = 20;

void Settle(TBackupForm1& form) {
  // The 64-bit tick count does not wrap; at 20 ms a round, this gives about twenty rounds of
  // message processing.
  const ULONGLONG end = GetTickCount64() + kSettleMilliseconds;
  while (GetTickCount64() < end) {
    form.ProcessMessages();
    Sleep(kPumpMilliseconds);
  }
}

// Copies the window's rectangle of the screen, frame included, into a
// 24-bit bottom-up BMP file.
bool SaveWindow(HWND window, const std::wstring& path) {
  RECT bounds;
  if (!GetWindowRect(window, &bounds)) return false;
  const int width = bounds.right - bounds.left;
  const int height = bounds.bottom - bounds.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, bounds.left, bounds.top, SRCCOPY);
  // GetDIBits needs the bitmap out of any DC, so it is deselected before the read.
  SelectObject(memory, old);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof(info);
  info.biWidth = width;
  // A positive height stores the rows bottom-up.
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // Each row is padded to a multiple of 4 bytes: a width of 101 gives 303 bytes, rounded up to
  // 304.
  const DWORD stride = ((static_cast<DWORD>(width) * 3 + 3) / 4) * 4;
  std::vector<unsigned char> pixels(stride * static_cast<DWORD>(height));
  const int rows = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                             reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  // A partial read counts as failure, after the GDI objects are already released.
  if (rows != height) return false;

  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof(file) + sizeof(info);
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  FILE* out = _wfopen(path.c_str(), L"wb");
  if (out == nullptr) return false;
  bool written = std::fwrite(&file, sizeof(file), 1, out) == 1 &&
                 std::fwrite(&info, sizeof(info), 1, out) == 1 &&
                 std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
  // fclose runs even when a write failed, so the file is always closed.
  written = std::fclose(out) == 0 && written;
  return written;
}

bool Save(HWND window, const std::wstring& folder, const wchar_t* name) {
  const std::wstring path = folder + L"\\" + name;
  if (SaveWindow(window, path)) return true;
  std::fprintf(stderr, "cannot write %s\n", Narrow(path).c_str());
  return false;
}

}  // namespace

int TakeScreenshots(TBackupForm1& form, const std::wstring& folder) {
  // An existing folder is fine; any other failure shows up later when Save cannot open its file.
  CreateDirectoryW(folder.c_str(), nullptr);
  bool saved = true;

  ShowWindow(form.Handle(), SW_SHOWNORMAL);
  SetForegroundWindow(form.Handle());
  Settle(form);
  saved &= Save(form.Handle(), folder, L"collapsed.bmp");

  // BM_CLICK toggles the box as a user's click would, including the notification to the form.
  SendMessageW(form.CheckBox1().Handle(), BM_CLICK, 0, 0);
  SetWindowTextW(form.Memo1().Handle(), L"Favor conferir o fechamento de ontem.");
  // Positions past the end of the text place the caret after the last character.
  SendMessageW(form.Memo1().Handle(), EM_SETSEL, 0x7FFF, 0x7FFF);
  form.Memo1Change();
  Settle(form);
  saved &= Save(form.Handle(), folder, L"expanded.bmp");

  form.ShowWaitWindow();
  Settle(form);
  // No notice means no wait.bmp, which counts as a failure.
  if (form.WaitWindow() != nullptr) {
    saved &= Save(form.WaitWindow()->Handle(), folder, L"wait.bmp");
  } else {
    saved = false;
  }
  form.RemoveWaitWindow();
  return saved ? 0 : 1;
}

}  // namespace quillo::app::win32
