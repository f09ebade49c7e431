#pragma once

class QWidget;

namespace WindowPlacement {

// Shows the top-level `dialog` over `owner`'s window, centred on it and kept
// above it by the window manager, without making it the window's child: a
// child takes on every style sheet of the windows above it (the login
// window's white labels, say) and goes with them. A null owner leaves the
// dialog where Qt puts it.
void placeOver(QWidget* dialog, QWidget* owner);

// The window `dialog` belongs to: its parent's window, else the window it
// was placed over; null for neither.
QWidget* ownerWindow(const QWidget* dialog);

} // namespace WindowPlacement
