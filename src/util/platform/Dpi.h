#pragma once

// Display density as far as this layer can tell it, and the choice of who
// scales the program on dense screens. Without a window-system connection
// here, densities are unknown (0); the program's widgets ask Qt's screens.
namespace platform {

// The desktop's logical DPI; 0: not known to this layer.
int systemDpi();
// The primary monitor's effective DPI; 0: not known to this layer.
int monitorDpi();

// Whether Qt scales the user interface by the screen's device-pixel ratio
// (true) or draws in device pixels (false). Only possible before the
// application object exists; returns false afterwards and changes nothing.
bool setHighDpiScaling(bool enabled);

} // namespace platform
