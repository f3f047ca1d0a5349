#include "device_discovery.h"

// Windows tells every top-level window when devices come and go (WM_DEVICECHANGE), so the window
// itself asks for the list again then, and when it is activated (CNorvaneDlg::
// OnDevicesMayHaveChanged); no thread of ours watches the Bluetooth stack.
void KnownDeviceWatch::Start(Handler changed) {
    (void)changed;
}

void KnownDeviceWatch::Stop() {}
