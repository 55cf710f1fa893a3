/*
 * Implements the control wrappers: three window classes of the program's own (panel, bevel, speed
 * button), each with its window procedure and registration, plus the system-class controls
 * (static, button, edit, status bar) created through CreateChild. Text crosses into Win32 as
 * UTF-16 and comes back as UTF-8 through Widen and Narrow. A class's Register must run before any
 * control of that class is constructed, because the constructor creates a window by that class
 * name. Per-window state lives in GWLP_USERDATA (the panel's brush, the speed button's heap
 * state), and each is freed on WM_NCDESTROY.
 */
#include "app/win32/controls.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <iterator>

#include "app/win32/glyph.h"
#include "app/win32/wide_text.h"

namespace quillo::app::win32 {

namespace {

// Room between the glyph and the caption of a speed button.
constexpr int kGlyphSpacing = 4;

// Every child is created with the executable's module handle; a local class is looked up by name
// and instance, so it must be registered under this same instance.
HINSTANCE ModuleInstance() {
  return GetModuleHandleW(nullptr);
}

// Sent, not posted: the parent's click handler has run by the time this returns. The message has
// the same shape as a system button's, so the parent treats a speed button like any other button.
void NotifyClicked(HWND control) {
  SendMessageW(GetParent(control), WM_COMMAND,
               MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), BN_CLICKED),
               reinterpret_cast<LPARAM>(control));
}

LRESULT CALLBACK PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // The parent's answer is returned unchanged, so a brush it gives for a colour request reaches
    // the child; without forwarding, DefWindowProc would drop these.
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
      // The form handles its controls wherever they sit.
      return SendMessageW(GetParent(panel), message, wParam, lParam);
    // The class has no background brush, so this fill with the brush kept in GWLP_USERDATA is the
    // only erase; returning 1 reports it done.
    case WM_ERASEBKGND: {
      RECT area;
      GetClientRect(panel, &area);
      auto brush = reinterpret_cast<HBRUSH>(GetWindowLongPtrW(panel, GWLP_USERDATA));
      FillRect(reinterpret_cast<HDC>(wParam), &area, brush);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(panel, &paint);
      RECT area;
      GetClientRect(panel, &area);
      DrawEdge(dc, &area, BDR_RAISEDINNER, BF_RECT);
      EndPaint(panel, &paint);
      return 0;
    }
    // The panel owns its brush; falling through to DefWindowProcW completes destruction.
    case WM_NCDESTROY:
      DeleteObject(reinterpret_cast<HGDIOBJ>(GetWindowLongPtrW(panel, GWLP_USERDATA)));
      break;
    default:
      break;
  }
  return DefWindowProcW(panel, message, wParam, lParam);
}

// The class background is the button face, so the default erase paints the face and only the line
// is drawn here.
LRESULT CALLBACK BevelProc(HWND bevel, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(bevel, &paint);
    RECT area;
    GetClientRect(bevel, &area);
    // Lowered: a shadow line with a highlight line under it.
    DrawEdge(dc, &area, EDGE_ETCHED, BF_TOP);
    EndPaint(bevel, &paint);
    return 0;
  }
  return DefWindowProcW(bevel, message, wParam, lParam);
}

// What a speed button remembers between messages.
struct SpeedButtonState {
  // Set through WM_SETFONT and not owned here; null means DEFAULT_GUI_FONT when painting.
  HFONT font = nullptr;
  bool pressed = false;  // the mouse went down on it and is held
  bool inside = false;   // while pressed: the pointer is over it
};

// Valid only between WM_NCCREATE and WM_NCDESTROY, which is when the pointer is set.
SpeedButtonState& StateOf(HWND button) {
  return *reinterpret_cast<SpeedButtonState*>(GetWindowLongPtrW(button, GWLP_USERDATA));
}

void PaintSpeedButton(HWND button, HDC dc, const SpeedButtonState& state) {
  RECT area;
  GetClientRect(button, &area);
  // Raised at rest, enabled or not; sunken while held down with the pointer
  // over it. The frame fills the face inside it too.
  const bool down = state.pressed && state.inside;
  // DFCS_ADJUSTRECT shrinks only the copy; area stays the full client rectangle for centring.
  RECT frame = area;
  DrawFrameControl(dc, &frame, DFC_BUTTON,
                   DFCS_BUTTONPUSH | DFCS_ADJUSTRECT | (down ? DFCS_PUSHED : 0));

  // A longer caption is cut to 63 characters by GetWindowTextW.
  wchar_t caption[64] = {};
  GetWindowTextW(button, caption, static_cast<int>(std::size(caption)));
  HGDIOBJ oldFont = SelectObject(dc, state.font ? state.font : GetStockObject(DEFAULT_GUI_FONT));
  SIZE text{};
  const int length = lstrlenW(caption);
  GetTextExtentPoint32W(dc, caption, length, &text);

  // Glyph and caption side by side, centred together.
  const int shift = down ? 1 : 0;
  // Example: client width 120, a glyph 16 wide and text 60 wide give contentWidth 80, left 20, and
  // the caption starting at 40.
  const int contentWidth = form::kGlyphSize.width + kGlyphSpacing + text.cx;
  const int left = (area.right - contentWidth) / 2 + shift;
  const int glyphTop = (area.bottom - form::kGlyphSize.height) / 2 + shift;
  DrawBackupGlyph(dc, left, glyphTop);

  const int textLeft = left + form::kGlyphSize.width + kGlyphSpacing;
  const int textTop = (area.bottom - text.cy) / 2 + shift;
  SetBkMode(dc, TRANSPARENT);
  if (IsWindowEnabled(button)) {
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    TextOutW(dc, textLeft, textTop, caption, length);
  } else {
    // DST_TEXT takes the string itself in the LPARAM; DSS_DISABLED draws it embossed and grey.
    DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(caption), length, textLeft, textTop,
               text.cx, text.cy, DST_TEXT | DSS_DISABLED);
  }
  SelectObject(dc, oldFont);
}

LRESULT CALLBACK SpeedButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Allocated before any handled message can reach StateOf; breaking to DefWindowProcW lets
    // creation go on.
    case WM_NCCREATE:
      SetWindowLongPtrW(button, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new SpeedButtonState));
      break;
    case WM_NCDESTROY:
      // Clearing the slot keeps the freed state from being reached through the handle.
      delete &StateOf(button);
      SetWindowLongPtrW(button, GWLP_USERDATA, 0);
      break;
    case WM_SETFONT:
      StateOf(button).font = reinterpret_cast<HFONT>(wParam);
      // The low word is the redraw flag; Control::SetFont passes FALSE, so no repaint happens
      // there.
      if (LOWORD(lParam)) InvalidateRect(button, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(StateOf(button).font);
    case WM_SETTEXT:
    case WM_ENABLE: {
      // The default procedure stores the new text or enabled state first, so the repaint shows it.
      const LRESULT result = DefWindowProcW(button, message, wParam, lParam);
      InvalidateRect(button, nullptr, TRUE);
      return result;
    }
    case WM_ERASEBKGND:
      return 1;  // painted whole in WM_PAINT
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(button, &paint);
      PaintSpeedButton(button, dc, StateOf(button));
      EndPaint(button, &paint);
      return 0;
    }
    case WM_MOUSEMOVE: {
      // Held down, it rises while the pointer is off it and sinks again
      // when it comes back; letting go off it is no click.
      SpeedButtonState& state = StateOf(button);
      // Only while the button is held; hovering alone changes nothing.
      if (!state.pressed) return 0;
      RECT area;
      GetClientRect(button, &area);
      const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      const bool inside = PtInRect(&area, at) != FALSE;
      if (inside != state.inside) {
        state.inside = inside;
        InvalidateRect(button, nullptr, TRUE);
      }
      return 0;
    }
    // With CS_DBLCLKS the second of two quick clicks arrives as a double click, so it is treated
    // as a press too and still counts as a click.
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // Deliberately no SetFocus: the keyboard stays where the user left it.
      StateOf(button).pressed = true;
      StateOf(button).inside = true;
      // Capture keeps WM_MOUSEMOVE and WM_LBUTTONUP coming after the pointer leaves the button.
      SetCapture(button);
      InvalidateRect(button, nullptr, TRUE);
      return 0;
    case WM_LBUTTONUP: {
      SpeedButtonState& state = StateOf(button);
      // Computed before ReleaseCapture, which sends WM_CAPTURECHANGED and clears pressed.
      const bool click = state.pressed && state.inside;
      if (GetCapture() == button) ReleaseCapture();
      state.pressed = false;
      InvalidateRect(button, nullptr, TRUE);
      // Notified last, so the handler, which may run for long, finds the button already drawn up
      // and capture released.
      if (click) NotifyClicked(button);
      return 0;
    }
    // Losing capture to another window ends the press without a click.
    case WM_CAPTURECHANGED:
      StateOf(button).pressed = false;
      InvalidateRect(button, nullptr, TRUE);
      return 0;
    case BM_CLICK:
      // A disabled button ignores BM_CLICK; it gets no mouse input either.
      if (IsWindowEnabled(button)) NotifyClicked(button);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(button, message, wParam, lParam);
}

}  // namespace

COLORREF ToColorRef(const form::Colour& colour) {
  return RGB(colour.red, colour.green, colour.blue);
}

HFONT CreateFormFont(const form::Font& font) {
  // A negative height asks for the character height, as the form gives it.
  return CreateFontW(-font.PixelHeight(), 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                     FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, Widen(font.face).c_str());
}

std::string Control::Text() const {
  const int length = GetWindowTextLengthW(handle_);
  // The extra character holds the terminator; the copied count trims any slack, and an empty text
  // yields an empty string.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(handle_, text.data(), length + 1);
  text.resize(static_cast<size_t>(copied));
  return Narrow(text);
}

void Control::SetText(std::string_view text) {
  SetWindowTextW(handle_, Widen(text).c_str());
}

RECT Control::Bounds() const {
  RECT bounds;
  GetWindowRect(handle_, &bounds);
  // Maps the two corners, stored as a pair of POINTs, from screen into the parent's client
  // coordinates.
  MapWindowPoints(HWND_DESKTOP, GetParent(handle_), reinterpret_cast<POINT*>(&bounds), 2);
  return bounds;
}

void Control::MoveTo(int left, int top) {
  // SWP_NOSIZE makes the zero size be ignored.
  SetWindowPos(handle_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Control::Resize(int width, int height) {
  // SWP_NOMOVE makes the zero position be ignored.
  SetWindowPos(handle_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND CreateChild(const wchar_t* windowClass, std::string_view text, DWORD style, DWORD exStyle,
                 const form::Rect& bounds, HWND parent, int id) {
  // For a child window the HMENU argument carries the control id, which GetDlgCtrlID later
  // returns.
  return CreateWindowExW(exStyle, windowClass, Widen(text).c_str(), WS_CHILD | WS_VISIBLE | style,
                         bounds.left, bounds.top, bounds.width, bounds.height, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ModuleInstance(),
                         nullptr);
}

Label::Label(HWND parent, int id, std::string_view caption, const form::Rect& bounds,
             DWORD alignment)
    : Control(CreateChild(L"STATIC", caption, alignment | SS_NOPREFIX, 0, bounds, parent, id)) {}

void Label::WidenToShowEveryLetter() {
  const RECT bounds = Bounds();
  const int ink =
      InkWidth(reinterpret_cast<HFONT>(SendMessageW(handle_, WM_GETFONT, 0, 0)), Widen(Text()));
  if (ink <= bounds.right - bounds.left) return;
  RECT window;
  GetClientRect(GetParent(handle_), &window);
  // Example: width 100, ink 108, left 20, parent client right 300 gives min(108, 280) = 108; the
  // height stays.
  Resize(std::min(ink, static_cast<int>(window.right - bounds.left)), bounds.bottom - bounds.top);
}

int InkWidth(HFONT font, std::wstring_view text) {
  // Draws the text black on white into an off-screen 32-bit bitmap and scans each row from the
  // right for its last non-white pixel. If the bitmap cannot be made, the advance width is
  // returned.
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldFont = SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &extent);
  // Room beyond the advance for a letter that overhangs it.
  const int width = extent.cx + extent.cy;
  const int height = extent.cy;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // Top-down rows make pixel (x, y) sit at y * width + x.
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  int right = extent.cx;
  if (bitmap != nullptr && width > 0 && height > 0) {
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    PatBlt(dc, 0, 0, width, height, WHITENESS);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, 0, 0, text.data(), static_cast<int>(text.size()));
    // Drawing must be finished before the bits are read directly.
    GdiFlush();
    const auto* pixels = static_cast<const DWORD*>(bits);
    // Starts from nothing: a text that leaves no ink yields 0.
    right = 0;
    for (int y = 0; y < height; ++y) {
      // Each row looks only beyond the furthest ink found so far; the top byte of a pixel is
      // masked off.
      for (int x = width - 1; x >= right; --x) {
        if ((pixels[y * width + x] & 0xFFFFFF) != 0xFFFFFF) {
          right = x + 1;
          break;
        }
      }
    }
    SelectObject(dc, oldBitmap);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  SelectObject(dc, oldFont);
  DeleteDC(dc);
  return right;
}

Bevel::Bevel(HWND parent, int id, const form::Rect& bounds)
    : Control(CreateChild(ClassName(), "", 0, 0, bounds, parent, id)) {}

void Bevel::Register(HINSTANCE instance) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  // Any resize repaints the whole bevel, so the line always spans its width.
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = BevelProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  windowClass.lpszClassName = ClassName();
  RegisterClassExW(&windowClass);
}

CheckBox::CheckBox(HWND parent, int id, std::string_view caption, const form::Rect& bounds)
    : Control(CreateChild(L"BUTTON", caption, BS_CHECKBOX | WS_TABSTOP, 0, bounds, parent, id)) {}

bool CheckBox::Checked() const {
  return SendMessageW(handle_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CheckBox::SetChecked(bool checked) {
  SendMessageW(handle_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

Memo::Memo(HWND parent, int id, const form::Rect& bounds)
    : Control(CreateChild(L"EDIT", "", ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_TABSTOP,
                          WS_EX_CLIENTEDGE, bounds, parent, id)) {}

void Memo::Clear() {
  // WM_SETTEXT would not report the change of a multi-line edit; replacing
  // the whole selection does, as typing would.
  SendMessageW(handle_, EM_SETSEL, 0, -1);
  SendMessageW(handle_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
}

Panel::Panel(HWND parent, int id, const form::Rect& bounds, const form::Colour& colour)
    : Control(CreateChild(ClassName(), "", WS_CLIPSIBLINGS | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT,
                          bounds, parent, id)) {
  SetWindowLongPtrW(handle_, GWLP_USERDATA,
                    reinterpret_cast<LONG_PTR>(CreateSolidBrush(ToColorRef(colour))));
  // The brush is stored only after the window exists; invalidating with erase makes the first
  // erase use it.
  InvalidateRect(handle_, nullptr, TRUE);
}

void Panel::Register(HINSTANCE instance) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  // A new size moves the edge: the whole panel is repainted, or the old
  // edge would stay as a line across it and the new one never be drawn.
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = PanelProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // No background brush: PanelProc's WM_ERASEBKGND does the fill.
  windowClass.lpszClassName = ClassName();
  RegisterClassExW(&windowClass);
}

SpeedButton::SpeedButton(HWND parent, int id, std::string_view caption, const form::Rect& bounds)
    : Control(CreateChild(ClassName(), caption, 0, 0, bounds, parent, id)) {}

void SpeedButton::Register(HINSTANCE instance) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  // CS_DBLCLKS is what produces the WM_LBUTTONDBLCLK handled as a second press.
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = SpeedButtonProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = ClassName();
  RegisterClassExW(&windowClass);
}

StatusBar::StatusBar(HWND parent, int id, int height)
    : Control(CreateWindowExW(
          0, STATUSCLASSNAMEW, L"",
          WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP | CCS_NORESIZE | CCS_NOPARENTALIGN, 0, 0, 0, 0,
          parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ModuleInstance(), nullptr)),
      height_(height) {
  Dock();
}

void StatusBar::Dock() {
  RECT parent;
  GetClientRect(GetParent(handle_), &parent);
  // Example: a 400 by 300 client with height 20 puts the bar at (0, 280), 400 by 20.
  SetWindowPos(handle_, nullptr, 0, parent.bottom - height_, parent.right, height_,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace quillo::app::win32
