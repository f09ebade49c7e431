#include "widget/LinkOpener.h"

#include "EventLoopWait.h"
#include "LogCapture.h"

#include "util/platform/DefaultHandler.h"
#include "widget/PopupSheet.h"

#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QWidget>

namespace {

class ScriptedHandler : public platform::DefaultHandler
{
public:
    bool open(const QUrl& url, QString* error) override
    {
        opened << url;
        if (!opens)
            *error = reason;
        return opens;
    }
    QList<QUrl> opened;
    bool opens = true;
    QString reason;
};

PopupSheet* shownSheet(QWidget* window)
{
    for (PopupSheet* sheet : window->findChildren<PopupSheet*>())
        if (sheet->isVisible())
            return sheet;
    return nullptr;
}

// A link the desktop takes opens silently; one nothing takes is told over
// the window that asked, without the link's query or user name, and the log
// gives the reason and the link's kind but never the link, which may come
// from a message.
TEST(LinkOpenerTest, ALinkNothingOpensIsToldOverTheWindowAndLoggedWithoutIt)
{
    ScriptedHandler handler;
    LinkOpener::setHandler(&handler);
    const auto restore = qScopeGuard([] { LinkOpener::setHandler(nullptr); });
    QWidget window;
    window.resize(400, 300);
    window.show();
    auto* child = new QWidget(&window);

    const QUrl page(QStringLiteral("https://ann:pw@guidelines.example.test/sepsis?token=t0p#top"));
    EXPECT_TRUE(LinkOpener::open(child, page));
    EXPECT_EQ(handler.opened, QList<QUrl>{page});
    EXPECT_EQ(shownSheet(&window), nullptr);

    handler.opens = false;
    handler.reason = QStringLiteral("xdg-open is not installed");
    auto& log = kivo::test::LogCapture::instance();
    log.clear();
    EXPECT_FALSE(LinkOpener::open(child, page));
    PopupSheet* sheet = shownSheet(&window);
    ASSERT_TRUE(sheet) << "told over the asking widget's window";
    EXPECT_EQ(sheet->infoText(),
              QStringLiteral("The link cannot be opened:\nhttps://guidelines.example.test/sepsis\n"
                             "xdg-open is not installed."));
    EXPECT_TRUE(log.contains(QStringLiteral("Cannot open a link of scheme")));
    EXPECT_TRUE(log.contains(QStringLiteral("xdg-open is not installed")));
    EXPECT_FALSE(log.contains(QStringLiteral("guidelines.example.test")));
    sheet->done(0);
    EXPECT_TRUE(kivo::test::processEventsUntil([&] { return shownSheet(&window) == nullptr; }, 5000));

    // The quiet form tells only its caller.
    QString error;
    EXPECT_FALSE(LinkOpener::openQuietly(page, &error));
    EXPECT_EQ(error, QStringLiteral("xdg-open is not installed"));
    EXPECT_EQ(shownSheet(&window), nullptr);
}

} // namespace
