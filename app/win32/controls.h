#pragma once

// Thin wrappers over the Win32 controls the window is made of. Each holds
// the control's handle and offers what the form needs, in UTF-8; the
// window that creates a control owns it (Windows destroys children with
// their parent).

#include <windows.h>

#include <string>
#include <string_view>

#include "app/form_layout.h"

namespace quillo::app::win32 {

COLORREF ToColorRef(const form::Colour& colour);

// A font of the form at 96 dots per inch; the caller deletes it.
HFONT CreateFormFont(const form::Font& font);

class Control {
 public:
  Control() = default;
  explicit Control(HWND handle) : handle_(handle) {}

  HWND Handle() const { return handle_; }
  int Id() const { return GetDlgCtrlID(handle_); }

  std::string Text() const;
  void SetText(std::string_view text);
  bool Enabled() const { return IsWindowEnabled(handle_) != FALSE; }
  void SetEnabled(bool enabled) { EnableWindow(handle_, enabled ? TRUE : FALSE); }
  void SetFont(HFONT font) { SendMessageW(handle_, WM_SETFONT, WPARAM(font), FALSE); }
  void Focus() { SetFocus(handle_); }

  // Position in the parent's client area, and outer size.
  RECT Bounds() const;
  void MoveTo(int left, int top);
  void Resize(int width, int height);

 protected:
  HWND handle_ = nullptr;
};

// Creates a child control of a system class.
HWND CreateChild(const wchar_t* windowClass, std::string_view text, DWORD style, DWORD exStyle,
                 const form::Rect& bounds, HWND parent, int id);

class Label : public Control {
 public:
  Label() = default;
  Label(HWND parent, int id, std::string_view caption, const form::Rect& bounds,
        DWORD alignment = SS_LEFTNOWORDWRAP);
  // Keeps the form's width while the caption's letters fit in it. Where the
  // face in use is wider than the one the form was drawn with and the last
  // letters would be cut, the label grows to the right as far as their ink
  // reaches, never past its window's edge.
  void WidenToShowEveryLetter();
};

// How far the ink of `text` in `font` reaches from the text's start, in
// pixels. A face's advance widths and the extent of its letters differ
// (Wine's Tahoma advances wider than it draws), so the text is drawn once
// off screen and looked at.
int InkWidth(HFONT font, std::wstring_view text);

// One etched line along the top of its rectangle, the rest the window's
// face: a bevel whose shape is its top line.
class Bevel : public Control {
 public:
  Bevel() = default;
  Bevel(HWND parent, int id, const form::Rect& bounds);
  static void Register(HINSTANCE instance);
  static const wchar_t* ClassName() { return L"QuilloBevel"; }
};

// A check box whose state only the program changes: a click is reported to
// the parent, which decides whether to tick it. Input that arrives during a
// backup run therefore leaves it as it was.
class CheckBox : public Control {
 public:
  CheckBox() = default;
  CheckBox(HWND parent, int id, std::string_view caption, const form::Rect& bounds);
  bool Checked() const;
  void SetChecked(bool checked);
};

// The multi-line comment box.
class Memo : public Control {
 public:
  Memo() = default;
  Memo(HWND parent, int id, const form::Rect& bounds);
  bool Empty() const { return GetWindowTextLengthW(handle_) == 0; }
  // Empties the text as an edit would, so the change is reported to the
  // parent like one typed by the user.
  void Clear();
};

// The grey panel that holds the support choice, with a raised edge all
// round. It passes its children's notifications on to its own parent, so
// the form handles them all. A change of size repaints it whole: its edge
// moves with its size.
class Panel : public Control {
 public:
  Panel() = default;
  Panel(HWND parent, int id, const form::Rect& bounds, const form::Colour& colour);
  static void Register(HINSTANCE instance);
  static const wchar_t* ClassName() { return L"QuilloPanel"; }
};

// A push button of the mouse with a glyph left of its caption: it never
// takes the keyboard focus and is no tab stop. Its border is raised at rest
// and sunken while the mouse holds it down over it, as a classic speed
// button's. A click (or BM_CLICK) is reported to the parent as BN_CLICKED.
class SpeedButton : public Control {
 public:
  SpeedButton() = default;
  SpeedButton(HWND parent, int id, std::string_view caption, const form::Rect& bounds);
  static void Register(HINSTANCE instance);
  static const wchar_t* ClassName() { return L"QuilloSpeedButton"; }
};

// A status bar of the form's height docked to the bottom edge across the
// whole width, with a size grip. It is placed by the program, not by
// itself: left alone, a status bar takes a height from its font and the
// system's borders.
class StatusBar : public Control {
 public:
  StatusBar() = default;
  StatusBar(HWND parent, int id, int height);
  // Keeps it docked after the parent changed size.
  void Dock();

 private:
  int height_ = 0;
};

}  // namespace quillo::app::win32
