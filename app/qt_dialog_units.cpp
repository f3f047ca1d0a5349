#include "qt_dialog_units.h"

#include <QFontMetrics>
#include <QString>

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    return {AverageCharWidth(metrics.horizontalAdvance(QString::fromLatin1(DIALOG_UNIT_LETTERS))),
            metrics.height()};
}

QRect DialogRect(DialogBaseUnits units, int x, int y, int width, int height) {
    const PixelRect r = MapDialogRect(units, x, y, width, height);
    return {r.x, r.y, r.width, r.height};
}
