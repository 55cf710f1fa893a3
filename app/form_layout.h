#pragma once

// The form of the program's window and of the wait notice: every position,
// size, colour, typeface and caption, in one place. The Qt window (Linux)
// and the Win32 window (Windows) both build themselves from these figures,
// so the two can never drift apart. No window system is named here.
//
// Positions and sizes are pixels at 96 dots per inch; a child's position is
// relative to the control that holds it. Texts are UTF-8.

#include <string_view>

namespace quillo::app::form {

struct Point {
  int left;
  int top;
};

struct Size {
  int width;
  int height;
};

struct Rect {
  int left;
  int top;
  int width;
  int height;
};

struct Colour {
  int red;
  int green;
  int blue;
};

// A typeface at a size in points; at 96 dots per inch a size of `points` is
// a character height of `PixelHeight()` pixels (8 pt is 11 pixels).
struct Font {
  std::string_view face;
  int points;
  bool bold;
  constexpr int PixelHeight() const { return (points * 96 + 36) / 72; }
};

inline constexpr Colour kRed{255, 0, 0};

// The program's name on the taskbar and the title of its error boxes.
inline constexpr std::string_view kApplicationTitle = "Backup Quillo";
// The titles of the run's two message dialogs.
inline constexpr std::string_view kErrorDialogTitle = "Error";
inline constexpr std::string_view kInformationDialogTitle = "Information";

// The main window, BackupForm1.
inline constexpr std::string_view kFormCaption = "Backup";
inline constexpr Point kFormPosition{194, 102};
// The window's outer width; its height is the layout's.
inline constexpr int kFormWidth = 345;
inline constexpr Font kFormFont{"Tahoma", 8, false};

// The two layouts: what changes when the comment for support is shown.
struct Layout {
  int windowHeight;
  int panelHeight;
  int buttonTop;
};
inline constexpr Layout kCollapsed{140, 40, 24};
inline constexpr Layout kExpanded{215, 110, 85};

// Bevel1: one etched line along the top of the client area.
inline constexpr Rect kBevel1{0, 0, 337, 5};

// Label1: the notice that the backup is a ZIP archive.
inline constexpr Rect kLabel1{63, 8, 201, 13};
inline constexpr std::string_view kLabel1Caption = "O Backup será feito em formato ZIP";
inline constexpr Font kLabel1Font{"Tahoma", 8, true};
inline constexpr Colour kLabel1Colour = kRed;

// Panel1: the grey panel around the support choice; its height is the
// layout's.
inline constexpr Point kPanel1Position{7, 27};
inline constexpr int kPanel1Width = 200;
inline constexpr Colour kPanel1Colour{160, 160, 164};

// Inside Panel1.
inline constexpr Rect kCheckBox1{7, 15, 185, 17};
inline constexpr std::string_view kCheckBox1Caption = "Enviar Backup para Sup. Técnico";
inline constexpr Rect kLabel2{7, 40, 185, 13};
inline constexpr std::string_view kLabel2Caption = "Comentário";
inline constexpr Rect kMemo1{7, 54, 185, 50};

// SpeedButton1: its top is the layout's.
inline constexpr int kSpeedButton1Left = 214;
inline constexpr Size kSpeedButton1Size{110, 50};
inline constexpr std::string_view kSpeedButton1Caption = "Fazer Backup";
inline constexpr Size kGlyphSize{32, 32};
// The glyph's bottom-left colour, drawn transparent.
inline constexpr Colour kGlyphTransparent{192, 192, 192};

// StatusBar1, docked to the bottom edge.
inline constexpr int kStatusBar1Height = 19;

// MainMenu1: one menu with one item, which Esc also chooses.
inline constexpr std::string_view kArquivo1Caption = "&Arquivo";
inline constexpr std::string_view kSair1Caption = "&Sair";
inline constexpr int kSair1ShortcutKey = 27;  // Esc, no modifier

// The wait notice, MensagemEsperaForm1: centred on the screen when shown.
inline constexpr std::string_view kWaitCaption = "Mensagem em Espera";
inline constexpr Size kWaitClientSize{392, 48};
inline constexpr Colour kWaitBackground{166, 202, 240};
inline constexpr Font kWaitFont{"MS Sans Serif", 8, false};
inline constexpr Rect kWaitLabel1{8, 11, 377, 23};
inline constexpr std::string_view kWaitLabel1Caption = "Aguarde, realizando o processamento...";
inline constexpr Font kWaitLabel1Font{"Tahoma", 14, true};
inline constexpr Colour kWaitLabel1Colour = kRed;

static_assert(kFormFont.PixelHeight() == 11, "8 pt is 11 pixels at 96 dots per inch");
static_assert(kWaitLabel1Font.PixelHeight() == 19, "14 pt is 19 pixels at 96 dots per inch");

}  // namespace quillo::app::form
