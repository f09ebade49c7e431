/*
 * Presses Shift through one X connection and keeps it open for the destructor's release.
 */
#include "HeldKey.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kivo::test {

HeldShift::HeldShift(const QString& display)
{
    Display* connection = XOpenDisplay(display.toLatin1().constData());
    if (!connection)
        return;
    m_display = connection;
    m_key = XKeysymToKeycode(connection, XK_Shift_L);
    XTestFakeKeyEvent(connection, m_key, True, CurrentTime);
    // Xlib buffers requests: unflushed, the press could sit unsent until the destructor.
    XFlush(connection);
}

HeldShift::~HeldShift()
{
    if (!m_display)
        return;
    auto* connection = static_cast<Display*>(m_display);
    XTestFakeKeyEvent(connection, m_key, False, CurrentTime);
    // Closing sends the buffered release first, so no flush is needed.
    XCloseDisplay(connection);
}

} // namespace kivo::test
