/*
 * Tests a settings registry that writes values and calls observers by slot name, plus typed
 * accessors for settings whose text also records who chose the value. A write goes through
 * setValueInGroup(), which compares it with the stored value, writes a real change and calls the
 * slots registered for that group and key, queued if the observer lives on another thread. Tests
 * read the file through separate QSettings objects to check the stored text, and compare the
 * file's inode to prove that nothing was written. The last tests cover values that an installer
 * supplies and how they rank against the user's and the server's.
 */
#include "util/Settings.h"

#include "EventLoopWait.h"
#include "TempHome.h"

#include <QPointer>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace {

using kivo::test::TempHome;

// An observer that records which of its slots ran, into a list shared by all.
class Recorder : public QObject
{
    Q_OBJECT

public:
    // The list is not owned and must outlive the recorder. Sharing one list is what lets a test
    // see the order of calls across several observers.
    Recorder(const QString& name, QStringList* calls) : m_name(name), m_calls(calls) {}
    QPointer<QObject> victim; // destroyed by destroyVictim
    QThread* ranOn = nullptr;

    // The registry gets slots as plain names and calls them through the meta-object, so a method
    // without Q_INVOKABLE would not be found.
    Q_INVOKABLE void onFirst()
    {
        ranOn = QThread::currentThread();
        m_calls->append(m_name + QStringLiteral(":first"));
    }
    Q_INVOKABLE void onSecond() { m_calls->append(m_name + QStringLiteral(":second")); }
    Q_INVOKABLE void destroyVictim()
    {
        m_calls->append(m_name + QStringLiteral(":destroy"));
        // The QPointer turns null if the victim has already died elsewhere, and deleting null does
        // nothing.
        delete victim.data();
    }

private:
    QString m_name;
    QStringList* m_calls;
};

const QString group = QStringLiteral("ChatWidget");
const QString key = QStringLiteral("sendKey");

class SettingsTest : public kivo::test::TempHomeTest
{
protected:
    // Each write makes a new file, so an unchanged inode means nothing was written.
    static ino_t settingsInode()
    {
        struct stat info {};
        // 0 stands for "no such file". Two missing files would therefore compare as equal, which
        // is why a test must check for a value other than 0 before relying on the inode.
        if (::stat(QFile::encodeName(QSettings().fileName()).constData(), &info) != 0)
            return 0;
        return info.st_ino;
    }

    // Goes around the registry, so no observer hears of it. The local QSettings writes its changes
    // out when it is destroyed, before the caller goes on.
    static void store(const QString& group, const QString& key, const QVariant& value)
    {
        QSettings settings;
        settings.setValue(group + QLatin1Char('/') + key, value);
    }

    Settings settings;
    QStringList calls;
};

TEST_F(SettingsTest, ARealChangeCallsEachRegisteredSlotOnceInRegistrationOrder)
{
    Recorder a(QStringLiteral("a"), &calls);
    Recorder b(QStringLiteral("b"), &calls);
    settings.observeValueInGroup(group, key, &a, "onFirst");
    settings.observeValueInGroup(group, key, &b, "onFirst");
    settings.observeValueInGroup(group, key, &a, "onFirst"); // the same pair again
    settings.observeValueInGroup(group, key, &a, "onSecond");
    // Neither a slot name that does not exist nor a registration for another key may add a call or
    // disturb the others.
    settings.observeValueInGroup(group, key, &b, "noSuchSlot");
    settings.observeValueInGroup(group, QStringLiteral("other"), &b, "onSecond");

    EXPECT_TRUE(settings.setValueInGroup(group, key, 1));
    EXPECT_EQ(calls, (QStringList{"a:first", "b:first", "a:second"}));
    EXPECT_EQ(Settings::valueInGroup(group, key).toInt(), 1);

    // The stored value again: no write, nobody called.
    const ino_t written = settingsInode();
    ASSERT_NE(written, ino_t(0));
    calls.clear();
    EXPECT_TRUE(settings.setValueInGroup(group, key, 1));
    // The file gives back the text "1" for the number 1, so the comparison has to treat the two as
    // equal; otherwise saving an unchanged value after a restart would notify everybody.
    EXPECT_TRUE(settings.setValueInGroup(group, key, QStringLiteral("1"))); // as the file holds it
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(settingsInode(), written);

    EXPECT_TRUE(settings.setValueInGroup(group, key, 2));
    EXPECT_EQ(calls, (QStringList{"a:first", "b:first", "a:second"}));
}

TEST_F(SettingsTest, ADestroyedObserverIsForgottenWithItsKey)
{
    auto* gone = new Recorder(QStringLiteral("gone"), &calls);
    Recorder stays(QStringLiteral("stays"), &calls);
    settings.observeValueInGroup(group, key, gone, "onFirst");
    settings.observeValueInGroup(group, QStringLiteral("other"), gone, "onFirst");
    settings.observeValueInGroup(group, QStringLiteral("other"), &stays, "onFirst");
    // One object may be registered under several keys. Its end must clear the first key completely
    // and leave just the other observer under the second.
    delete gone;
    EXPECT_TRUE(settings.observersOf(group, key).isEmpty());
    ASSERT_EQ(settings.observersOf(group, QStringLiteral("other")).size(), 1);
    EXPECT_EQ(settings.observersOf(group, QStringLiteral("other"))[0].observer, &stays);

    EXPECT_TRUE(settings.setValueInGroup(group, key, 7));
    EXPECT_TRUE(settings.setValueInGroup(group, QStringLiteral("other"), 7));
    EXPECT_EQ(calls, QStringList{"stays:first"});

    // One observer's slot destroys a later one of the same change.
    auto* victim = new Recorder(QStringLiteral("victim"), &calls);
    stays.victim = victim;
    Settings second; // a fresh registry
    second.observeValueInGroup(group, key, &stays, "destroyVictim");
    second.observeValueInGroup(group, key, victim, "onFirst");
    calls.clear();
    // 8 differs from the stored 7, so this is a real change. The first slot deletes the second
    // observer while the calls are still being made, and the registry has to notice that before
    // calling it; a list of plain pointers copied beforehand would lead to a deleted object.
    EXPECT_TRUE(second.setValueInGroup(group, key, 8));
    EXPECT_EQ(calls, QStringList{"stays:destroy"});
    EXPECT_EQ(second.observersOf(group, key).size(), 1);
}

TEST_F(SettingsTest, AWriterOnAnotherThreadReachesTheObserverOnItsOwnThread)
{
    Recorder observer(QStringLiteral("gui"), &calls);
    settings.observeValueInGroup(group, key, &observer, "onFirst");
    std::thread writer([this] { EXPECT_TRUE(settings.setValueInGroup(group, key, 42)); });
    // Even with the writer finished, the call is still waiting in this thread's event queue. calls
    // is thus filled on this thread alone and needs no lock.
    writer.join();
    EXPECT_TRUE(calls.isEmpty()) << "queued to the observer's thread";
    ASSERT_TRUE(kivo::test::processEventsUntil([this] { return !calls.isEmpty(); }));
    EXPECT_EQ(calls, QStringList{"gui:first"});
    EXPECT_EQ(observer.ranOn, QThread::currentThread());
}

TEST_F(SettingsTest, TheSingletonIsTheLatestLiveObject)
{
    EXPECT_EQ(Settings::instance(), &settings);
    {
        Settings later;
        EXPECT_EQ(Settings::instance(), &later);
    }
    // The end of the latest object leaves no singleton, although the fixture's settings is still
    // alive; there is no return to an earlier one.
    EXPECT_EQ(Settings::instance(), nullptr);

    auto* first = new Settings;
    Settings second;
    delete first; // not the singleton any more: leaves it alone
    EXPECT_EQ(Settings::instance(), &second);
}

TEST_F(SettingsTest, SourceTaggedValuesAreParsedFromTheirText)
{
    // The text is split at its first dash: "1-a-b" gives the value "1" and the source "a-b", and
    // without a dash the source is empty. Both readers get the same text. Scaling is on for "1"
    // and "true", so "2-user" is off; the action needs a number, so "true-user" falls back to
    // AskUser, yet still counts as found.
    const struct
    {
        const char* stored; // null: absent
        bool scale;
        Settings::ActionOnCloseValue action;
        bool found;
        QString source;
    } cases[] = {
        {"1-autodetected", true, Settings::KeepRunningInBackground, true, "autodetected"},
        {"true-user", true, Settings::AskUser, true, "user"},
        {"0-user", false, Settings::AskUser, true, "user"},
        {"2-user", false, Settings::Quit, true, "user"},
        {"1", false, Settings::KeepRunningInBackground, true, ""},
        {"1-a-b", true, Settings::KeepRunningInBackground, true, "a-b"},
        {"True-user", false, Settings::AskUser, true, "user"}, // the prefix test is case-sensitive
        {nullptr, false, Settings::AskUser, false, ""},
    };
    for (const auto& c : cases) {
        for (const char* name : {Settings::ScaleForHighDpiKey, Settings::ActionOnCloseKey}) {
            // Removing first makes the null case really absent instead of leaving the text of the
            // previous case in place.
            QSettings().remove(QStringLiteral("Settings/") + QLatin1String(name));
            if (c.stored)
                store(QStringLiteral("Settings"), QLatin1String(name), QLatin1String(c.stored));
        }
        // Both outputs start with a wrong value, so a reader that leaves one unwritten fails; for
        // an absent setting the source must be reset to empty.
        bool found = !c.found;
        QString source = QStringLiteral("unset");
        EXPECT_EQ(Settings::scaleForHighDpi(&found, &source), c.scale) << c.stored;
        EXPECT_EQ(found, c.found) << c.stored;
        EXPECT_EQ(source, c.source) << c.stored;
        found = !c.found;
        source = QStringLiteral("unset");
        EXPECT_EQ(Settings::actionOnClose(&found, &source), c.action) << c.stored;
        EXPECT_EQ(found, c.found) << c.stored;
        EXPECT_EQ(source, c.source) << c.stored;
    }
    EXPECT_FALSE(Settings::scaleForHighDpi()) << "no out-parameters needed";
}

TEST_F(SettingsTest, TypedWritersStoreTheirLayoutAndNotifyObservers)
{
    Recorder window(QStringLiteral("window"), &calls);
    settings.observeValueInGroup(QStringLiteral("MainWindow"), QStringLiteral("useAvatarAsWindowIcon"), &window,
                                 "onFirst");
    QList<int> actionChanged;
    // No event loop is needed: a lambda connected without a context object runs directly inside
    // the emitting call.
    QObject::connect(&settings, &Settings::actionOnCloseChanged, [&](int value) { actionChanged << value; });

    EXPECT_TRUE(settings.setScaleForHighDpi(true, QStringLiteral("autodetected")));
    EXPECT_TRUE(settings.setActionOnClose(Settings::Quit, QStringLiteral("user")));
    EXPECT_TRUE(
        settings.setActionOnClose(Settings::Quit, QStringLiteral("user"))); // stored already: still signalled
    EXPECT_TRUE(settings.setMinimizeAfterLogin(QStringLiteral("server-true")));
    EXPECT_FALSE(settings.useAvatarAsWindowIcon());
    EXPECT_TRUE(settings.setUseAvatarAsWindowIcon(true));
    EXPECT_TRUE(settings.setUseAvatarAsWindowIcon(true));

    // A separate object shows the raw text: the value as a number, a dash, then the source. True
    // from "autodetected" becomes "1-autodetected", and Quit from "user" becomes "2-user".
    const QSettings stored;
    EXPECT_EQ(stored.value(QStringLiteral("Settings/scaleForHighDpi")).toString(), QStringLiteral("1-autodetected"));
    EXPECT_EQ(stored.value(QStringLiteral("Settings/actionOnClose")).toString(), QStringLiteral("2-user"));
    EXPECT_EQ(stored.value(QStringLiteral("Settings/minimizeAfterLogin")).toString(), QStringLiteral("server-true"));
    EXPECT_TRUE(settings.useAvatarAsWindowIcon());
    // The two ways of notifying differ. The signal comes with every call of setActionOnClose(), so
    // Quit appears twice, while an observer is called for real changes and so appears once for two
    // equal writes.
    EXPECT_EQ(actionChanged, (QList<int>{Settings::Quit, Settings::Quit}));
    EXPECT_EQ(calls, QStringList{"window:first"});
}

TEST_F(SettingsTest, TheUsersMinimiseChoiceWinsElseTheInstallersYesElseTheServersLast)
{
    // A stored "user-" choice beats the installer's 1, and that 1 beats what the server said last:
    // "server-false" with 1 gives "installer-true". An installer's 0 is no objection, so the
    // server's value stands, and 2 counts as absent. Stored text with another prefix, such as
    // "User-true" or "installer-true", is ignored, and an empty result means that nobody has
    // decided.
    const struct
    {
        const char* stored; // null: absent
        QVariant installer; // invalid: absent
        const char* expected;
    } cases[] = {
        {"user-false", 1, "user-false"},
        {"user-true", QVariant(), "user-true"},
        {"server-true", QVariant(), "server-true"},
        {"server-false", 0, "server-false"},
        {"server-false", 1, "installer-true"},
        {nullptr, QStringLiteral("1"), "installer-true"},
        {nullptr, 2, ""},
        {nullptr, QVariant(), ""},
        {"User-true", QVariant(), ""},
        {"installer-true", QVariant(), ""},
    };
    for (const auto& c : cases) {
        QSettings().remove(QStringLiteral("Settings/minimizeAfterLogin"));
        if (c.stored)
            EXPECT_TRUE(settings.setMinimizeAfterLogin(QLatin1String(c.stored)));
        // An invalid QVariant removes the value, so nothing is left over from the previous case.
        TempHome::setInstallerValue(QLatin1String(Settings::InstallerMinimizeAfterLoginKey), c.installer);
        EXPECT_EQ(settings.minimizeAfterLogin(), QLatin1String(c.expected)) << c.stored;
    }
}

TEST_F(SettingsTest, OnlyTheInstallersOneDisablesTheProxy)
{
    // The value must be exactly 1, as a number or as text. A plain toBool() would also accept 2
    // and "yes" and switch the proxy off for them.
    const struct
    {
        QVariant value;
        bool disabled;
    } cases[] = {{QVariant(), false}, {1, true}, {QStringLiteral("1"), true}, {0, false},
                 {2, false},          {QStringLiteral("yes"), false}};
    for (const auto& c : cases) {
        TempHome::setInstallerValue(QLatin1String(Settings::InstallerDisableNetworkProxyKey), c.value);
        EXPECT_EQ(settings.isIgnoreWindowsProxySettings(), c.disabled) << c.value.toString().toStdString();
        EXPECT_EQ(Settings::isNetworkProxyDisabledByInstaller(), c.disabled);
    }
}

} // namespace

#include "SettingsTest.moc"
