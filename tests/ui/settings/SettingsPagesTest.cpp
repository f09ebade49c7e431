// The settings window's Sounds, Notifications, Escalated Call and My Profile
// pages over Alice's own database, filled by a real login at the local test
// service, with the web client the window is given talking to that service.
// Sounds go to a recording player.

#include "LoginFixture.h"
#include "RecordingSoundPlayer.h"
#include "WidgetTesting.h"

#include "core/connect/RiruDodevar.h"
#include "dao/KeyValueDao.h"
#include "dao/KivoUserDao.h"
#include "models/ChatMessage.h"
#include "ui/settings/SettingsWidget.h"
#include "util/Settings.h"
#include "widget/ContactLineEdit.h"
#include "widget/ContactTextEdit.h"
#include "widget/NewMessagePopup.h"
#include "widget/NotificationsManager.h"
#include "widget/PopupSheet.h"
#include "widget/SoundManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <functional>
#include <optional>

namespace kivo::test {
namespace {

// The contact the fixture stores next to the signed-in user "u1"; the tests use it as forwarding
// target and as the user whose changes are not one's own.
const QString bobId = QStringLiteral("u2");

// Logs in, stores a contact and opens a window for each test. Tests then usually change stored
// rows, call makeWindow() to have them read, act on the widgets and wait until the service is idle
// before counting requests. The members are public because the case tables hold functions that
// reach them through a SettingsPagesTest reference, which protected access would refuse inside a
// test's derived class.
class SettingsPagesTest : public LoginTest
{
public:
    void SetUp() override
    {
        LoginTest::SetUp();
        // A fatal failure in the base SetUp leaves only that function, so it has to be asked about
        // here before building on a broken login.
        if (HasFatalFailure())
            return;
        settings = std::make_unique<Settings>();
        switches = std::make_unique<NotificationsManager>();
        // The manager gets a pointer to the fixture's player, so the player must outlive it.
        sounds = std::make_unique<SoundManager>(&player);
        // The macro is needed because a fatal failure inside logIn() would return from logIn()
        // alone and let this function carry on.
        ASSERT_NO_FATAL_FAILURE(logIn());
        ASSERT_EQ(outcomes.succeeded, 1);
        ASSERT_EQ(KivoUserDao::myKivoId(), QStringLiteral("u1"));
        KivoUser bob =
            KivoUser::fromMap({{QStringLiteral("kivo_id"), bobId},
                               {QStringLiteral("first_name"), QStringLiteral("Bob")},
                               {QStringLiteral("primary_email"), QStringLiteral("bob@example.com")},
                               {QStringLiteral("user_status"), QStringLiteral("active")}});
        bob.publicKey = QStringLiteral("public key of Bob");
        // Stored before the window is made, so that the forwarding id "u2" can be resolved to a
        // contact.
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(bob, db()));
        makeWindow();
    }

    void TearDown() override
    {
        // The window goes first, while the objects it follows still exist; the base comes last,
        // since the client and database belong to it.
        window.reset();
        sounds.reset();
        switches.reset();
        settings.reset();
        LoginTest::TearDown();
    }

    // A window as the main window makes it, reading what is stored now.
    void makeWindow()
    {
        // Destroys the old window before the new one is built. Assignment alone would construct
        // the new one first, and for a moment both would react to the same signals.
        window.reset();
        window = std::make_unique<SettingsWidget>();
        window->setWebClient(client.get());
        window->show();
        // Drops whatever was recorded up to now, so a test sees just the sounds its own actions
        // cause.
        player.calls.clear();
    }

    template <typename T> T* child(const char* name) const
    {
        T* found = window->findChild<T*>(QLatin1String(name));
        EXPECT_TRUE(found) << name;
        return found;
    }

    // Sends a real mouse click, so the page holding the button has to be the current one. The
    // assertion leaves only this helper; the calling test carries on after a failure.
    void click(const char* name)
    {
        auto* button = child<QAbstractButton>(name);
        ASSERT_TRUE(button && button->isVisible() && button->isEnabled()) << name;
        // Near the left edge, where a check box's text and box are.
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(4, button->height() / 2));
    }

    // An entry picked from the box's list as the user picks it.
    void choose(const char* box, const QString& entry)
    {
        auto* combo = child<QComboBox>(box);
        ASSERT_TRUE(combo);
        const int index = combo->findText(entry);
        ASSERT_GE(index, 0) << entry.toStdString();
        // Setting the index in code does not emit activated(), which Qt keeps for choices made by
        // the user, so the signal is sent by hand afterwards.
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }

    // Keyboard focus reaching the box, as a click or Tab gives it.
    void focus(const char* box)
    {
        // The event is delivered directly, so the result does not depend on the platform making
        // the test window active.
        QFocusEvent event(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(child<QComboBox>(box), &event);
    }

    static QVariant stored(const QString& key) { return QSettings().value(key); }

    // The user stored as Online, without an Away message or forwarding.
    bool storeOnline()
    {
        // The whole record is read first because the update takes a full user; just the presence
        // fields are changed. Clearing message and forwarding removes what an earlier case left
        // behind.
        KivoUser me = KivoUserDao::me(db());
        me.presenceStatus = KivoUser::Online;
        me.presenceMessage.clear();
        me.forwardingKivoId.clear();
        return KivoUserDao::updatePresence(me, db());
    }

    // Counts from the start of the test, not of the case, so a loop has to take the number
    // beforehand and compare against it.
    int sent(const char* operation) const { return service.requestCount(QLatin1String(operation)); }
    // Without any request the index is -1, for which value() gives a default entry, and the result
    // is an empty map rather than a crash.
    QVariantMap lastSent(const char* operation) const
    {
        return service.requests(QLatin1String(operation)).value(sent(operation) - 1).data;
    }

    std::unique_ptr<Settings> settings;
    std::unique_ptr<NotificationsManager> switches;
    // Declared ahead of sounds, so it is destroyed after the manager that points to it.
    RecordingSoundPlayer player;
    std::unique_ptr<SoundManager> sounds;
    std::unique_ptr<SettingsWidget> window;
};

// --- Sounds ---

TEST_F(SettingsPagesTest, AChosenSoundIsStoredAndPlayedOnceAndAHeadingMovesOnToItsFirstSound)
{
    // The chosen, shown and stored texts can all differ. Picking the heading "--- Sounds ---"
    // moves on to "Bamboo", which is stored under the name "kivoChime", and nothing is played.
    // Picking "Urgent" shows and stores the same word and plays it once.
    struct Case
    {
        const char* box;
        const char* chosen;
        const char* shown;
        const char* key;
        const char* storedAfter;
        QStringList played;
    };
    const Case cases[] = {
        {"normalSoundComboBox",
         "Urgent",
         "Urgent",
         "NormalMessageEvent",
         "Urgent",
         {QStringLiteral(":/sounds/Urgent_Medium.wav")}},
        {"normalSoundComboBox", "--- Sounds ---", "Bamboo", "NormalMessageEvent", "kivoChime", {}},
        {"ackSoundComboBox",
         "--- KivoSounds ---",
         "Acknowledgement",
         "AckMessageEvent",
         "Acknowledgement",
         {}},
        {"sendSoundComboBox", "No sound", "No sound", "SendMessageEvent", "No sound", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        // Clears the volume along with the sounds, so each case starts from the defaults; the
        // expected "_Medium" file relies on that. The manager and the window are made again
        // afterwards to read the cleared group.
        QSettings().remove(QStringLiteral("SoundManager"));
        sounds = std::make_unique<SoundManager>(&player);
        makeWindow();
        choose(c.box, QString::fromLatin1(c.chosen));
        EXPECT_EQ(child<QComboBox>(c.box)->currentText(), QString::fromLatin1(c.shown));
        EXPECT_EQ(stored(QStringLiteral("SoundManager/") + QLatin1String(c.key)).toString(),
                  QString::fromLatin1(c.storedAfter));
        // Compares the whole list, so a sound played twice fails as well as a missing one.
        EXPECT_EQ(player.played(), c.played);
    }
}

TEST_F(SettingsPagesTest, ANewVolumeIsStoredAndReplaysTheSoundBoxLastFocused)
{
    // The played file joins the focused box's sound with the new level: the acknowledgement box
    // and high volume give "Acknowledgement_High.wav". With no box focused the level is stored
    // silently.
    struct Case
    {
        const char* focused; // null: no sound box had focus
        const char* level;
        int storedLevel;
        QStringList played;
    };
    const Case cases[] = {
        {nullptr, "highVolumeRadioButton", 1, {}},
        {"ackSoundComboBox",
         "highVolumeRadioButton",
         1,
         {QStringLiteral(":/sounds/Acknowledgement_High.wav")}},
        {"urgentSoundComboBox", "lowVolumeRadioButton", -1, {QStringLiteral(":/sounds/Urgent_Low.wav")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // Back to medium, so that the click changes the level in each case; the first two both
        // choose high. The new window also forgets which box had focus before.
        EXPECT_TRUE(sounds->setVolumeLevel(SoundManager::MediumVolume));
        makeWindow();
        window->setCurrentCategory(SettingsWidget::Sounds);
        EXPECT_TRUE(child<QRadioButton>("mediumVolumeRadioButton")->isChecked());
        if (c.focused)
            focus(c.focused);
        click(c.level);
        EXPECT_EQ(stored(QStringLiteral("SoundManager/volumeLevel")).toInt(), c.storedLevel);
        EXPECT_EQ(player.played(), c.played);
    }
}

TEST_F(SettingsPagesTest, TheSoundsSwitchEnablesTheRestOfThePage)
{
    // Switched off before the window is made, so the page has to load the off state itself.
    EXPECT_TRUE(sounds->setSoundsEnabled(false));
    makeWindow();
    window->setCurrentCategory(SettingsWidget::Sounds);
    auto* sw = child<QAbstractButton>("enableSoundsSwitch");
    auto* frame = child<QWidget>("soundsFrame");
    EXPECT_FALSE(sw->isChecked());
    EXPECT_FALSE(frame->isEnabled());
    // click() insists on an enabled button, so this also shows that the switch is not disabled
    // together with the frame it controls.
    click("enableSoundsSwitch");
    EXPECT_TRUE(frame->isEnabled());
    // Checks the stored value as well as the running manager, since a change could reach one and
    // miss the other.
    EXPECT_TRUE(stored(QStringLiteral("SoundManager/areSoundsEnabled")).toBool());
    EXPECT_TRUE(sounds->areSoundsEnabled());
}

TEST_F(SettingsPagesTest, RemindIntervalsShowTheirEntryAndStoreTheChoiceForTheirPriority)
{
    const QString urgentKey = QStringLiteral("NewMessagePopup/remindInterval_urgent");
    QSettings().setValue(urgentKey, 2); // no entry has it
    makeWindow();
    auto* urgent = child<QComboBox>("urgentRemindIntervalComboBox");
    // Fifteen entries, so index 14 is the last one.
    EXPECT_EQ(urgent->count(), 15);
    EXPECT_EQ(urgent->itemText(14), QStringLiteral("60 min"));
    // The stored 2 matches no entry, so the box falls back to this text. The fallback is for
    // display: the stored value stays until the user picks something.
    EXPECT_EQ(urgent->currentText(), QStringLiteral("Do not remind"));
    EXPECT_EQ(child<QComboBox>("normalRemindIntervalComboBox")->currentText(), QStringLiteral("5 min"));
    EXPECT_EQ(child<QComboBox>("asapRemindIntervalComboBox")->currentText(), QStringLiteral("3 min"));
    // Closing is one of the moments at which pages send or save edits; the box's fallback text
    // must not be written over the stored 2.
    window->close();
    EXPECT_EQ(stored(urgentKey).toInt(), 2);

    choose("asapRemindIntervalComboBox", QStringLiteral("10 min"));
    choose("fyiRemindIntervalComboBox", QStringLiteral("Do not remind"));
    EXPECT_EQ(NewMessagePopup::remindInterval(core::connect::ChatMessage::Asap), 10);
    // "Do not remind" is kept as -1 rather than by removing the key. The two choices also leave
    // the urgent priority's value alone, as the last check shows.
    EXPECT_EQ(NewMessagePopup::remindInterval(core::connect::ChatMessage::Fyi), -1);
    EXPECT_EQ(stored(urgentKey).toInt(), 2);
}

// --- Notifications ---

TEST_F(SettingsPagesTest, NotificationControlsStoreAtOnceAndTheSwitchFollowsTheManager)
{
    window->setCurrentCategory(SettingsWidget::Notifications);
    auto* spin = child<QSpinBox>("displayNotificationForSpinBox");
    EXPECT_EQ(spin->value(), 5);
    // The spin box clamps to its range of 3 to 600 before the value is stored: 1 becomes 3, the
    // step up gives 4, and 1000 becomes 600.
    spin->setValue(1);
    EXPECT_EQ(NewMessagePopup::displayNotificationForSecsInterval(), 3);
    spin->stepUp();
    EXPECT_EQ(NewMessagePopup::displayNotificationForSecsInterval(), 4);
    spin->setValue(1000);
    EXPECT_EQ(NewMessagePopup::displayNotificationForSecsInterval(), 600);

    EXPECT_TRUE(child<QAbstractButton>("showMessageTextInNotificationSwitch")->isChecked());
    click("showMessageTextInNotificationSwitch");
    EXPECT_FALSE(NewMessagePopup::isShowMessageTextInNotification());

    auto* notify = child<QAbstractButton>("enableNotificationsSwitch");
    EXPECT_TRUE(notify->isChecked());
    // Switched off elsewhere (the main window's notifications panel).
    EXPECT_TRUE(switches->setAppNotificationsEnabled(false));
    // The switch must have followed the manager without a click. Had it stayed on, the click below
    // would turn notifications off instead of on.
    EXPECT_FALSE(notify->isChecked());
    click("enableNotificationsSwitch");
    EXPECT_TRUE(switches->appNotificationsEnabled());
    EXPECT_TRUE(stored(QStringLiteral("MainWindow/enableDesktopNotifications")).toBool());
}

TEST_F(SettingsPagesTest, MarkAllAsReadAsksFirstAndOnYesTellsTheEngineOnce)
{
    core::connect::RiruDodevar engine(nullptr, nullptr, nullptr);
    // The engine is built without its other parts; the database is what this test gives it to work
    // on.
    engine.setDatabase(db());
    window->setRiruDodevar(&engine);
    window->setCurrentCategory(SettingsWidget::Notifications);
    QSignalSpy marked(&engine, &core::connect::RiruDodevar::allMessagesMarkedAsRead);
    // No comes first and the spy is not cleared between the rounds, so a final count of 1 also
    // proves that No added nothing.
    for (const bool yes : {false, true}) {
        QString asked;
        // Arranged before the click, because the text is compared as soon as the click returns, by
        // which time the sheet has been answered.
        whenPopupSheetReady(window.get(), [&](PopupSheet* sheet) {
            asked = sheet->infoText();
            if (yes)
                sheet->performPrimaryAction();
            else
                sheet->performSecondaryAction();
        });
        click("markAllMsgsReadButton");
        EXPECT_EQ(asked, QStringLiteral("Are you sure you want to mark all messages as read?"));
        EXPECT_EQ(marked.count(), yes ? 1 : 0);
    }
}

// --- Escalated call ---

TEST_F(SettingsPagesTest, TheEscalatedCallGoesToTheServiceWhenThePageIsLeftWithAChange)
{
    // The shown values are those before the edit. An empty expected map means that neither leaving
    // sends anything.
    struct Case
    {
        const char* name;
        std::optional<QString> stored; // none: no row
        std::function<void(SettingsPagesTest&)> edit;
        QString shownNumber;
        bool shownWeekends;
        // What each of two leavings sends, empty when nothing.
        QVariantMap expected;
    };
    // Names just one of the three day flags; the absent ones have to load as unticked.
    const QString plain = QStringLiteral(R"({"escalation_number": "+15550100", "escalate_weekdays": true})");
    const Case cases[] = {
        {"no change", plain, [](SettingsPagesTest&) {}, QStringLiteral("+15550100"), false, {}},
        {"blanks only",
         plain,
         [](SettingsPagesTest& t) {
             // Blanks around the number do not count as a change, so leaving the page sends
             // nothing.
             t.child<QLineEdit>("escalatedCallPhoneNumberLineEdit")->setText(QStringLiteral("  +15550100 "));
         },
         QStringLiteral("+15550100"),
         false,
         {}},
        {"weekends ticked",
         plain,
         [](SettingsPagesTest& t) { t.click("escalatedCallWeekendsCheckBox"); },
         QStringLiteral("+15550100"),
         false,
         {{QStringLiteral("escalation_number"), QStringLiteral("+15550100")},
          {QStringLiteral("escalate_weekdays"), true},
          {QStringLiteral("escalate_weeknights"), false},
          {QStringLiteral("escalate_weekends"), true}}},
        {"invalid stored JSON",
         QStringLiteral("{\"escalation_number\": "),
         [](SettingsPagesTest&) {},
         QString(),
         false,
         {}},
        {"no row, a number typed",
         std::nullopt,
         [](SettingsPagesTest& t) {
             // The outer blanks are trimmed and the inner one is kept, so " 555 0199 " is sent as
             // "555 0199". All three flags go along as false, although no stored row exists to
             // supply them.
             QTest::keyClicks(t.child<QLineEdit>("escalatedCallPhoneNumberLineEdit"),
                              QStringLiteral(" 555 0199 "));
         },
         QString(),
         false,
         {{QStringLiteral("escalation_number"), QStringLiteral("555 0199")},
          {QStringLiteral("escalate_weekdays"), false},
          {QStringLiteral("escalate_weeknights"), false},
          {QStringLiteral("escalate_weekends"), false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row is written or deleted before the window is made, since the page reads it while
        // loading.
        if (c.stored)
            ASSERT_TRUE(KeyValueDao::insertOrUpdate(QStringLiteral("escalated_call"), *c.stored, db()));
        else
            ASSERT_TRUE(KeyValueDao::delete_(QStringLiteral("escalated_call"), db()));
        makeWindow();
        window->setCurrentCategory(SettingsWidget::EscalatedCall);
        EXPECT_EQ(child<QLineEdit>("escalatedCallPhoneNumberLineEdit")->text(), c.shownNumber);
        EXPECT_EQ(child<QCheckBox>("escalatedCallWeekendsCheckBox")->isChecked(), c.shownWeekends);
        EXPECT_FALSE(child<QCheckBox>("escalatedCallWeeknightsCheckBox")->isChecked());
        c.edit(*this);
        const int before = sent("update_escalated_callnotify_info");
        // Left for another page, then closed on it after coming back: the
        // stored copy has not changed, so each leaving sends the change again.
        window->setCurrentCategory(SettingsWidget::Sounds);
        window->setCurrentCategory(SettingsWidget::EscalatedCall);
        window->close();
        // Requests travel asynchronously; counting before the service is idle could miss the
        // second one.
        ASSERT_TRUE(waitUntilIdle());
        // Two leavings give two requests for a changed page and none for an unchanged one. The
        // count is fatal because the checks below read the last request.
        const int expectedRequests = c.expected.isEmpty() ? 0 : 2;
        ASSERT_EQ(sent("update_escalated_callnotify_info"), before + expectedRequests);
        if (expectedRequests) {
            EXPECT_EQ(lastSent("update_escalated_callnotify_info").value(QStringLiteral("escalation_number")),
                      c.expected.value(QStringLiteral("escalation_number")));
            // Compared as booleans and key by key, so a failure names the flag that differs. A
            // change to one flag sends the number and all three flags.
            for (const char* key : {"escalate_weekdays", "escalate_weeknights", "escalate_weekends"})
                EXPECT_EQ(lastSent("update_escalated_callnotify_info").value(QLatin1String(key)).toBool(),
                          c.expected.value(QLatin1String(key)).toBool())
                    << key;
        }
    }
}

// --- My Profile ---

TEST_F(SettingsPagesTest, ProfileShowsTheSignedInUserAndOffersTheAvatarActions)
{
    EXPECT_EQ(child<QLabel>("myDisplayNameLabel")->text(), KivoUserDao::me(db()).displayName());
    EXPECT_TRUE(child<QLabel>("myDisplayNameLabel")->text().contains(QStringLiteral("Alice")));
    EXPECT_EQ(child<QLabel>("myEmailLabel")->text(), QStringLiteral("alice@example.com"));
    EXPECT_EQ(child<QLabel>("myKivoIdLabel")->text(), QStringLiteral("u1"));

    QSignalSpy choose(window.get(), &SettingsWidget::chooseAvatarClicked);
    QSignalSpy remove(window.get(), &SettingsWidget::removeAvatarClicked);
    // No category is chosen first: click() needs a visible button, so this relies on a new window
    // opening on My Profile.
    click("profileCreateAvatarButton");
    click("profileRemoveAvatarButton");
    EXPECT_EQ(choose.count(), 1);
    EXPECT_EQ(remove.count(), 1);

    EXPECT_FALSE(child<QAbstractButton>("useAvatarAsWindowIconSwitch")->isChecked());
    click("useAvatarAsWindowIconSwitch");
    EXPECT_TRUE(settings->useAvatarAsWindowIcon());
}

TEST_F(SettingsPagesTest, AwayGoesWhenThePageIsLeftOnlineAndDoNotDisturbAtOnce)
{
    // Each expected entry joins status, message and forwarding id with bars, as in "away|back
    // soon|u2"; empty parts keep their bars, so plain online is "online||".
    struct Case
    {
        const char* name;
        std::function<void(SettingsPagesTest&)> act;
        // The presence requests with status, message and forwarding id, in
        // the order they were made.
        QStringList sent;
    };
    // Fills in the Away details as a user would. Nothing is sent by this, since Away waits until
    // the page is left.
    const auto away = [](SettingsPagesTest& t, const QString& message, const QString& contact) {
        t.click("presenceAwayRadioButton");
        QTest::keyClicks(t.child<QLineEdit>("awayPresenceMessageLineEdit"), message);
        if (contact.isEmpty())
            return;
        // The offered names load on the database thread while the user types.
        ContactLineEdit* line = t.child<ContactTextEdit>("presenceContactTextEdit")->lineEdit();
        QTest::keyClicks(line, contact);
        // A comma typed before the names have loaded would find no user to turn into a chip. The
        // assertion returns from this function only, not from the test.
        ASSERT_TRUE(processEventsUntil(
            [&] { return !line->userForDisplayNameExceptFiltered(contact).kivoId.isEmpty(); }));
        // The comma ends the entry and turns the typed name into a chip.
        QTest::keyClicks(line, QStringLiteral(","));
    };
    const Case cases[] = {
        {"away with a message and a chip, then another page",
         [&](SettingsPagesTest& t) {
             // The message has blanks on both sides, yet "back soon" is what should be sent.
             away(t, QStringLiteral(" back soon "), QStringLiteral("Bob"));
             EXPECT_EQ(t.child<ContactTextEdit>("presenceContactTextEdit")->kivoIds(), QSet<QString>{bobId});
             EXPECT_EQ(t.sent("set_presence_status"), 0);
             t.window->setCurrentCategory(SettingsWidget::Sounds);
         },
         {QStringLiteral("away|back soon|u2")}},
        {"away without a chip, then closed on the page",
         [&](SettingsPagesTest& t) {
             away(t, QStringLiteral("in surgery"), QString());
             t.window->close();
         },
         {QStringLiteral("away|in surgery|")}},
        {"away, then online before leaving",
         [&](SettingsPagesTest& t) {
             // Choosing Online drops the unsent Away state together with its message, so a single
             // "online||" goes out.
             away(t, QStringLiteral("back soon"), QString());
             t.click("presenceOnlnieRadioButton");
             t.window->setCurrentCategory(SettingsWidget::Sounds);
         },
         {QStringLiteral("online||")}},
        {"do not disturb, then online again and again",
         [&](SettingsPagesTest& t) {
             // Each click sends at once, also the repeated Online, and closing adds nothing: three
             // requests in all.
             t.click("presenceDndRadioButton");
             t.click("presenceOnlnieRadioButton");
             t.click("presenceOnlnieRadioButton");
             t.window->close();
         },
         {QStringLiteral("dnd||"), QStringLiteral("online||"), QStringLiteral("online||")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have stored Away through the service's answer, so each one starts
        // again from a plain Online.
        ASSERT_TRUE(storeOnline());
        makeWindow();
        const int before = sent("set_presence_status");
        c.act(*this);
        ASSERT_TRUE(waitUntilIdle());
        QStringList requests;
        // Starts at the count taken before the action, which leaves out the requests of earlier
        // cases.
        for (int i = before; i < sent("set_presence_status"); ++i) {
            const QVariantMap data = service.requests(QStringLiteral("set_presence_status")).value(i).data;
            requests << QStringList{data.value(QStringLiteral("status")).toString(),
                                    data.value(QStringLiteral("message")).toString(),
                                    data.value(QStringLiteral("forwarding_kivo_id")).toString()}
                            .join(QLatin1Char('|'));
        }
        // Requests made at once travel on connections of their own, so the
        // service may take them in another order.
        QStringList expected = c.sent;
        // Both lists are sorted, so the comparison covers which requests were made and how often,
        // but not their order.
        expected.sort();
        requests.sort();
        EXPECT_EQ(requests, expected);
        // The answer stored the presence, and the block shows it from there.
        if (c.sent.last().startsWith(QLatin1String("away|back soon"))) {
            // The typed text had blanks around it; finding it trimmed in the line edit as well
            // shows that the block was reloaded from the stored user.
            EXPECT_EQ(KivoUserDao::me(db()).presenceMessage, QStringLiteral("back soon"));
            EXPECT_EQ(child<QLineEdit>("awayPresenceMessageLineEdit")->text(), QStringLiteral("back soon"));
            EXPECT_EQ(child<ContactTextEdit>("presenceContactTextEdit")->kivoIds(), QSet<QString>{bobId});
        }
    }
}

TEST_F(SettingsPagesTest, ThePresenceBlockLoadsWhatIsStoredAndShowsTheDetailsOnlyForAway)
{
    // The last two rows are the edge cases: a forwarding id without a matching user still shows
    // Away but no chip, and Offline has no button, so none of the three is checked.
    struct Case
    {
        KivoUser::PresenceStatus presence;
        const char* message;
        const char* forwarding;
        const char* checked; // null: none
        QSet<QString> chips;
    };
    const Case cases[] = {
        {KivoUser::Online, "", "", "presenceOnlnieRadioButton", {}},
        {KivoUser::DoNotDisturb, "", "", "presenceDndRadioButton", {}},
        {KivoUser::Away, "On rounds", "u2", "presenceAwayRadioButton", {bobId}},
        {KivoUser::Away, "On rounds", "u-nobody", "presenceAwayRadioButton", {}},
        {KivoUser::Offline, "", "", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.presence << " " << c.forwarding);
        KivoUser me = KivoUserDao::me(db());
        me.presenceStatus = c.presence;
        me.presenceMessage = QString::fromLatin1(c.message);
        me.forwardingKivoId = QString::fromLatin1(c.forwarding);
        ASSERT_TRUE(KivoUserDao::updatePresence(me, db()));
        makeWindow();
        // All three buttons are checked in each case, so a second one left checked is caught too;
        // with a null name each must be unchecked.
        for (const char* radio :
             {"presenceOnlnieRadioButton", "presenceDndRadioButton", "presenceAwayRadioButton"})
            EXPECT_EQ(child<QRadioButton>(radio)->isChecked(), c.checked && qstrcmp(radio, c.checked) == 0)
                << radio;
        const bool isAway = c.presence == KivoUser::Away;
        // Asks whether anything between the widget and the window hides it, so the answer does not
        // depend on the window itself being on screen.
        EXPECT_EQ(child<QWidget>("presenceAwayDetailsWidget")->isVisibleTo(window.get()), isAway);
        if (isAway) {
            EXPECT_EQ(child<QLineEdit>("awayPresenceMessageLineEdit")->text(),
                      QString::fromLatin1(c.message));
            EXPECT_EQ(child<ContactTextEdit>("presenceContactTextEdit")->kivoIds(), c.chips);
        }
    }
}

TEST_F(SettingsPagesTest, AUserConfigurationArrivingWhileTheUserEditsKeepsTheEdits)
{
    // A number starting with "+" is the one that arrives from the service, and one without it is
    // what the user typed; the code below tells the cases apart by that.
    struct Case
    {
        const char* name;
        std::function<void(SettingsPagesTest&)> edit; // none: the user touched nothing
        // After the reload: Away still chosen, the typed number still there.
        bool awayShown;
        QString numberShown;
    };
    const Case cases[] = {
        {"nothing edited", nullptr, false, QStringLiteral("+15550142")},
        {"away being filled in",
         [](SettingsPagesTest& t) {
             t.click("presenceAwayRadioButton");
             QTest::keyClicks(t.child<QLineEdit>("awayPresenceMessageLineEdit"), QStringLiteral("on rounds"));
         },
         true, QStringLiteral("+15550142")},
        {"escalation number being typed",
         [](SettingsPagesTest& t) {
             QTest::keyClicks(t.child<QLineEdit>("escalatedCallPhoneNumberLineEdit"), QStringLiteral("5550199"));
         },
         false, QStringLiteral("5550199")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(storeOnline());
        // With no row the number field starts empty, so the typed digits are its whole content.
        ASSERT_TRUE(KeyValueDao::delete_(QStringLiteral("escalated_call"), db()));
        makeWindow();
        window->setCurrentCategory(SettingsWidget::MyProfile);
        if (c.edit) {
            // Typing a number belongs to the Escalated Call page. The other cases stay on My
            // Profile, where click() finds the Away button visible, and closing then leaves the
            // page that was edited.
            if (!c.numberShown.startsWith(QLatin1Char('+')))
                window->setCurrentCategory(SettingsWidget::EscalatedCall);
            c.edit(*this);
        }
        // The service's configuration lands in the stored rows meanwhile.
        ASSERT_TRUE(KeyValueDao::insertOrUpdate(
            QStringLiteral("escalated_call"), QStringLiteral(R"({"escalation_number": "+15550142"})"), db()));
        // Sent by hand once the row is written, because the window reads the database when it
        // hears the signal.
        emit client->gotUserConfig(QStringLiteral("u1"));

        EXPECT_EQ(child<QRadioButton>("presenceAwayRadioButton")->isChecked(), c.awayShown);
        EXPECT_EQ(child<QRadioButton>("presenceOnlnieRadioButton")->isChecked(), !c.awayShown);
        EXPECT_EQ(child<QLineEdit>("escalatedCallPhoneNumberLineEdit")->text(), c.numberShown);
        // Taken after the reload, so the numbers below cover just what closing the window sends.
        const int presenceBefore = sent("set_presence_status");
        const int escalationBefore = sent("update_escalated_callnotify_info");
        window->close();
        // The case without edits matters here as well: the number the reload put in the field must
        // not be sent back as if the user had changed it.
        ASSERT_TRUE(waitUntilIdle());
        // Leaving sends the edits the reload kept.
        EXPECT_EQ(sent("set_presence_status"), presenceBefore + (c.awayShown ? 1 : 0));
        if (c.awayShown)
            EXPECT_EQ(lastSent("set_presence_status").value(QStringLiteral("message")).toString(),
                      QStringLiteral("on rounds"));
        const bool numberEdited = !c.numberShown.startsWith(QLatin1Char('+'));
        EXPECT_EQ(sent("update_escalated_callnotify_info"), escalationBefore + (numberEdited ? 1 : 0));
        if (numberEdited)
            EXPECT_EQ(lastSent("update_escalated_callnotify_info").value(QStringLiteral("escalation_number")),
                      c.numberShown);
    }
}

TEST_F(SettingsPagesTest, AChangeOfTheOwnUserReloadsItsBlockAndOfOthersNothing)
{
    // Reason 2 reloads the presence block alone, and reason 0 reloads the name and the escalated
    // call without touching the presence. Neither has any effect unless the user's own id is in
    // the list.
    struct Case
    {
        const char* name;
        QStringList ids;
        int reason;
        bool presenceReloaded;
        bool detailsReloaded;
    };
    // The own record comes second, after Bob's, so looking at the first user of the list alone
    // would not be enough.
    const Case cases[] = {
        {"own presence", {QStringLiteral("u1")}, 2, true, false},
        {"own record", {bobId, QStringLiteral("u1")}, 0, false, true},
        {"others' presence", {bobId}, 2, false, false},
        {"others' record", {bobId}, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KivoUser me = KivoUserDao::me(db());
        me.presenceStatus = KivoUser::Online;
        me.lastName = QStringLiteral("Archer");
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(me, db()));
        ASSERT_TRUE(
            KeyValueDao::insertOrUpdate(QStringLiteral("escalated_call"), QStringLiteral("{}"), db()));
        makeWindow();
        // The name as loaded, against which a reload shows: the stored last name changes from
        // Archer to Cooper behind the open window.
        const QString shownName = child<QLabel>("myDisplayNameLabel")->text();

        // Presence, name and escalation number all change in the database each time, so a block
        // that reloads without reason is noticed as much as one that fails to.
        me.presenceStatus = KivoUser::DoNotDisturb;
        me.lastName = QStringLiteral("Cooper");
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(me, db()));
        ASSERT_TRUE(KeyValueDao::insertOrUpdate(
            QStringLiteral("escalated_call"), QStringLiteral(R"({"escalation_number": "+15550142"})"), db()));
        // The users are read back after the update, so the signal carries the new values even in
        // the cases where the window should ignore them.
        QList<KivoUser> users;
        for (const QString& id : c.ids)
            users << KivoUserDao::selectOneBy(KivoUserDao::KivoId, id, db());
        emit client->usersChanged(users, c.reason);

        EXPECT_EQ(child<QRadioButton>("presenceDndRadioButton")->isChecked(), c.presenceReloaded);
        EXPECT_EQ(child<QLabel>("myDisplayNameLabel")->text() != shownName, c.detailsReloaded);
        // The row held an empty object when the window was made, so the field can show this number
        // only after a reload.
        EXPECT_EQ(child<QLineEdit>("escalatedCallPhoneNumberLineEdit")->text() == QStringLiteral("+15550142"),
                  c.detailsReloaded);
    }
}

} // namespace
} // namespace kivo::test
