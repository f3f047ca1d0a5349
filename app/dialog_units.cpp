#include "dialog_units.h"

#include <cstdint>

namespace {

// value * numerator / denominator, rounded half away from zero.
int ScaleRounded(int value, int numerator, int denominator) {
    const std::int64_t product = std::int64_t{value} * numerator;
    const std::int64_t half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

}  // namespace

int AverageCharWidth(int widthOfAllLetters) {
    return (widthOfAllLetters / 26 + 1) / 2;
}

PixelRect MapDialogRect(DialogBaseUnits units, int x, int y, int width, int height) {
    const int left = ScaleRounded(x, units.horizontal, 4);
    const int top = ScaleRounded(y, units.vertical, 8);
    const int right = ScaleRounded(x + width, units.horizontal, 4);
    const int bottom = ScaleRounded(y + height, units.vertical, 8);
    return {left, top, right - left, bottom - top};
}
