/*
 * Draws a small picture into an off-screen bitmap, then copies it to the target with
 * TransparentBlt, which keys out the form's transparent colour so only the drawn shapes land on
 * the target. PaintPicture selects one black outline pen for the whole picture. It then draws two
 * folders along the bottom, a curved arrow, and two tilted sheets, in that order, so each later
 * shape covers the earlier ones. Each helper restores the previously selected GDI object before
 * deleting its own pen or brush.
 */
#include "app/win32/glyph.h"

#include <cmath>
#include <iterator>
#include <numbers>

#include "app/form_layout.h"
#include "app/win32/controls.h"

namespace quillo::app::win32 {

namespace {

// The classic 16-colour desktop palette, as in the picture the window was
// made for. None of them is the transparent silver.
constexpr COLORREF kOutline = RGB(0, 0, 0);
constexpr COLORREF kFolderFront = RGB(255, 255, 0);
constexpr COLORREF kFolderBack = RGB(128, 128, 0);
constexpr COLORREF kSheet = RGB(255, 255, 255);
constexpr COLORREF kSheetLine = RGB(0, 0, 128);
constexpr COLORREF kArrow = RGB(0, 128, 0);

// Fills with a fresh solid brush but outlines with whatever pen the caller left selected; the
// brush is deselected before deletion, since GDI will not delete a selected object.
void Polygon(HDC dc, const POINT* points, int count, COLORREF fill) {
  HBRUSH brush = CreateSolidBrush(fill);
  HGDIOBJ old = SelectObject(dc, brush);
  ::Polygon(dc, points, count);
  SelectObject(dc, old);
  DeleteObject(brush);
}

// The back spans x..x+13 and y+1..y+13; the front covers its lower half, from y+6 down to the same
// bottom edge.
void PaintFolder(HDC dc, int x, int y) {
  // Back with its tab, then the front flap slightly lower and narrower.
  const POINT back[] = {{x, y + 3},     {x, y + 13},    {x + 13, y + 13}, {x + 13, y + 3},
                        {x + 6, y + 3}, {x + 5, y + 1}, {x + 1, y + 1}};
  Polygon(dc, back, static_cast<int>(std::size(back)), kFolderBack);
  const POINT front[] = {{x, y + 13}, {x + 2, y + 6}, {x + 14, y + 6}, {x + 13, y + 13}};
  Polygon(dc, front, static_cast<int>(std::size(front)), kFolderFront);
}

// Turns the offset (dx, dy) about (cx, cy) and rounds to the nearest pixel; with y growing
// downward, a positive angle turns clockwise on screen, e.g. 90 degrees takes (4, 0) to (cx, cy +
// 4).
POINT Rotated(double cx, double cy, double dx, double dy, double degrees) {
  const double radians = degrees * std::numbers::pi / 180.0;
  const double c = std::cos(radians);
  const double s = std::sin(radians);
  return {static_cast<LONG>(std::lround(cx + dx * c - dy * s)),
          static_cast<LONG>(std::lround(cy + dx * s + dy * c))};
}

// An 8 by 10 rectangle centred on (cx, cy), tilted by degrees, with short ruled lines turned by
// the same angle.
void PaintSheet(HDC dc, double cx, double cy, double degrees) {
  const POINT sheet[] = {Rotated(cx, cy, -4, -5, degrees), Rotated(cx, cy, 4, -5, degrees),
                         Rotated(cx, cy, 4, 5, degrees), Rotated(cx, cy, -4, 5, degrees)};
  Polygon(dc, sheet, static_cast<int>(std::size(sheet)), kSheet);
  HPEN pen = CreatePen(PS_SOLID, 1, kSheetLine);
  HGDIOBJ old = SelectObject(dc, pen);
  // y takes -3, -1, 1 and 3: four lines, each 5 pixels long.
  for (int y = -3; y <= 3; y += 2) {
    const POINT from = Rotated(cx, cy, -2.5, y, degrees);
    const POINT to = Rotated(cx, cy, 2.5, y, degrees);
    MoveToEx(dc, from.x, from.y, nullptr);
    LineTo(dc, to.x, to.y);
  }
  SelectObject(dc, old);
  DeleteObject(pen);
}

void PaintArrow(HDC dc) {
  // An arc over the sheets from the left folder to the right one.
  HPEN pen = CreatePen(PS_SOLID, 2, kArrow);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  // Four points make exactly one cubic curve, from (7, 15) to (24, 13), pulled upward by the two
  // control points at y = 2.
  const POINT arc[] = {{7, 15}, {7, 2}, {24, 2}, {24, 13}};
  PolyBezier(dc, arc, static_cast<DWORD>(std::size(arc)));
  SelectObject(dc, oldPen);
  DeleteObject(pen);

  // The head gets a 1-pixel pen in its own fill colour, so it has no black edge.
  HPEN headPen = CreatePen(PS_SOLID, 1, kArrow);
  oldPen = SelectObject(dc, headPen);
  // A triangle pointing down, its tip at (24, 15), just below where the curve ends.
  const POINT head[] = {{21, 11}, {27, 11}, {24, 15}};
  Polygon(dc, head, static_cast<int>(std::size(head)), kArrow);
  SelectObject(dc, oldPen);
  DeleteObject(headPen);
}

void PaintPicture(HDC dc) {
  HPEN outline = CreatePen(PS_SOLID, 1, kOutline);
  HGDIOBJ old = SelectObject(dc, outline);
  // At y = 17 a folder's bottom edge is row 30, and the right folder's front reaches column 31,
  // inside the 32-pixel picture.
  PaintFolder(dc, 0, 17);
  PaintFolder(dc, 17, 17);
  // The arrow goes before the sheets so the sheets hide the middle of its curve.
  PaintArrow(dc);
  PaintSheet(dc, 11.5, 10.5, -15);
  PaintSheet(dc, 17.5, 8.5, 10);
  SelectObject(dc, old);
  DeleteObject(outline);
}

}  // namespace

void DrawBackupGlyph(HDC target, int left, int top) {
  const int width = form::kGlyphSize.width;
  const int height = form::kGlyphSize.height;
  HDC picture = CreateCompatibleDC(target);
  HBITMAP bitmap = CreateCompatibleBitmap(target, width, height);
  HGDIOBJ oldBitmap = SelectObject(picture, bitmap);

  const COLORREF transparent = ToColorRef(form::kGlyphTransparent);
  HBRUSH background = CreateSolidBrush(transparent);
  const RECT whole{0, 0, width, height};
  // Every pixel the picture leaves untouched keeps this colour and is dropped by the copy below.
  FillRect(picture, &whole, background);
  DeleteObject(background);
  PaintPicture(picture);

  TransparentBlt(target, left, top, width, height, picture, 0, 0, width, height, transparent);

  // The bitmap is deselected first, because a bitmap still selected into a DC cannot be deleted.
  SelectObject(picture, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(picture);
}

}  // namespace quillo::app::win32
