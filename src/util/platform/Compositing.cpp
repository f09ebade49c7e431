#include "util/platform/Compositing.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace platform {

namespace {

// Whether a client owns the compositing manager's selection of the display's
// default screen; false when the display cannot be reached.
bool compositingManagerRunning(const QByteArray& displayName)
{
    int screen = 0;
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(
        xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screen), xcb_disconnect);
    if (!connection || xcb_connection_has_error(connection.get()))
        return false;
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(screen);
    const xcb_intern_atom_cookie_t atomCookie =
        xcb_intern_atom(connection.get(), 1, static_cast<uint16_t>(selection.size()), selection.constData());
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection.get(), atomCookie, nullptr);
    // Only-if-exists: no atom means no client ever claimed the selection.
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        std::free(atom);
        return false;
    }
    const xcb_get_selection_owner_cookie_t ownerCookie = xcb_get_selection_owner(connection.get(), atom->atom);
    std::free(atom);
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(connection.get(), ownerCookie, nullptr);
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}

} // namespace

bool isCompositing(const QString& platformName, const QByteArray& displayName)
{
    if (platformName.startsWith(QLatin1String("wayland")))
        return true;
    if (platformName == QLatin1String("xcb"))
        return compositingManagerRunning(displayName);
    return false;
}

} // namespace platform
