#pragma once

#include <QFont>
#include <QRect>

#include "dialog_units.h"

// The dialog base units of a font, as the dialog manager measures them.
[[nodiscard]] DialogBaseUnits BaseUnitsOf(const QFont& font);

// A rectangle of a dialog template, in pixels for these base units.
[[nodiscard]] QRect DialogRect(DialogBaseUnits units, int x, int y, int width, int height);
