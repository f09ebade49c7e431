/*
 * Clicks through the shown intro page with synthetic mouse events and catches the links it opens,
 * using QDesktopServices handlers so that they land in a list instead of a browser. The expected
 * addresses are built from the page's own siteHost(), so they hold for whichever host it returns.
 * A second test covers a button that stays hidden after the page is shown but still passes its
 * click on as a signal.
 */
#include "ui/mainwindow/IntroWidget.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

namespace kivo::test {
namespace {

// Takes the addresses the page hands to the desktop's web browser.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // Must stay a slot: setUrlHandler() is given the name "open" and finds it through the
    // meta-object.
    void open(const QUrl& url) { urls << url; }
};

TEST(IntroWidgetTest, TheVideoAndLearnMoreOpenTheMakersSite)
{
    UrlRecorder recorder;
    // Handlers are process-wide, so both schemes are unset again below, while the recorder still
    // exists.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    IntroWidget intro;
    intro.resize(692, 651);
    intro.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&intro));

    auto* video = intro.findChild<QWidget*>(QStringLiteral("videoLabel"));
    auto* learnMore = intro.findChild<QWidget*>(QStringLiteral("learnMoreLabel"));
    ASSERT_TRUE(video && learnMore);
    QTest::mouseClick(video, Qt::LeftButton, {}, video->rect().center());
    QTest::mouseClick(learnMore, Qt::LeftButton, {}, learnMore->rect().center());
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

    ASSERT_EQ(recorder.urls.size(), 2);
    EXPECT_EQ(recorder.urls[0], QUrl(QStringLiteral("https://%1/watch_demo").arg(IntroWidget::siteHost())));
    EXPECT_EQ(recorder.urls[1], QUrl(QStringLiteral("https://%1/").arg(IntroWidget::siteHost())));
}

TEST(IntroWidgetTest, TheNewConversationButtonStaysHidden)
{
    IntroWidget intro;
    intro.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&intro));
    auto* button = intro.findChild<QPushButton*>(QStringLiteral("newConversationButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isVisible());
    QSignalSpy clicked(&intro, &IntroWidget::newConversationClicked);
    // click() works on a hidden button as long as it is enabled, which a synthetic mouse click
    // could not show.
    button->click();
    EXPECT_EQ(clicked.count(), 1) << "the signal follows the button, which nobody can reach";
}

} // namespace
} // namespace kivo::test

#include "IntroWidgetTest.moc"
