#pragma once

// Whether a window can be shown: a Qt platform chosen explicitly, or a Wayland or X11 display
// that accepts connections. Qt ends the process when it cannot reach its display, so the
// program asks first and runs headless instead.
[[nodiscard]] bool DisplayAvailable();
