// The notification switches: the application switch stored in the settings,
// the system switch fixed on; and the panel whose "Ok" applies the switch.
#include "FileSizeLimit.h"
#include "TempHome.h"

#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "util/Settings.h"
#include "widget/NotificationsManager.h"
#include "widget/NotificationsPopup.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWidget>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace kivo::test {
namespace {

// Counts the settings object's writes of the switch through its observers.
class WriteCounter : public QObject
{
    Q_OBJECT
public:
    int writes = 0;
public slots:
    // Called by name through the string "onWritten" given in SetUp, so a rename has to change both
    // places.
    void onWritten() { ++writes; }
};

// Holds the settings and the write counter but builds no manager: a manager takes the stored
// switch when it is built, so a test that needs a stored value calls store() first.
class NotificationsManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings = std::make_unique<Settings>();
        settings->observeValueInGroup(group(), key(), &counter, "onWritten");
    }

    static QString group() { return QLatin1String(Settings::MainWindowGroup); }
    static QString key() { return QLatin1String(NotificationsManager::EnableDesktopNotificationsKey); }
    // Reads through a QSettings of its own. A missing key gives an invalid QVariant, which tells
    // "nothing stored" from a stored false.
    static QVariant stored() { return QSettings().value(group() + QLatin1Char('/') + key()); }
    // Goes past the Settings object, so the counter stays at 0 and later counts show the manager's
    // writes alone.
    static void store(bool enabled) { QSettings().setValue(group() + QLatin1Char('/') + key(), enabled); }

    // Declared first, so it is in place before the settings object is made and is destroyed after
    // the other members.
    TempHome home;
    std::unique_ptr<Settings> settings;
    WriteCounter counter;
};

TEST_F(NotificationsManagerTest, WithNothingStoredBothSwitchesAreOn)
{
    NotificationsManager manager;
    EXPECT_EQ(NotificationsManager::instance(), &manager);
    EXPECT_TRUE(manager.appNotificationsEnabled());
    EXPECT_TRUE(manager.systemNotificationsEnabled());
    EXPECT_FALSE(manager.systemNotificationChangeable());
    EXPECT_TRUE(manager.notificationsEnabled());
    EXPECT_EQ(counter.writes, 0);
    EXPECT_FALSE(stored().isValid());
}

// A stored "off" is taken without being written again; it is not overwritten
// by the default either.
TEST_F(NotificationsManagerTest, StoredOffStartsOff)
{
    store(false);
    NotificationsManager manager;
    EXPECT_FALSE(manager.appNotificationsEnabled());
    EXPECT_TRUE(manager.systemNotificationsEnabled());
    EXPECT_FALSE(manager.notificationsEnabled());
    EXPECT_EQ(counter.writes, 0);
    EXPECT_EQ(stored(), QVariant(false));
}

TEST_F(NotificationsManagerTest, AChangeIsStoredAndAnnouncedOnceAndTheSameValueDoesNothing)
{
    NotificationsManager manager;
    QSignalSpy app(&manager, &NotificationsManager::appNotificationsEnabledChanged);

    // On is the default already. The setter returns true for an unchanged value too, so the result
    // says that the choice holds, not that something was written.
    EXPECT_TRUE(manager.setAppNotificationsEnabled(true));
    EXPECT_EQ(app.count(), 0);
    EXPECT_EQ(counter.writes, 0);
    EXPECT_FALSE(stored().isValid());

    EXPECT_TRUE(manager.setAppNotificationsEnabled(false));
    ASSERT_EQ(app.count(), 1);
    EXPECT_EQ(app.at(0).at(0), QVariant(false));
    EXPECT_EQ(counter.writes, 1);
    EXPECT_EQ(stored(), QVariant(false));
    EXPECT_FALSE(manager.notificationsEnabled());

    EXPECT_TRUE(manager.setAppNotificationsEnabled(false));
    EXPECT_EQ(app.count(), 1);
    EXPECT_EQ(counter.writes, 1);

    // Through the property, as the panel's page writes it.
    EXPECT_TRUE(manager.setProperty("appNotificationsEnabled", true));
    EXPECT_EQ(app.count(), 2);
    EXPECT_EQ(stored(), QVariant(true));
}

// Either switch off turns notifications off; the system switch is announced
// per change and never stored.
TEST_F(NotificationsManagerTest, SystemSwitchIsAnnouncedPerChangeAndNeverStored)
{
    NotificationsManager manager;
    QSignalSpy system(&manager, &NotificationsManager::systemNotificationsEnabledChanged);
    QSignalSpy changeable(&manager, &NotificationsManager::systemNotificationChangeableChanged);
    QSignalSpy info(&manager, &NotificationsManager::systemNotificationsInfoPopupRequested);

    manager.setSystemNotificationsEnabled(true);
    manager.setSystemNotificationChangeable(false);
    EXPECT_EQ(system.count() + changeable.count(), 0);

    // One switch off is enough: the combined value goes off while the application switch keeps its
    // own.
    manager.setSystemNotificationsEnabled(false);
    EXPECT_FALSE(manager.notificationsEnabled());
    EXPECT_TRUE(manager.appNotificationsEnabled());
    manager.setSystemNotificationChangeable(true);
    manager.setSystemNotificationChangeable(true);
    EXPECT_EQ(system.count(), 1);
    EXPECT_EQ(changeable.count(), 1);
    EXPECT_EQ(counter.writes, 0);

    manager.requestSystemNotificationsInfoPopup();
    EXPECT_EQ(info.count(), 1);
}

TEST_F(NotificationsManagerTest, TheSingletonIsTheLivingOne)
{
    {
        NotificationsManager manager;
        EXPECT_EQ(NotificationsManager::instance(), &manager);
    }
    // The pointer is null again once the manager is destroyed, so callers have to expect null when
    // none lives.
    EXPECT_EQ(NotificationsManager::instance(), nullptr);
}

// --- The panel ---------------------------------------------------------------

// The panel's switch (the property its QML sets): a change the settings
// file does not take changes nothing, is told for the main window to say,
// and the switch is announced as it stays.
TEST_F(NotificationsManagerTest, APanelChoiceTheSettingsFileDidNotTakeIsToldAndTheSwitchStays)
{
    // The note alone is 600 characters long, over the 400 passed to FileSizeLimit below, so the
    // file cannot be written whole while that limit holds.
    ASSERT_TRUE(kx::SettingsFile::setValue(QStringLiteral("Window/notes"), QString(600, QLatin1Char('n'))));
    NotificationsManager manager;
    QSignalSpy told(&manager, &NotificationsManager::choiceNotSaved);
    QSignalSpy announced(&manager, &NotificationsManager::appNotificationsEnabledChanged);
    {
        FileSizeLimit full(400);
        ASSERT_TRUE(full.isActive());
        // The true result says that the property took the call; the setter's own result is lost on
        // this path, so a failure has to be told by signal.
        EXPECT_TRUE(manager.setProperty("appNotificationsEnabled", false));
    }
    EXPECT_TRUE(manager.appNotificationsEnabled());
    ASSERT_EQ(told.count(), 1);
    EXPECT_TRUE(told.first().first().toString().contains(
        QLatin1String("The notifications switch could not be saved")))
        << told.first().first().toString().toStdString();
    ASSERT_EQ(announced.count(), 1);
    // The value sent is the old one, true. A page whose switch was already flipped needs this
    // signal to go back, though the manager's value never changed.
    EXPECT_TRUE(announced.first().first().toBool());
    EXPECT_FALSE(stored().isValid());
    EXPECT_EQ(counter.writes, 0);

    // With room on the disk the same choice is kept, and nothing is told.
    EXPECT_TRUE(manager.setProperty("appNotificationsEnabled", false));
    EXPECT_FALSE(manager.appNotificationsEnabled());
    EXPECT_TRUE(stored().isValid());
    EXPECT_FALSE(stored().toBool());
    EXPECT_EQ(told.count(), 1);
}

// Runs the real page in a shown window, with clicks sent through the widget. Building on the
// manager's fixture keeps stored() and the write counter at hand to check what a click has saved.
class NotificationsPopupTest : public NotificationsManagerTest
{
protected:
    void SetUp() override
    {
        NotificationsManagerTest::SetUp();
        // The manager is built before the popup and dropped after it, so the page has it for its
        // whole life.
        manager = std::make_unique<NotificationsManager>();
        window.resize(400, 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        popup = new NotificationsPopup(&window);
        open();
    }

    void TearDown() override
    {
        // Deleting a child removes it from its parent, so window does not delete it again later.
        // If SetUp stopped early the pointer is still null, which delete accepts.
        delete popup;
        manager.reset();
    }

    // Shows the panel, as the main window's button does, once its page is up.
    void open()
    {
        popup->show();
        // An item can exist before it has a size. click() works out the centre from the size, so
        // the wait goes on until the width is above 0.
        ASSERT_TRUE(QTest::qWaitFor([this] { return item("okButton") && item("okButton")->width() > 0; }, 10000))
            << "the page never showed its content";
    }

    QQuickItem* item(const char* name) const
    {
        QQuickItem* root = popup->quickWidget()->rootObject();
        return root ? root->findChild<QQuickItem*>(QLatin1String(name)) : nullptr;
    }

    void click(const char* name)
    {
        QQuickItem* target = item(name);
        ASSERT_TRUE(target) << name;
        // From the item's own coordinates to the scene's, which are those of the quick widget that
        // gets the click. A 40 x 20 item whose corner lies at (100, 90) in the scene is clicked at
        // (120, 100).
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(popup->quickWidget(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // Reads the page's switch, which can differ from the manager's until "Ok". The item is used
    // without a null check, so open() has to come first.
    bool switchShown() const { return item("appLvlSwitch")->property("checked").toBool(); }

    std::unique_ptr<NotificationsManager> manager;
    QWidget window;
    NotificationsPopup* popup = nullptr;
};

TEST_F(NotificationsPopupTest, PanelIsTheSmallOneWithTheApplicationRowOnly)
{
    EXPECT_EQ(popup->size(), QSize(205, 136));
    EXPECT_EQ(popup->parentWidget(), &window);
    EXPECT_FALSE(popup->isWindow());
    EXPECT_FALSE(item("systemLvlNotificationsRow")->isVisible());
    EXPECT_TRUE(item("appLvlNotificationsRow")->isVisible());
    EXPECT_TRUE(item("background")->property("source").toString().endsWith(
        QLatin1String("tooltip-white-bg-small.png")));
    EXPECT_TRUE(switchShown());
}

TEST_F(NotificationsPopupTest, OkAppliesTheFlippedSwitchAndHidesThePanel)
{
    QSignalSpy app(manager.get(), &NotificationsManager::appNotificationsEnabledChanged);
    click("appLvlSwitch");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !switchShown(); }, 5000));
    // So far the flip lives in the page; the manager has neither changed nor announced anything.
    EXPECT_EQ(app.count(), 0);
    EXPECT_TRUE(manager->appNotificationsEnabled());

    click("okButton");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !popup->isVisible(); }, 5000));
    ASSERT_EQ(app.count(), 1);
    EXPECT_EQ(app.at(0).at(0), QVariant(false));
    EXPECT_EQ(stored(), QVariant(false));

    // On again the same way.
    open();
    EXPECT_FALSE(switchShown());
    click("appLvlSwitch");
    click("okButton");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !popup->isVisible(); }, 5000));
    EXPECT_EQ(stored(), QVariant(true));
    // One announcement for each "Ok", two over both rounds.
    EXPECT_EQ(app.count(), 2);
}

// Closed by the main window's button instead, nothing changes, and the next
// opening shows the switch as it is stored.
TEST_F(NotificationsPopupTest, HidingWithoutOkChangesNothing)
{
    QSignalSpy app(manager.get(), &NotificationsManager::appNotificationsEnabledChanged);
    click("appLvlSwitch");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !switchShown(); }, 5000));
    popup->hide();
    EXPECT_EQ(app.count(), 0);
    EXPECT_TRUE(manager->appNotificationsEnabled());
    EXPECT_FALSE(stored().isValid());
    EXPECT_EQ(counter.writes, 0);

    open();
    EXPECT_TRUE(switchShown());
    // "Ok" with the switch unchanged leaves the value already held, so nothing is announced.
    click("okButton");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !popup->isVisible(); }, 5000));
    EXPECT_EQ(app.count(), 0);
    EXPECT_TRUE(manager->appNotificationsEnabled());
}

// The settings window changes the switch too: the panel follows.
TEST_F(NotificationsPopupTest, FollowsAChangeMadeElsewhere)
{
    EXPECT_TRUE(manager->setAppNotificationsEnabled(false));
    // The change is made on the manager while the panel is open; the wait gives the page up to
    // five seconds to take it over.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !switchShown(); }, 5000));
    EXPECT_TRUE(manager->setAppNotificationsEnabled(true));
    EXPECT_TRUE(QTest::qWaitFor([this] { return switchShown(); }, 5000));
}

} // namespace
} // namespace kivo::test

#include "NotificationsManagerTest.moc"
