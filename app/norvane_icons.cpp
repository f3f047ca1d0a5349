#include "norvane_icons.h"

QIcon ApplicationIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 256}) {
        icon.addFile(QStringLiteral(":/norvane/norvane-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

QIcon DeviceIcon() {
    return QIcon(QStringLiteral(":/norvane/device.png"));
}
