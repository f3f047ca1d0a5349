#pragma once

#include <QIcon>

// The application icon, at every size drawn for it.
[[nodiscard]] QIcon ApplicationIcon();
// The picture of a device in the device list (32 x 32).
[[nodiscard]] QIcon DeviceIcon();
