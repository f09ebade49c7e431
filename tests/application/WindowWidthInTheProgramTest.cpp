// The main window's width on an X display of the test's own (Xvfb), where
// fonts and the style's margins are those of a desktop (offscreen's differ
// and hide the fault): signed in, with a conversation open, the window is
// narrow enough for two side by side on a 1920-pixel screen, and opening the
// conversation leaves the width the window had.

#include "ProgramRoads.h"

#include <QSettings>

#include <xcb/xcb.h>

#include <algorithm>

namespace {

using kivo::test::processEventsUntil;

// Xvfb resets when its last client leaves, dropping what it held; a
// connection of the test's own spans the application object's lifetime.
class WindowWidthInTheProgram : public kivo::test::MainRoad
{
protected:
    void beforeApplication() override
    {
        MainRoad::beforeApplication();
        if (HasFatalFailure())
            return;
        m_connection = xcb_connect(display.toLatin1().constData(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(m_connection), 0);
    }

    // The place the window had when the user last closed it, as the demo gives it too.
    void beforeLoginWindow() override
    {
        QSettings().setValue(QStringLiteral("Widgets/MainWindow/geometry"), QRect(QPoint(0, 0), given));
    }

    void TearDown() override
    {
        MainRoad::TearDown();
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    // The visible widgets under `top` whose own narrowest width is largest,
    // widest first: where a too-wide window gets its width.
    static std::string widestParts(QWidget* top, int count = 12)
    {
        QList<QWidget*> shown;
        for (QWidget* widget : top->findChildren<QWidget*>())
            if (widget->isVisibleTo(top) && !widget->isWindow())
                shown << widget;
        auto width = [](QWidget* w) { return std::max(w->minimumSizeHint().width(), w->minimumWidth()); };
        std::stable_sort(shown.begin(), shown.end(), [&](QWidget* a, QWidget* b) { return width(a) > width(b); });
        QStringList lines;
        for (QWidget* widget : shown.mid(0, count))
            lines << QStringLiteral("%1 %2 %3").arg(QLatin1String(widget->metaObject()->className()),
                                                      widget->objectName()).arg(width(widget));
        return lines.join(QStringLiteral("; ")).toStdString();
    }

    const QSize given{860, 700};
    xcb_connection_t* m_connection = nullptr;
};

// Half of a 1920-pixel screen, less a window manager's borders.
constexpr int narrowEnoughForTwo = 900;

TEST_F(WindowWidthInTheProgram, WithAConversationOpenTheWindowFitsHalfAFullHdScreenAndKeepsItsWidth)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    SignedInWindow alices;
    ASSERT_NO_FATAL_FAILURE(signInThroughTheLoginWindow(QStringLiteral("01-login-window"), &alices));
    MainWindow* window = alices.window;
    ChatWidget* chat = alices.chat;
    // The window comes up as wide as it was left.
    EXPECT_EQ(window->width(), given.width()) << widestParts(window);

    // As narrow as the window goes, as a user drags it.
    window->resize(0, window->height());
    ASSERT_TRUE(processEventsUntil([&] { return window->width() == window->minimumWidth(); }, 10000))
        << window->width() << " " << window->minimumWidth();
    const int narrowest = window->width();

    // The conversation with Bob from his row among the contacts.
    ASSERT_NO_FATAL_FAILURE(clickContactRow(alices.roster, bob.kivoId));
    auto* start = chat->form()->newConversationFrame->findChild<QPushButton*>(QStringLiteral("newConversationButton"));
    ASSERT_TRUE(start);
    ASSERT_TRUE(processEventsUntil([&] { return start->isVisible(); }, 10000));
    QTest::mouseClick(start, Qt::LeftButton);
    SpellTextEdit* composer = chat->form()->textEdit;
    ASSERT_TRUE(processEventsUntil([&] { return composer->isVisible() && composer->isEnabled(); }, 10000));
    // The layouts' pending requests, which would widen the window to their minimum.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    shoot(QStringLiteral("02-conversation-open"));

    EXPECT_EQ(window->width(), narrowest) << widestParts(chat);
    // Nothing of the conversation squeezed below what it needs.
    EXPECT_GE(chat->width(), chat->minimumSizeHint().width()) << widestParts(chat);
    EXPECT_LE(window->minimumSizeHint().width(), narrowEnoughForTwo) << widestParts(window);
    EXPECT_LE(window->frameGeometry().width(), 1920 / 2);
}

} // namespace
