// Whether the desktop composes windows: by the platform's name, and under X11
// by a compositing manager's selection, on an X server of the test's own
// (Xvfb runs none) before and after a client claims it as a compositor does.
#include "util/platform/Compositing.h"

#include "VirtualDisplay.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// An X client that claims the screen's compositing manager selection, as a
// compositing manager does while it runs; it lets go when it disconnects.
class CompositorStandIn
{
public:
    explicit CompositorStandIn(const QByteArray& display)
    {
        int screenNumber = 0;
        m_connection = xcb_connect(display.constData(), &screenNumber);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            m_connection,
            xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
        if (!atom)
            return;
        xcb_set_selection_owner(m_connection, window, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        // A round trip: the claim is in force once this returns.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        m_claimed = true;
    }
    ~CompositorStandIn() { xcb_disconnect(m_connection); }
    CompositorStandIn(const CompositorStandIn&) = delete;
    CompositorStandIn& operator=(const CompositorStandIn&) = delete;

    bool claimed() const { return m_claimed; }

private:
    xcb_connection_t* m_connection = nullptr;
    bool m_claimed = false;
};

TEST(Compositing, WaylandAlwaysComposesAndWindowlessPlatformsNever)
{
    const struct
    {
        const char* platform;
        bool composes;
    } cases[] = {
        {"wayland", true}, {"wayland-egl", true}, {"offscreen", false}, {"minimal", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        EXPECT_EQ(platform::isCompositing(QString::fromLatin1(c.platform), ":0"), c.composes);
    }
}

TEST(Compositing, UnderX11OnlyWhileACompositingManagerOwnsTheScreen)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    kivo::test::VirtualDisplay xvfb;
    const QByteArray display = xvfb.start().toLatin1();
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
    const QString xcb = QStringLiteral("xcb");
    // Held open to the end: when its last client goes, the X server resets,
    // and a client connecting meanwhile is refused.
    xcb_connection_t* keeper = xcb_connect(display.constData(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(keeper), 0);

    EXPECT_FALSE(platform::isCompositing(xcb, display)) << "Xvfb runs no compositor";
    {
        CompositorStandIn compositor(display);
        ASSERT_TRUE(compositor.claimed());
        EXPECT_TRUE(platform::isCompositing(xcb, display));
    }
    // Asked anew: the compositor has gone.
    EXPECT_FALSE(platform::isCompositing(xcb, display));
    xcb_disconnect(keeper);
    xvfb.stop();
    EXPECT_FALSE(platform::isCompositing(xcb, display)) << "a display that cannot be reached";
}

} // namespace
