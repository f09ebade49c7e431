/*
 * Drives the settings window through its public calls and reads the result from its child widgets,
 * its timer and its frame. The first tests cover the version text, the categories and the page
 * switching that starts and stops the statistics timer. The others move or size the window against
 * the screen's available area and check where its frame ends up, running the event loop where the
 * change arrives through events. The last one needs a screen of a known size, so it starts this
 * same program again on a virtual display and judges it by its exit code.
 */
#include "ui/settings/SettingsWidget.h"

#include "duvoz/duvoz/model/KxSession.h"
#include "util/SettingsHelper.h"
#include "widget/SoundManager.h"

#include "RecordingSoundPlayer.h"
#include "TempHome.h"
#include "VirtualDisplay.h"

#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QListWidget>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace kivo::test;

// Makes a new sound manager for each test and gives it up in TearDown, when the windows, being
// locals of the test bodies, are already gone.
class SettingsWidgetTest : public TempHomeTest
{
protected:
    // The application object makes its sound manager before any window.
    void SetUp() override
    {
        SettingsHelper::setApplicationAndOrganizationNames();
        sounds = std::make_unique<SoundManager>(&player);
    }

    void TearDown() override { sounds.reset(); }

    // The rows follow the order of the window's category values, so a value such as
    // SettingsWidget::Expert serves as a row index here.
    static QListWidget* categories(SettingsWidget& window)
    {
        return window.findChild<QListWidget*>(QStringLiteral("categoryListWidget"));
    }

    // Declared before the manager that is given its address, so that it is also destroyed after
    // it.
    RecordingSoundPlayer player;
    std::unique_ptr<SoundManager> sounds;
};

TEST_F(SettingsWidgetTest, VersionLabelJoinsTheBuildNumber)
{
    // Only a lower-case " build " between the numbers turns into a dot: "2.88 build 836" gives
    // 2.88.836, while "2.88 Build 836" stays as it is. An empty version leaves just the prefix.
    const std::pair<const char*, const char*> cases[] = {
        {"2.88 build 836", "Version: 2.88.836"}, {"2.0.0 build 0", "Version: 2.0.0.0"},
        {"2.88 Build 836", "Version: 2.88 Build 836"}, {"", "Version: "}};
    for (const auto& [version, shown] : cases)
        EXPECT_EQ(SettingsWidget::versionText(QString::fromLatin1(version)), QString::fromLatin1(shown)) << version;
}

TEST_F(SettingsWidgetTest, BuildsItsEightCategoriesWithoutWritingASetting)
{
    {
        // Storing one value makes sure there is a settings file to compare. The inner scope ends
        // the QSettings object, which writes the file before it is read below.
        QSettings store;
        store.setValue(QStringLiteral("Settings/actionOnClose"), QStringLiteral("1-user"));
    }
    const QString file = QSettings().fileName();
    QFile before(file);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray content = before.readAll();

    SettingsWidget window;
    window.show();
    window.close();

    QFile after(file);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), content);

    EXPECT_EQ(window.objectName(), QStringLiteral("SettingsWidget"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("riruDODEVAR Settings"));
    // The mask holds three hints, and a single one of them left on would make the result non-zero.
    EXPECT_FALSE(window.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                                         Qt::WindowContextHelpButtonHint));
    QListWidget* list = categories(window);
    ASSERT_TRUE(list);
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    EXPECT_EQ(texts, (QStringList{"My Profile", "General", "Security", "Support", "Sounds", "Notifications",
                                  "Escalated Call", "Expert"}));
    EXPECT_EQ(window.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->count(), 8);
    EXPECT_EQ(window.currentPage(), SettingsWidget::MyProfile);
}

TEST_F(SettingsWidgetTest, ExpertWithItsDashboardIsShownAndReachableOnlyInTesterMode)
{
    for (bool tester : {false, true}) {
        kx::Session::instance()->setIsTesterMode(tester);
        // The mode is set before the window is built, and each mode gets a window of its own.
        SettingsWidget window;
        EXPECT_EQ(categories(window)->item(SettingsWidget::Expert)->isHidden(), !tester) << tester;
        // Asking for the hidden category is refused: outside tester mode the window stays on My
        // Profile. The dashboard exists in both modes, so code that uses it need not ask for the
        // mode.
        window.setCurrentCategory(SettingsWidget::Expert);
        EXPECT_EQ(window.currentPage(), tester ? SettingsWidget::Expert : SettingsWidget::MyProfile) << tester;
        ASSERT_TRUE(window.debugDashboard());
        EXPECT_EQ(window.debugDashboard()->parentWidget(), window.findChild<QWidget*>(QStringLiteral("expertPage")));
    }
    kx::Session::instance()->setIsTesterMode(false);
}

TEST_F(SettingsWidgetTest, StatisticsTimerRunsOnlyWhileSupportShows)
{
    SettingsWidget window;
    window.show();
    const QTimer* timer = window.networkStatsTimer();
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->interval(), SettingsWidget::networkStatsIntervalMs);
    EXPECT_FALSE(timer->isActive());

    // The steps enter Support from other pages and also after -1, the row a list reports when
    // nothing is current. They end on Support because the closing and showing below depend on it.
    const std::pair<int, bool> steps[] = {{SettingsWidget::Support, true},  {SettingsWidget::Sounds, false},
                                          {SettingsWidget::Support, true},  {SettingsWidget::General, false},
                                          {-1, false},                      {SettingsWidget::Support, true}};
    for (const auto& [row, running] : steps) {
        window.onCategoryListCurrentRowChanged(row);
        EXPECT_EQ(timer->isActive(), running) << row;
    }
    EXPECT_EQ(window.currentPage(), SettingsWidget::Support);
    window.close(); // hidden on Support: nothing to refresh
    EXPECT_FALSE(timer->isActive());
    // Showing the window again on Support restarts the timer without any change of category.
    window.show();
    EXPECT_TRUE(timer->isActive());
}

TEST_F(SettingsWidgetTest, ATallWindowShrinksToTheAvailableAreaBelowItsTop)
{
    SettingsWidget window;
    window.show();
    const QRect available = window.screen()->availableGeometry();
    // Starting 80 pixels below the top, a window nearly as tall as the area hangs over its bottom,
    // so shrinking alone may not be enough and it may have to move up.
    window.move(available.left() + 20, available.top() + 80);
    window.adjustHeightToFitScreen();
    const QRect frame = window.frameGeometry();
    EXPECT_GE(frame.top(), available.top());
    EXPECT_LE(frame.bottom(), available.bottom());
    // 693 pixels is the window's full height. On a lower screen it must use all there is: with 600
    // available the frame is exactly 600 high, which together with the two checks above puts its
    // top at the area's top.
    if (available.height() < 693) {
        EXPECT_EQ(frame.height(), available.height());
    }
    EXPECT_EQ(frame.left(), available.left() + 20);
}

// Placed before it shows, all of it on the available area, centred over
// the main window as far as the screen allows.
TEST_F(SettingsWidgetTest, ItIsPlacedAllOnTheScreenOverItsOwner)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case
    {
        const char* what;
        QRect owner; // empty: none
    };
    // QRect's bottom right is the last pixel inside, so 299 and 99 back from it a 300 by 100 owner
    // ends exactly in the corner. The corner cases matter because a window centred on such an
    // owner would hang off the screen.
    const Case cases[] = {
        {"no owner", QRect()},
        {"owner in the middle", QRect(available.center() - QPoint(200, 150), QSize(400, 300))},
        {"owner at the bottom right", QRect(available.bottomRight() - QPoint(299, 99), QSize(300, 100))},
        {"owner at the top left", QRect(available.topLeft(), QSize(200, 100))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<QWidget> owner;
        if (!c.owner.isEmpty()) {
            owner = std::make_unique<QWidget>();
            owner->setGeometry(c.owner);
            owner->show();
            // The owner must be on the screen before the window is placed, since its frame is the
            // measure for the centre.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(owner.get()));
        }
        SettingsWidget window;
        window.placeOver(owner.get());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        const QRect frame = window.frameGeometry();
        EXPECT_TRUE(available.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                               << frame.height();
        const QPoint centre = owner ? owner->frameGeometry().center() : available.center();
        // Centring is checked only if the window touches neither side. Over the 200-pixel owner at
        // the top left, a wider window is pushed against the left edge and cannot be centred.
        if (frame.width() < available.width() && frame.left() > available.left() &&
            frame.right() < available.right())
            EXPECT_LE(std::abs(frame.center().x() - centre.x()), 4); // the style may widen it a little on showing
    }
}

// Shown where its bottom hangs below the screen (as a window manager may put
// it), it comes back on the screen by itself.
TEST_F(SettingsWidgetTest, ShownBelowTheScreensBottomItMovesBackOnIt)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    SettingsWidget window;
    // At no more than half the screen's height the window is sure to fit, so only its position is
    // wrong.
    window.resize(window.width(), std::min(window.height(), available.height() / 2));
    // Leaves about a third of the window on the screen. With the area's bottom at 799 and a height
    // of 300, the top is at 699 and the bottom at 998.
    window.move(available.left() + 20, available.bottom() - window.height() / 3);
    window.show();
    QDeadlineTimer deadline(5000);
    // Nothing here asks for the correction, which comes while events run, so the loop gives it up
    // to five seconds.
    while (!deadline.hasExpired() && window.frameGeometry().bottom() > available.bottom())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_LE(window.frameGeometry().bottom(), available.bottom());
    EXPECT_GE(window.frameGeometry().top(), available.top());
}

// On a real X server of 1024 by 600 pixels (Xvfb) the 693-pixel window
// shrinks to the screen and stays below its top. The test runs itself again
// as a child on that display, since the platform is chosen at start.
TEST(SettingsWidgetOnXvfb, FitsA1024By600Screen)
{
    // The variable tells the two runs apart: the child, which has it set, does the checks and
    // returns, and the parent goes on to start the display.
    if (qEnvironmentVariableIsSet("KIVO_SETTINGS_ON_XVFB")) {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_EQ(available.height(), 600);
        SettingsWidget window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
        // From 120 down, 693 pixels would reach to 813 on a screen of 600, so the window must both
        // shrink and move up.
        window.move(40, 120);
        QCoreApplication::processEvents();
        window.adjustHeightToFitScreen();
        // An X server answers a change of geometry through events, so the frame may still have its
        // old height right after the call.
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && window.frameGeometry().height() > available.height())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const QRect frame = window.frameGeometry();
        EXPECT_LE(frame.height(), available.height());
        EXPECT_GE(frame.top(), available.top());
        EXPECT_LE(frame.bottom(), available.bottom());
        return;
    }
    // Declared before the child process, so the display is still there for as long as the child
    // object lives.
    VirtualDisplay xvfb;
    const QString display = xvfb.start(20000, "1024x600x24");
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without this the child would take the parent's path and start a child in its turn.
    environment.insert(QStringLiteral("KIVO_SETTINGS_ON_XVFB"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    // A shard's share would leave the one test named here out.
    environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    child.setProcessEnvironment(environment);
    // Error output joins the normal output, so the message below shows all that a failing child
    // printed.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter must follow any renaming of this test: one that matches nothing runs no test, and
    // googletest's exit code is then 0 too.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SettingsWidgetOnXvfb.FitsA1024By600Screen")});
    ASSERT_TRUE(child.waitForFinished(60000));
    // A crash is checked for separately, since the exit code means something only after a normal
    // exit.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}
