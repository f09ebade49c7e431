/*
 * Drives the General and Security pages of a real settings window and checks what each action
 * stores, what it asks of the application object and what the controls show afterwards. The window
 * gets a recording host in place of the application, and widgets are found by object name and
 * clicked. Stored values are read back through Settings rather than from the window. A click that
 * opens a confirmation does not return until the sheet is answered, so a polling helper has to be
 * running before that click.
 */
#include "ui/settings/SettingsWidget.h"

#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/settings/DeviceSettingsHost.h"
#include "util/Settings.h"
#include "util/SettingsHelper.h"
#include "webclient/WebClient.h"
#include "widget/PopupSheet.h"

#include "SheetEnding.h"
#include "TempHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace kivo::test {
namespace {

// The application object's part, recorded in the order it was asked.
class RecordingHost : public DeviceSettingsHost
{
public:
    bool isAutoStartEnabled() const override { return autoStart; }
    bool isMachineWideAutoStartEnabled() const override { return machineWide; }
    // The call is recorded even when the entry cannot be written; autoStart then keeps its old
    // value, so a caller that asks again sees that the write did not take. The flags print as
    // digits: enable true with keepExisting false gives "setAutoStartEnabled 1 0".
    void setAutoStartEnabled(bool enable, bool keepExisting) override
    {
        calls << QStringLiteral("setAutoStartEnabled %1 %2").arg(enable).arg(keepExisting);
        if (entryWritable)
            autoStart = enable;
    }
    void scheduleDeleteDatabaseAfterLogout() override { calls << QStringLiteral("schedule"); }
    // An empty message leaves the trailing blank in place, so "logout " in an expected list means
    // a logout without a message.
    void logout(const QString& message) override { calls << QStringLiteral("logout ") + message; }
    // The error text is written only on failure, and the pointer is not checked, so a caller has
    // to pass one whenever deleted is false.
    bool deleteSettings(QString* error) override
    {
        calls << QStringLiteral("deleteSettings");
        if (!deleted)
            *error = QStringLiteral("the file is read-only");
        return deleted;
    }
    void quitLater() override { calls << QStringLiteral("quitLater"); }

    bool autoStart = false;
    bool machineWide = false;
    bool entryWritable = true;
    bool deleted = true;
    // One list for all methods, so that a comparison also checks the order between different
    // calls.
    QStringList calls;
};

// Answers each popup sheet of the window as told, recording its text.
class Answers
{
public:
    // The steps are used up in order, one for each sheet that appears. Create the object before
    // the click that opens the first sheet: the timer fires inside the event loop the sheet runs.
    explicit Answers(QList<std::function<void(PopupSheet*)>> steps) : m_steps(std::move(steps))
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            // A sheet may be a window of its own or a child of one, so both lists are searched; a
            // widget found in both does no harm, because the first match ends the round.
            for (QWidget* widget : QApplication::topLevelWidgets() + QApplication::allWidgets()) {
                auto* sheet = qobject_cast<PopupSheet*>(widget);
                // A sheet that stays visible for a while after its answer would otherwise use up
                // the next step too. Once the steps have run out, further sheets are left alone.
                if (!sheet || !sheet->isVisible() || sheet == m_last || m_steps.isEmpty())
                    continue;
                // Remembered and read before the step runs, since the answer may close and destroy
                // the sheet.
                m_last = sheet;
                texts << sheet->infoText();
                m_steps.takeFirst()(sheet);
                // The widget list was taken before the answer, which may have destroyed some of
                // its entries, so the loop must not go on.
                return;
            }
        });
        m_poll.start(5);
    }
    QStringList texts;

private:
    QList<std::function<void(PopupSheet*)>> m_steps;
    // Turns null when the sheet is destroyed, so a later sheet at the same address is not taken
    // for the one already answered.
    QPointer<PopupSheet> m_last;
    QTimer m_poll;
};

const auto yes = [](PopupSheet* sheet) { sheet->performPrimaryAction(); };
const auto no = [](PopupSheet* sheet) { sheet->performSecondaryAction(); };

class SettingsGeneralSecurityTest : public TempHomeTest
{
protected:
    // A default-constructed QSettings finds its storage by these names, and the minimise test
    // below uses one directly.
    SettingsGeneralSecurityTest() { SettingsHelper::setApplicationAndOrganizationNames(); }
    void TearDown() override { endEverySheet(); }

    // The host is handed over after construction, as a separate step; the window keeps using the
    // fixture's object, so the fixture must outlive it.
    std::unique_ptr<SettingsWidget> makeWindow()
    {
        auto window = std::make_unique<SettingsWidget>();
        window->setDeviceSettingsHost(&host);
        return window;
    }

    // EXPECT reports the missing name before the null is returned, so the log tells which widget
    // was absent even if the caller goes on to use the pointer. Widgets that are not push buttons
    // need T spelled out.
    template<typename T = QPushButton>
    static T* in(SettingsWidget& window, const char* name)
    {
        T* found = window.findChild<T*>(QLatin1String(name));
        EXPECT_TRUE(found) << name;
        return found;
    }

    static QString stored(const char* group, const char* key)
    {
        return Settings::valueInGroup(QLatin1String(group), QLatin1String(key)).toString();
    }

    // The window is not given this object, yet a click in the window makes its signals fire and
    // its setters move the window's buttons.
    Settings settings;
    RecordingHost host;
};

// A click stores the choice with the source "user" and tells it; a choice
// made elsewhere (the main window's close question) moves the buttons.
TEST_F(SettingsGeneralSecurityTest, TheCloseActionIsStoredAndFollowsChangesMadeElsewhere)
{
    auto window = makeWindow();
    window->setCurrentCategory(SettingsWidget::General);
    window->show();
    // Attached after the window has loaded, so that just the clicks are counted.
    QSignalSpy told(&settings, &Settings::actionOnCloseChanged);
    EXPECT_TRUE(in(*window, "askOnCloseButton")->isChecked());
    // The stored text is the action's number and then its source. The close button is listed twice
    // on purpose: choosing what is already chosen is stored and told again, so the four clicks
    // give counts of 1, 2, 3 and 4.
    const std::pair<const char*, const char*> clicks[] = {
        {"closeOnCloseButton", "2-user"}, {"closeOnCloseButton", "2-user"}, {"minimizeOnCloseButton", "1-user"},
        {"askOnCloseButton", "0-user"}};
    int expected = 0;
    for (const auto& [button, value] : clicks) {
        in(*window, button)->click();
        EXPECT_TRUE(in(*window, button)->isChecked()) << button;
        // The send key's radio buttons are a choice of their own.
        EXPECT_TRUE(in<QRadioButton>(*window, "sendOnShiftEnterRadioButton")->isChecked()) << button;
        EXPECT_EQ(stored("Settings", "actionOnClose"), QLatin1String(value)) << button;
        ASSERT_EQ(told.count(), ++expected) << button;
    }
    EXPECT_EQ(told.at(0).at(0).toInt(), 2);
    EXPECT_EQ(told.at(1).at(0).toInt(), 2);

    EXPECT_TRUE(settings.setActionOnClose(Settings::KeepRunningInBackground, QStringLiteral("user")));
    EXPECT_TRUE(in(*window, "minimizeOnCloseButton")->isChecked());
    // No button stands for 7; an unknown value must leave the present choice alone instead of
    // clearing the group.
    emit settings.actionOnCloseChanged(7);
    EXPECT_TRUE(in(*window, "minimizeOnCloseButton")->isChecked());

    // A later window opens on what is stored.
    auto later = makeWindow();
    EXPECT_TRUE(in(*later, "minimizeOnCloseButton")->isChecked());
}

// The switch hands the choice to the application object; an entry for
// every user takes the row away.
TEST_F(SettingsGeneralSecurityTest, AutostartGoesToTheApplicationAndAMachineWideEntryHidesTheRow)
{
    host.autoStart = true;
    auto window = makeWindow();
    window->setCurrentCategory(SettingsWidget::General);
    window->show();
    auto* autoStart = in<QAbstractButton>(*window, "autoStartSwitch");
    EXPECT_TRUE(autoStart->isChecked());
    EXPECT_TRUE(host.calls.isEmpty()) << "loading writes nothing back";
    // The switch starts on, so the first click asks for off ("0 0") and the second for on again
    // ("1 0"). Neither asks to keep an existing entry.
    autoStart->click();
    autoStart->click();
    EXPECT_EQ(host.calls, (QStringList{"setAutoStartEnabled 0 0", "setAutoStartEnabled 1 0"}));
    EXPECT_EQ(in<QLabel>(*window, "autoStartLabel")->text(), QStringLiteral("Start at login"));

    host.machineWide = true;
    // The host has no signal for its changes; handing it over again is what makes the window read
    // it anew.
    window->setDeviceSettingsHost(&host);
    for (const char* row : {"autoStartLabel", "autoStartSwitch", "autoStartLine"})
        EXPECT_FALSE(window->findChild<QWidget*>(QLatin1String(row))->isVisible()) << row;

    // Without an application object the switch and the device actions do nothing: disabled.
    window->setDeviceSettingsHost(nullptr);
    EXPECT_FALSE(autoStart->isEnabled());
    EXPECT_FALSE(in(*window, "deleteDataButton")->isEnabled());
    EXPECT_FALSE(in(*window, "deleteSettingsButton")->isEnabled());
    // This button depends on the web client rather than on the host, and this window has not been
    // given one.
    EXPECT_FALSE(in(*window, "resetPasswordButton")->isEnabled()) << "no web client";
}

// The switch shows the entry as it is after the write, not the click.
TEST_F(SettingsGeneralSecurityTest, AnAutostartEntryThatCannotBeWrittenPutsTheSwitchBack)
{
    // Third row traced: the entry is off, the click asks for on, the host records the call but
    // keeps autoStart false, and the switch has to return to off.
    struct Case
    {
        bool before;
        bool writable;
        bool shown;
    };
    const Case cases[] = {
        {false, true, true},
        {true, true, false},
        {false, false, false},
        {true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "before " << c.before << " writable " << c.writable);
        host.autoStart = c.before;
        host.entryWritable = c.writable;
        auto window = makeWindow();
        window->setCurrentCategory(SettingsWidget::General);
        window->show();
        auto* autoStart = in<QAbstractButton>(*window, "autoStartSwitch");
        // Fatal, because the click toggles whatever is shown; from a wrong start the final state
        // would prove nothing.
        ASSERT_EQ(autoStart->isChecked(), c.before);
        autoStart->click();
        EXPECT_EQ(host.autoStart, c.shown);
        EXPECT_EQ(autoStart->isChecked(), c.shown);
    }
}

TEST_F(SettingsGeneralSecurityTest, HighDpiSendKeyAndMinimiseAreStoredAsTheUsersChoice)
{
    auto window = makeWindow();
    window->setCurrentCategory(SettingsWidget::General);
    window->show();
    // Counts requests to restart. The choice itself is stored whichever answer is given, so No
    // leaves "1-user" with a count of 0, and Yes leaves "0-user" with a count of 1.
    QSignalSpy restart(window.get(), &SettingsWidget::needToRestartApp);
    auto* highDpi = in<QAbstractButton>(*window, "scaleForHighDpiSwitch");
    {
        // The block ends this helper's timer before the next click gets an answerer of its own.
        Answers answers({no});
        highDpi->click();
        EXPECT_EQ(answers.texts, QStringList{"You must restart the application for this setting to take effect.\n"
                                             "Do you want to quit now?"});
    }
    EXPECT_EQ(stored("Settings", "scaleForHighDpi"), QStringLiteral("1-user"));
    EXPECT_TRUE(highDpi->isChecked());
    EXPECT_EQ(restart.count(), 0);
    {
        Answers answers({yes});
        highDpi->click();
    }
    EXPECT_EQ(stored("Settings", "scaleForHighDpi"), QStringLiteral("0-user"));
    EXPECT_EQ(restart.count(), 1);

    // Shift+Enter is the choice of an untouched window, so Enter goes first and both clicks really
    // change something.
    in<QRadioButton>(*window, "sendOnEnterRadioButton")->click();
    EXPECT_EQ(ChatWidget::sendKeyOption(), ChatWidget::SendOnEnter);
    in<QRadioButton>(*window, "sendOnShiftEnterRadioButton")->click();
    EXPECT_EQ(ChatWidget::sendKeyOption(), ChatWidget::SendOnShiftEnter);

    auto* minimize = in<QAbstractButton>(*window, "securityMinimizeAfterLoginSwitch");
    minimize->click();
    // Here the source comes before the value, the reverse of the "1-user" form used by the other
    // settings.
    EXPECT_EQ(stored("Settings", "minimizeAfterLogin"), QStringLiteral("user-true"));
    minimize->click();
    EXPECT_EQ(stored("Settings", "minimizeAfterLogin"), QStringLiteral("user-false"));
}

// The server's policy, read only; the minimise switch follows it only
// while nobody here chose.
TEST_F(SettingsGeneralSecurityTest, ThePolicyLabelsAndTheMinimiseTable)
{
    // The server's minimise is on in each row, so an unchecked switch can come only from something
    // overriding it. Just "user-false" does, and it does so even against an installer value of 1;
    // texts from "installer" or "server" are passed over.
    const struct
    {
        const char* stored; // null: absent
        QVariant installer;
        bool checked; // with the server's minimise on
    } rows[] = {
        {"user-false", QVariant(), false},
        {"installer-true", QVariant(), true}, // no installer value: a stored text decides nothing
        {nullptr, 1, true},
        {"user-false", 1, false},
        {nullptr, QVariant(), true},
        {"server-false", QVariant(), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.stored ? row.stored : "absent") + " installer " +
                     row.installer.toString().toStdString());
        // Removes what the row before stored; a null row relies on the key being absent.
        QSettings().remove(QStringLiteral("Settings/minimizeAfterLogin"));
        if (row.stored)
            EXPECT_TRUE(settings.setMinimizeAfterLogin(QLatin1String(row.stored)));
        TempHome::setInstallerValue(QLatin1String(Settings::InstallerMinimizeAfterLoginKey), row.installer);
        WebClient client;
        client.parseSecuritySettings({{QStringLiteral("minimize_app"), true}});
        auto window = makeWindow();
        // The policy was parsed beforehand and no signal follows, so handing over the client must
        // itself load the switch.
        window->setWebClient(&client);
        EXPECT_EQ(in<QAbstractButton>(*window, "securityMinimizeAfterLoginSwitch")->isChecked(), row.checked);
    }
    // The installer value lies outside the window, so it is cleared before the remaining checks.
    TempHome::setInstallerValue(QLatin1String(Settings::InstallerMinimizeAfterLoginKey), QVariant());

    auto window = makeWindow();
    // Before a web client the form's texts stand.
    EXPECT_EQ(in<QLabel>(*window, "securityInactivyTimeLabel")->text(), QStringLiteral("10 min"));
    WebClient client;
    // A lock that is off shows as "0 min" although the time says 15, and the absent
    // remember_password counts as off.
    client.parseSecuritySettings({{QStringLiteral("remember_username"), true},
                                  {QStringLiteral("inactivity_lock"), false},
                                  {QStringLiteral("inactivity_time"), 15},
                                  {QStringLiteral("lock_out_time"), 7}});
    window->setWebClient(&client);
    const auto labels = [&] {
        QStringList texts;
        for (const char* name : {"rememberUserNameTextIndicator", "rememberPasswordTextIndicator",
                                 "securityInactivyTimeLabel", "securityFailedLoginLockoutTimeLabel"})
            texts << in<QLabel>(*window, name)->text();
        return texts;
    };
    EXPECT_EQ(labels(), (QStringList{"On", "Off", "0 min", "7 min"}));
    // A change notification of the policy while the window is open.
    client.parseSecuritySettings({{QStringLiteral("remember_password"), true},
                                  {QStringLiteral("inactivity_lock"), true},
                                  {QStringLiteral("inactivity_time"), 15}});
    // The second policy replaces the first as a whole: remember_username is missing now and falls
    // back to "Off", and the lockout time returns to 5 instead of keeping 7.
    emit client.securitySettingsChanged();
    EXPECT_EQ(labels(), (QStringList{"Off", "On", "15 min", "5 min"}));
    EXPECT_TRUE(in(*window, "resetPasswordButton")->isEnabled());
}

// Yes deletes then quits from the top of the loop, after telling; No does
// nothing. Delete Data schedules the deletion before it logs out.
TEST_F(SettingsGeneralSecurityTest, TheDeviceActionsAskFirstAndRunInOrder)
{
    auto window = makeWindow();
    window->setCurrentCategory(SettingsWidget::Security);
    window->show();
    // Each row lists one answer per expected sheet. A failed deletion still ends in quitLater;
    // just the second sheet's text differs, carrying the error the host supplied.
    const struct
    {
        const char* button;
        QList<std::function<void(PopupSheet*)>> answers;
        bool deleted;
        QStringList texts;
        QStringList calls;
    } rows[] = {
        {"deleteSettingsButton", {no}, true, {"Are you sure to DELETE SETTINGS?"}, {}},
        {"deleteSettingsButton",
         {yes, yes},
         true,
         {"Are you sure to DELETE SETTINGS?", "You need to restart the application for the new settings to make effect"},
         {"deleteSettings", "quitLater"}},
        {"deleteSettingsButton",
         {yes, yes},
         false,
         {"Are you sure to DELETE SETTINGS?", "Not every setting could be deleted:\nthe file is read-only"},
         {"deleteSettings", "quitLater"}},
        {"deleteDataButton", {no}, true, {"Are you sure to DELETE ALL DATA?"}, {}},
        {"deleteDataButton", {yes}, true, {"Are you sure to DELETE ALL DATA?"}, {"schedule", "logout "}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.button) + " " + row.texts.join('|').toStdString());
        host.calls.clear();
        host.deleted = row.deleted;
        // Made anew for each row, so no unused step or remembered sheet carries over.
        Answers answers(row.answers);
        in(*window, row.button)->click();
        EXPECT_EQ(answers.texts, row.texts);
        // The order counts: the deletion must be scheduled before the logout.
        EXPECT_EQ(host.calls, row.calls);
    }
}

} // namespace
} // namespace kivo::test
