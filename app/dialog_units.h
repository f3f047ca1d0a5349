#pragma once

// Dialog templates give positions and sizes in dialog units, which follow the dialog's font:
// a horizontal unit is a quarter of the font's average character width, a vertical unit an
// eighth of its character height. The base units are those two measures in pixels.
struct DialogBaseUnits {
    int horizontal = 0;  // average character width
    int vertical = 0;    // character height
};

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The average character width the way the Windows dialog manager measures it: the width of the
// 52 letters A-Z and a-z, over 52, rounded.
[[nodiscard]] int AverageCharWidth(int widthOfAllLetters);

// Converts a rectangle in dialog units to pixels. Each edge is converted on its own and
// rounded, so that neighbouring controls share their edges exactly.
[[nodiscard]] PixelRect MapDialogRect(DialogBaseUnits units, int x, int y, int width, int height);

inline constexpr const char* DIALOG_UNIT_LETTERS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
