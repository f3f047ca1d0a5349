#pragma once

#include "command_line.h"
#include "norvane_dlg.h"
#include "norvane_view.h"

// The window's logic over view, from the command line, until the window is closed: the virtual
// buggy when -simulator offers it or --connect names it, the device --connect names connected
// at once, and the log written to the file --log-file names, else to the user's state folder.
// The logic is gone, the bridge server stopped and the link released, when this returns; view
// is not.
void RunMainWindow(NorvaneView& view, const StartupOptions& options, NorvaneDlgSettings settings);
