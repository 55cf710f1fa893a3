// The Win32 window as the form draws it: every control's place and size in
// both layouts, the pixels of the panel after each change of layout, and the
// speed button's border at rest and pressed. The pixels are read back from
// what the window painted, so a region it forgot to repaint shows.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "app/form_layout.h"
#include "app/win32/backup_window.h"
#include "tests/win32/window_test_support.h"

namespace quillo::app::form {

bool operator==(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

std::ostream& operator<<(std::ostream& out, const Rect& rect) {
  return out << rect.left << ", " << rect.top << ", " << rect.width << " x " << rect.height;
}

}  // namespace quillo::app::form

namespace quillo::test {

namespace {

namespace form = app::form;
using app::win32::TBackupForm1;

struct NamedLayout {
  const char* name;
  form::Layout layout;
};

const NamedLayout kLayouts[] = {{"collapsed", form::kCollapsed}, {"expanded", form::kExpanded}};

void Click(const app::win32::Control& control) {
  SendMessageW(control.Handle(), BM_CLICK, 0, 0);
}

void ShowLayout(TBackupForm1& form, const form::Layout& layout) {
  const bool expanded = layout.panelHeight == form::kExpanded.panelHeight;
  if (form.CheckBox1().Checked() != expanded) Click(form.CheckBox1());
}

// The right end of the ink of a label's caption in its own font: the first
// column, counted from the text's start, that no letter touches any more.
int InkRight(HWND label) {
  const std::wstring caption = [&] {
    wchar_t text[256] = {};
    GetWindowTextW(label, text, 256);
    return std::wstring(text);
  }();
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  constexpr int kWidth = 800;
  constexpr int kHeight = 40;
  HBITMAP bitmap = CreateCompatibleBitmap(screen, kWidth, kHeight);
  HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
  HGDIOBJ oldFont =
      SelectObject(memory, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
  RECT all{0, 0, kWidth, kHeight};
  FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SetTextColor(memory, RGB(0, 0, 0));
  SetBkMode(memory, TRANSPARENT);
  TextOutW(memory, 0, 0, caption.c_str(), static_cast<int>(caption.size()));
  int right = 0;
  for (int x = 0; x < kWidth; ++x) {
    for (int y = 0; y < kHeight; ++y) {
      if (GetPixel(memory, x, y) != RGB(255, 255, 255)) right = x + 1;
    }
  }
  SelectObject(memory, oldFont);
  SelectObject(memory, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return right;
}

// A label keeps the form's place and size; only where the face in use is
// wider than the one the form was drawn with, so that the form's width would
// cut a letter, it is widened, and no further than the letters reach.
void ExpectLabelAsTheForm(HWND label, const form::Rect& wanted) {
  const form::Rect seen = RectOf(label);
  EXPECT_EQ(seen.left, wanted.left);
  EXPECT_EQ(seen.top, wanted.top);
  EXPECT_EQ(seen.height, wanted.height);
  const int ink = InkRight(label);
  if (ink <= wanted.width) {
    EXPECT_EQ(seen.width, wanted.width) << "the caption fits the form's width (" << ink << ")";
  } else {
    EXPECT_GE(seen.width, ink) << "a letter is cut";
    EXPECT_LE(seen.width, ink + 1) << "wider than its letters";
  }
  RECT parent;
  GetClientRect(GetParent(label), &parent);
  EXPECT_LE(seen.left + seen.width, parent.right) << "runs past its window";
}

int Brightness(COLORREF colour) {
  return GetRValue(colour) + GetGValue(colour) + GetBValue(colour);
}

class drawing_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TBackupForm1::RegisterClasses(GetModuleHandleW(nullptr)); }
  void TearDown() override { TakeQuitMessage(); }

  TempFolder root_;
};

}  // namespace

TEST_F(drawing_test, every_control_sits_where_the_form_puts_it_in_both_layouts) {
  RecordedForm form(PathsUnder(root_.Path()), UnreachableTransmission());
  form.StartAndRestore();
  for (const NamedLayout& named : kLayouts) {
    SCOPED_TRACE(named.name);
    ShowLayout(form, named.layout);
    const form::Layout& layout = named.layout;

    RECT window;
    GetWindowRect(form.Handle(), &window);
    EXPECT_EQ(window.right - window.left, form::kFormWidth);
    EXPECT_EQ(window.bottom - window.top, layout.windowHeight);
    RECT client;
    GetClientRect(form.Handle(), &client);
    // The bevel runs the whole client width, as on the form.
    EXPECT_EQ(client.right, form::kBevel1.width);

    const struct {
      const char* name;
      HWND control;
      form::Rect wanted;
    } controls[] = {
        {"Bevel1", form.Bevel1().Handle(), form::kBevel1},
        {"Panel1",
         form.Panel1().Handle(),
         {form::kPanel1Position.left, form::kPanel1Position.top, form::kPanel1Width,
          layout.panelHeight}},
        {"CheckBox1", form.CheckBox1().Handle(), form::kCheckBox1},
        {"Label2", form.Label2().Handle(), form::kLabel2},
        {"Memo1", form.Memo1().Handle(), form::kMemo1},
        {"SpeedButton1",
         form.SpeedButton1().Handle(),
         {form::kSpeedButton1Left, layout.buttonTop, form::kSpeedButton1Size.width,
          form::kSpeedButton1Size.height}},
        // Docked to the bottom edge across the whole width.
        {"StatusBar1",
         form.StatusBar1().Handle(),
         {0, client.bottom - form::kStatusBar1Height, client.right, form::kStatusBar1Height}},
    };
    for (const auto& control : controls) {
      EXPECT_EQ(RectOf(control.control), control.wanted) << control.name;
    }
    ExpectLabelAsTheForm(form.Label1().Handle(), form::kLabel1);
  }
}

TEST_F(drawing_test, wait_notice_label_sits_where_the_form_puts_it) {
  RecordedForm form(PathsUnder(root_.Path()), UnreachableTransmission());
  form.ShowWaitWindow();
  ASSERT_NE(form.WaitWindow(), nullptr);
  ExpectLabelAsTheForm(form.WaitWindow()->Label1(), form::kWaitLabel1);
  form.RemoveWaitWindow();
}

// Ticking and unticking, over and over: after each change the panel shows
// its raised edge all round, its grey inside with no line across it, and
// what it and the button left behind is the window's own face again.
TEST_F(drawing_test, each_change_of_layout_repaints_the_panel_and_what_it_left) {
  RecordedForm form(PathsUnder(root_.Path()), UnreachableTransmission());
  form.StartAndRestore();
  KeepOnTop(form.Handle());
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT);
  const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
  const COLORREF grey =
      RGB(form::kPanel1Colour.red, form::kPanel1Colour.green, form::kPanel1Colour.blue);

  const NamedLayout steps[] = {{"at start", form::kCollapsed},
                               {"ticked", form::kExpanded},
                               {"unticked", form::kCollapsed},
                               {"ticked again", form::kExpanded},
                               {"unticked again", form::kCollapsed}};
  for (const NamedLayout& step : steps) {
    SCOPED_TRACE(step.name);
    ShowLayout(form, step.layout);
    const Picture picture(form.Handle());
    const int left = form::kPanel1Position.left;
    const int top = form::kPanel1Position.top;
    const int width = form::kPanel1Width;
    const int height = step.layout.panelHeight;
    int wrong = 0;
    auto expect = [&](int x, int y, COLORREF wanted, const char* what) {
      if (picture.At(x, y) == wanted || ++wrong > 5) return;
      ADD_FAILURE() << what << " at " << x << ", " << y << ": colour " << std::hex
                    << picture.At(x, y) << ", not " << wanted;
    };
    // The edge: light along the top and left, dark along the bottom and
    // right (corners left out, where the two meet).
    for (int x = 1; x < width - 1; ++x) {
      expect(left + x, top, light, "panel's top edge");
      expect(left + x, top + height - 1, shadow, "panel's bottom edge");
    }
    for (int y = 1; y < height - 1; ++y) {
      expect(left, top + y, light, "panel's left edge");
      expect(left + width - 1, top + y, shadow, "panel's right edge");
    }
    // The inside, beside the controls it holds: grey from top to bottom.
    const int besideControls[] = {1, 2, 3, 4, 5, 6, 193, 194, 195, 196, 197, 198};
    for (int x : besideControls) {
      for (int y = 1; y < height - 1; ++y) expect(left + x, top + y, grey, "inside the panel");
    }
    // Below the panel, down to the status bar: the window's face.
    const int statusTop = RectOf(form.StatusBar1().Handle()).top;
    for (int y = top + height; y < statusTop; ++y) {
      for (int x = left; x < left + width; ++x) expect(x, y, face, "below the panel");
    }
    // Above and below the button: the window's face, wherever it was before.
    const form::Rect button = RectOf(form.SpeedButton1().Handle());
    const form::Rect label1 = RectOf(form.Label1().Handle());
    for (int x = button.left; x < button.left + button.width; ++x) {
      for (int y = label1.top + label1.height; y < button.top; ++y) {
        expect(x, y, face, "above the button");
      }
      for (int y = button.top + button.height; y < statusTop; ++y) {
        expect(x, y, face, "below the button");
      }
    }
    if (wrong > 0) {
      // Beside the test program, to look at.
      const std::string name = std::string("drawing-") + step.name + ".bmp";
      picture.Save(std::wstring(name.begin(), name.end()));
    }
  }
}

// The speed button's border as a classic speed button draws it: raised at
// rest, enabled or not, sunken while the mouse holds it down, and raised
// again when the pointer leaves it with the button still held.
TEST_F(drawing_test, speed_button_is_raised_at_rest_and_sunken_while_pressed) {
  RecordedForm form(PathsUnder(root_.Path()), UnreachableTransmission());
  form.Record();
  form.StartAndRestore();
  KeepOnTop(form.Handle());
  HWND button = form.SpeedButton1().Handle();

  enum class Border { kRaised, kSunken };
  const struct {
    const char* name;
    void (*act)(RecordedForm&, HWND);
    Border wanted;
  } cases[] = {
      {"enabled, at rest", [](RecordedForm&, HWND) {}, Border::kRaised},
      {"pressed",
       [](RecordedForm&, HWND b) {
         SendMessageW(b, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
       },
       Border::kSunken},
      {"held, pointer moved off",
       [](RecordedForm&, HWND b) {
         SendMessageW(b, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(200, 20));
       },
       Border::kRaised},
      {"held, pointer back on",
       [](RecordedForm&, HWND b) { SendMessageW(b, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(20, 20)); },
       Border::kSunken},
      // Let go without a click: the capture is taken away.
      {"released", [](RecordedForm&, HWND) { ReleaseCapture(); }, Border::kRaised},
      {"disabled, at rest",
       [](RecordedForm& f, HWND) { SendMessageW(f.CheckBox1().Handle(), BM_CLICK, 0, 0); },
       Border::kRaised},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    one.act(form, button);
    const Picture picture(button);
    const int w = picture.Width();
    const int h = picture.Height();
    ASSERT_EQ(w, form::kSpeedButton1Size.width);
    ASSERT_EQ(h, form::kSpeedButton1Size.height);
    // The two outer lines of each side, summed over the middle half of it.
    auto side = [&](int x0, int y0, int dx, int dy, int stepX, int stepY, int count) {
      int sum = 0;
      for (int line = 0; line < 2; ++line) {
        for (int i = 0; i < count; ++i) {
          sum += Brightness(picture.At(x0 + line * stepX + (i * dx), y0 + line * stepY + (i * dy)));
        }
      }
      return sum;
    };
    const int topLeft = side(w / 4, 0, 1, 0, 0, 1, w / 2) + side(0, h / 4, 0, 1, 1, 0, h / 2);
    const int bottomRight =
        side(w / 4, h - 1, 1, 0, 0, -1, w / 2) + side(w - 1, h / 4, 0, 1, -1, 0, h / 2);
    // A flat button has the same face colour on every side.
    if (one.wanted == Border::kRaised) {
      EXPECT_GT(topLeft, bottomRight) << "not raised";
    } else {
      EXPECT_LT(topLeft, bottomRight) << "not sunken";
    }
    // The outermost corner pixels: light top-left and dark bottom-right at
    // rest, the other way round when pressed.
    const bool raised = Brightness(picture.At(1, 1)) > Brightness(picture.At(w - 2, h - 2));
    EXPECT_EQ(raised, one.wanted == Border::kRaised);
  }
  // Nothing was clicked: no run started.
  EXPECT_TRUE(form.Events().empty()) << Described(form.Events());
}

}  // namespace quillo::test
