// The settings window's Support page: the log level against the saved one
// and tester mode, the log database's state and clearing, and the statistics
// over Alice's seeded database and her web client (the web client tests'
// fixture, signed in to the test service).

#include "ui/settings/SettingsWidget.h"

#include "SheetScript.h"
#include "SignedInWebTest.h"

#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "qslog/QsLog.h"
#include "util/SettingsHelper.h"
#include "duvoz/duvoz/db/KxStatement.h"

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

namespace {

using namespace kivo::test;

// The logger's level and tester mode belong to process-wide singletons, so whatever a test does to
// them outlives its windows. The fixture remembers the level and puts both back after each test.
class SettingsSupportPageTest : public SignedInWebTest
{
protected:
    void SetUp() override
    {
        // A default-constructed QSettings finds its store by these names, so they are set before
        // the rest of the set-up and the tests open one.
        SettingsHelper::setApplicationAndOrganizationNames();
        SignedInWebTest::SetUp();
        m_level = QsLogging::Logger::instance().loggingLevel();
    }

    void TearDown() override
    {
        // Tester mode goes back to off rather than to a remembered value. This also runs after a
        // failed ASSERT, which leaves only the test's body.
        kx::Session::instance()->setIsTesterMode(false);
        QsLogging::Logger::instance().setLoggingLevel(m_level);
        SignedInWebTest::TearDown();
    }

    // Finds a widget by object name and type at any depth below the window. EXPECT_TRUE does not
    // return, so a missing widget comes back as null, with its name in the failure message.
    template <typename T = QLabel> static T* in(SettingsWidget& window, const char* name)
    {
        T* found = window.findChild<T*>(QLatin1String(name));
        EXPECT_TRUE(found) << name;
        return found;
    }

    // Returns the text of the first checked button, so tests compare what the user reads and not a
    // level's number. With no button checked the result is empty and matches none of the expected
    // texts.
    static QString checkedLevel(SettingsWidget& window)
    {
        for (const char* name : {"logLevelOneButton", "logLevelTwoButton", "logLevelThreeButton"})
            if (in<QPushButton>(window, name)->isChecked())
                return in<QPushButton>(window, name)->text();
        return QString();
    }

private:
    QsLogging::Level m_level = QsLogging::SupportLevel;
};

TEST_F(SettingsSupportPageTest, TheLevelButtonsShowTheSavedLevelAndTesterModesThree)
{
    // The saved numbers run against the shown ones: 0 shows as 3, 2 as 2, and 3, 5 or nothing
    // saved as 1. In tester mode a saved 2 still shows as 3.
    const struct
    {
        bool tester;
        QVariant saved;
        const char* shown;
    } cases[] = {
        {true, 2, "3"}, {false, 2, "2"}, {false, 0, "3"}, {false, 3, "1"}, {false, 5, "1"}, {false, QVariant(), "1"},
    };
    for (const auto& c : cases) {
        kx::Session::instance()->setIsTesterMode(c.tester);
        QSettings settings;
        // An invalid QVariant means nothing is saved. The key must then be removed, since the case
        // before it left a 5 there.
        if (c.saved.isValid())
            settings.setValue(QStringLiteral("QsLog/loggingLevel"), c.saved);
        else
            settings.remove(QStringLiteral("QsLog/loggingLevel"));
        // The case has to be stored before the window is built: the buttons are read straight
        // after the constructor, and the window is never shown.
        settings.sync();
        SettingsWidget window;
        EXPECT_EQ(checkedLevel(window), QString::fromLatin1(c.shown)) << c.tester << " " << c.saved.toInt();
    }
}

TEST_F(SettingsSupportPageTest, AChosenLevelIsSavedForBothLoggersAndTesterModeKeepsThree)
{
    QSettings().remove(QStringLiteral("QsLog/loggingLevel"));
    // With nothing saved the page starts at 1, so going 3, 2, 1 makes each click a real change.
    // The last choice leaves SupportLevel saved, which the tester mode half relies on.
    const struct
    {
        const char* button;
        QsLogging::Level level;
    } choices[] = {{"logLevelThreeButton", QsLogging::TraceLevel},
                   {"logLevelTwoButton", QsLogging::InfoLevel},
                   {"logLevelOneButton", QsLogging::SupportLevel}};
    SettingsWidget window;
    window.show();
    window.setCurrentCategory(SettingsWidget::Support);
    for (const auto& choice : choices) {
        in<QPushButton>(window, choice.button)->click();
        // One click has to reach three places: the running QsLog logger, the stored setting, and
        // the kxlog logger through its own mapping of levels.
        EXPECT_EQ(QsLogging::Logger::instance().loggingLevel(), choice.level) << choice.button;
        EXPECT_EQ(QsLogging::Logger::loadLoggingLevel(), choice.level) << choice.button;
        EXPECT_EQ(kxlog::Logger::instance().level(), kxlog::Logger::qsLevelToKxLevel(choice.level)) << choice.button;
    }

    // Tester mode's level is for this run: every click tells so and saves nothing.
    kx::Session::instance()->setIsTesterMode(true);
    SettingsWidget tester;
    tester.show();
    tester.setCurrentCategory(SettingsWidget::Support);
    for (const char* button : {"logLevelOneButton", "logLevelTwoButton", "logLevelThreeButton"}) {
        // The script is made before the click so that it is ready when the message appears. The
        // wait below runs the event loop until it has pressed the button.
        SheetScript script(&tester, {SheetScript::click("primaryOptionButton")});
        in<QPushButton>(tester, button)->click();
        ASSERT_TRUE(processEventsUntil([&] { return script.done(); }, 10000)) << button;
        EXPECT_EQ(script.seen().at(0).info, QStringLiteral("In tester mode log level is always 3"));
        EXPECT_TRUE(script.seen().at(0).title.isEmpty());
        // The clicked button does not stay checked: after a click on 1 the page shows 3 again,
        // while the stored level is still the one chosen before tester mode.
        EXPECT_EQ(checkedLevel(tester), QStringLiteral("3")) << button;
        EXPECT_EQ(QsLogging::Logger::loadLoggingLevel(), QsLogging::SupportLevel) << button;
    }
}

TEST_F(SettingsSupportPageTest, TheLogDatabaseLabelNamesWhatItKeepsAndClearingNeedsOne)
{
    // The letters keep the order W, S, CN, P whichever are on, and with none on there are no
    // brackets at all.
    const struct
    {
        bool web, sip, changeNotifications, push;
        const char* text;
    } cases[] = {
        {true, false, true, false, "Enabled (W, CN)"},
        {false, false, false, false, "Disabled"},
        {true, true, true, true, "Enabled (W, S, CN, P)"},
        {false, true, false, false, "Enabled (S)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsWidget::logDatabaseText(c.web, c.sip, c.changeNotifications, c.push),
                  QString::fromLatin1(c.text));
    // Everything goes off first, so that exactly web and change notifications are on and the label
    // below can be foretold. Web logging must be on before the request that is to be counted.
    kx::LogDatabase::setAllLogsEnabled(false, "test");
    kx::LogDatabase::setWebEnabled(true);
    kx::LogDatabase::setChangeNotificationEnabled(true);
    // Each call runs a fresh query, and needs a log database instance. No result row gives -1,
    // which satisfies neither the wait for more than 0 nor the check for exactly 0.
    const auto webLogCount = [] {
        KxStatement query(*kx::LogDatabase::instance()->databaseConnection(), "SELECT COUNT(*) FROM web_log");
        return query.executeStep() ? query.getColumn(0).getInt() : -1;
    };
    // The session's log database, beside its database, with a request in it.
    ASSERT_TRUE(kx::LogDatabase::instance());
    client->sendFeedback(QStringLiteral("Praise"), QStringLiteral("Works well"));
    // The request has to be over before the clearing, or a late row could spoil the count of 0
    // expected afterwards.
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(processEventsUntil([&] { return webLogCount() > 0; }));
    {
        SettingsWidget window;
        EXPECT_EQ(in(window, "logDatabaseLabel")->text(), QStringLiteral("Enabled (W, CN)"));
        window.show();
        window.setCurrentCategory(SettingsWidget::Support);
        SheetScript script(&window, {SheetScript::click("primaryOptionButton")});
        in<QPushButton>(window, "clearLogDatabaseButton")->click();
        ASSERT_TRUE(processEventsUntil([&] { return script.done(); }, 10000));
        EXPECT_EQ(script.seen().at(0).info, QStringLiteral("Log database has been cleared"));
        EXPECT_EQ(webLogCount(), 0);
    }

    // The client goes before the database it works with. Closing that database also takes the log
    // database instance away, which the second half needs.
    client.reset();
    closeDatabase();
    ASSERT_FALSE(kx::LogDatabase::instance());
    SettingsWidget window;
    window.show();
    window.setCurrentCategory(SettingsWidget::Support);
    SheetScript script(&window, {SheetScript::click("primaryOptionButton")});
    in<QPushButton>(window, "clearLogDatabaseButton")->click();
    ASSERT_TRUE(processEventsUntil([&] { return script.done(); }, 10000));
    EXPECT_EQ(script.seen().at(0).info, QStringLiteral("There is no log database instance"));
}

TEST_F(SettingsSupportPageTest, TheStatisticsCountTheSeededDatabaseAndTheNetworkWhileThePageShows)
{
    sql(QStringLiteral("INSERT INTO conversation (id, subject, created_at, last_updated, contact_kivo_id) VALUES "
                       "(1, 'a', '2024-01-01', '2024-01-01', 'u200'), (2, 'b', '2024-01-01', '2024-01-01', 'u300')"));
    sql(QStringLiteral("INSERT INTO message (conversation_id, from_user_id, to_user_id, message) VALUES "
                       "(1, 'u100', 'u200', 'one'), (1, 'u200', 'u100', 'two'), (2, 'u100', 'u300', 'three')"));
    sql(QStringLiteral("INSERT INTO multiparty (kivo_id) VALUES ('mp-1')"));
    // The fixture brings users of its own, so the expected number is queried and not written down.
    // Deleted users do not count.
    const int users = value(QStringLiteral("SELECT COUNT(*) FROM kivo_user WHERE status != 'deleted'")).toInt();

    SettingsWidget window;
    window.setWebClient(client.get());
    window.show();
    EXPECT_EQ(in(window, "conversationCountLabel")->text(), QStringLiteral("0")) << "read when Support shows";
    window.setCurrentCategory(SettingsWidget::Support);
    EXPECT_EQ(in(window, "conversationCountLabel")->text(), QStringLiteral("2"));
    EXPECT_EQ(in(window, "messageCountLabel")->text(), QStringLiteral("3"));
    EXPECT_EQ(in(window, "mpCountLabel")->text(), QStringLiteral("1"));
    EXPECT_EQ(in(window, "userCountLabel")->text(), QString::number(users));
    EXPECT_EQ(in(window, "groupCountLabel")->text(), QStringLiteral("0"));
    EXPECT_EQ(in(window, "mediaFilesUploadsLabel")->text(), QStringLiteral("0"));
    EXPECT_EQ(in(window, "statWebRequestsLabel")->text(), QString::number(client->jsonRequestCount()));

    // The network's numbers follow on the timer while the page shows.
    const int before = client->jsonRequestCount();
    client->sendFeedback(QStringLiteral("Praise"), QStringLiteral("Works well"));
    // The count rises when the request is sent, not when its reply comes, so it can be checked
    // without running the event loop.
    ASSERT_EQ(client->jsonRequestCount(), before + 1);
    EXPECT_TRUE(processEventsUntil(
        [&] { return in(window, "statWebRequestsLabel")->text() == QString::number(before + 1); }, 5000));

    // A visit reads the database again.
    sql(QStringLiteral("INSERT INTO conversation (id, subject, created_at, last_updated, contact_kivo_id) VALUES "
                       "(3, 'c', '2024-01-01', '2024-01-01', 'u400')"));
    // Leaving the page reads nothing: the label still says 2 with three conversations stored. Only
    // the return to Support brings it to 3.
    window.onCategoryListCurrentRowChanged(SettingsWidget::MyProfile);
    EXPECT_EQ(in(window, "conversationCountLabel")->text(), QStringLiteral("2"));
    window.onCategoryListCurrentRowChanged(SettingsWidget::Support);
    EXPECT_EQ(in(window, "conversationCountLabel")->text(), QStringLiteral("3"));
    // Let the feedback request finish before the window and the client are taken down.
    EXPECT_TRUE(waitUntilIdle());
}

TEST_F(SettingsSupportPageTest, TheIssueTrackerRowsStayHiddenUntilTheirDialogsCome)
{
    for (bool tester : {false, true}) {
        kx::Session::instance()->setIsTesterMode(tester);
        SettingsWidget window;
        // A widget counts as visible only if its parents are shown too. Without the window shown
        // on Support, the checks for hidden rows would pass for the wrong reason; the two visible
        // buttons below prove that the page is up.
        window.show();
        window.setCurrentCategory(SettingsWidget::Support);
        for (const char* name : {"createAssemblaTicketButton", "addLogsToAssemblaTicketButton",
                                 "createAssemblaTicketLabel", "addLogsToAssemblaTicketLabel"})
            EXPECT_FALSE(window.findChild<QWidget*>(QLatin1String(name))->isVisible()) << name << tester;
        EXPECT_TRUE(in<QPushButton>(window, "reportErrorButton")->isVisible());
        EXPECT_TRUE(in<QPushButton>(window, "sendFeedbackButton")->isVisible());
    }
}

} // namespace
