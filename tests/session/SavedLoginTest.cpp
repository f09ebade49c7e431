/*
 * Checks what is kept from one sign-in to the next: the choice between offline and network login,
 * the remembered names and password, and the user data the offline login needs. The choice depends
 * on the e-mail and time saved with the last network login, so saveUserInfo is what makes a later
 * offline login possible. The last two tests fill the disk during a save and check that such a
 * save does not count. The raw settings keys are read beside the class, so these tests also fix
 * the names and layout in the file.
 */
#include "session/SavedLogin.h"

#include "FileSizeLimit.h"
#include "KeyFileWorkFactor.h"
#include "TempHome.h"

#include "core/Crypto.h"
#include "core/FileCryptoKeyStore.h"
#include "webclient/WebClientUserInfo.h"

#include "util/SettingsHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Path = SavedLogin::Path;

// The e-mail comes first: if it does not match exactly, letter case included, the answer is
// Network whatever the other values say. For the same user a disabled network gives Offline at any
// age, even against a forced network login. After that, forcing gives Network, and otherwise the
// saved time must fall on today's date.
TEST(SavedLogin, TheOfflineLoginIsChosenOnlyForTheSameUserOnTheSameDayOrWithTheNetworkDisabled)
{
    const QString me = QStringLiteral("alice@example.test");
    const QDateTime now(QDate(2026, 3, 4), QTime(18, 0));
    const QDateTime morning(QDate(2026, 3, 4), QTime(0, 5));
    // Only 18 hours and 5 minutes before now, yet on another date: the rule compares calendar
    // days, not a span of 24 hours. The morning time is just ten minutes later and still counts.
    const QDateTime yesterday(QDate(2026, 3, 3), QTime(23, 55));
    struct Case
    {
        const char* name;
        QString savedEmail;
        QDateTime savedTime;
        bool disableNetwork;
        bool forceNetworkLogin;
        Path path;
    } cases[] = {
        {"same user, same day", me, morning, false, false, Path::Offline},
        {"same user, day before", me, yesterday, false, false, Path::Network},
        {"another user today", QStringLiteral("bob@example.test"), morning, false, false, Path::Network},
        {"case variant is not the saved e-mail", QStringLiteral("Alice@example.test"), morning, false, false,
         Path::Network},
        {"nothing saved", QString(), QDateTime(), false, false, Path::Network},
        {"e-mail without a time", me, QDateTime(), false, false, Path::Network},
        {"network disabled, older day", me, yesterday, true, false, Path::Offline},
        {"network disabled, another user", QStringLiteral("bob@example.test"), morning, true, false, Path::Network},
        {"forced network login", me, morning, false, true, Path::Network},
        {"disabled network wins over forcing", me, yesterday, true, true, Path::Offline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SavedLogin::choosePath(me, c.savedEmail, c.savedTime, now, c.disableNetwork, c.forceNetworkLogin),
                  c.path);
    }
}

// Gives each test a home of its own, with helpers that reach the settings directly and build one
// user whose data can be saved and loaded.
class SavedLoginSettings : public kivo::test::TempHomeTest
{
protected:
    // A QSettings made without arguments finds its file by these names, so they must be set before
    // the helpers below are used.
    void SetUp() override { SettingsHelper::setApplicationAndOrganizationNames(); }

    // Opens the settings anew on each call, so a test sees what was handed over by the code under
    // test and not an object kept from before.
    static QVariant value(const QString& key)
    {
        QSettings settings;
        settings.beginGroup(QStringLiteral("KivoApplication"));
        return settings.value(key);
    }
    static void setValue(const QString& key, const QVariant& value)
    {
        QSettings settings;
        settings.beginGroup(QStringLiteral("KivoApplication"));
        settings.setValue(key, value);
    }

    // Alice's key pair, her login data and her way in, for the saves.
    std::unique_ptr<core::Crypto> aliceCrypto() const
    {
        auto crypto = std::make_unique<core::Crypto>(
            new core::FileCryptoKeyStore(home.filePath(QStringLiteral("keys")).toStdString()));
        // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns
        // nothing.
        EXPECT_TRUE(crypto->initForUser("u1", "Alice-pw-1"));
        return crypto;
    }
    // The id must be the one aliceCrypto was set up for and the e-mail the one alicePath asks
    // about; otherwise a good save would still not lead to the offline login.
    static WebClientUserInfo aliceInfo()
    {
        WebClientUserInfo info;
        info.credentials.userName = QStringLiteral("alice@example.test");
        info.credentials.kivoId = QStringLiteral("u1");
        return info;
    }
    // This form takes no saved e-mail or time and finds them itself, so its answer tells whether a
    // save counted.
    static Path alicePath(const QDateTime& now)
    {
        return SavedLogin::choosePath(QStringLiteral("alice@example.test"), now, false, false);
    }

    // Leaves visible at its default; the test of the hidden box changes it afterwards.
    static SavedLogin::RememberMe remember(bool checked, bool allowUserName, bool allowPassword)
    {
        SavedLogin::RememberMe r;
        r.userName = QStringLiteral("new@example.test");
        r.password = QStringLiteral("New-pw-1");
        r.checked = checked;
        r.allowUserName = allowUserName;
        r.allowPassword = allowPassword;
        return r;
    }

    // As many names as the list holds, so adding one has to push one out.
    const QStringList five{QStringLiteral("a@x"), QStringLiteral("b@x"), QStringLiteral("c@x"),
                           QStringLiteral("d@x"), QStringLiteral("e@x")};
    // Held for the whole test, so it is in place before aliceCrypto sets up the user.
    kivo::test::KeyFileWorkFactor lightKeyFiles;
};

TEST_F(SavedLoginSettings, ARememberedUserGoesInFrontOfTheFirstFourNamesWithThePasswordWhenAllowed)
{
    setValue(QStringLiteral("userIdList"), five);
    EXPECT_TRUE(SavedLogin::storeRememberMe(remember(true, true, true)));
    // The new name and the first four make five, so "e@x" drops off the end.
    EXPECT_EQ(value(QStringLiteral("userIdList")).toStringList(),
              (QStringList{QStringLiteral("new@example.test"), QStringLiteral("a@x"), QStringLiteral("b@x"),
                           QStringLiteral("c@x"), QStringLiteral("d@x")}));
    EXPECT_TRUE(value(QStringLiteral("allowRememberMe")).toBool());
    EXPECT_TRUE(value(QStringLiteral("rememberMe")).toBool());
    EXPECT_EQ(value(QStringLiteral("userId")).toString(), QStringLiteral("new@example.test"));
    EXPECT_EQ(SettingsHelper::rememberedPassword(), QStringLiteral("New-pw-1"));
    // Never in clear in the store.
    EXPECT_FALSE(value(QStringLiteral("password")).toByteArray().contains("New-pw-1"));

    // Logged in again: moved to the front, not repeated; a password the
    // server no longer lets us keep goes.
    setValue(QStringLiteral("userIdList"), QStringList{QStringLiteral("a@x"), QStringLiteral("new@example.test")});
    // The name is already second in the list: it moves to the front and the list stays at two.
    // With allowPassword false the password stored by the first call is removed, not just left
    // unwritten.
    EXPECT_TRUE(SavedLogin::storeRememberMe(remember(true, true, false)));
    EXPECT_EQ(value(QStringLiteral("userIdList")).toStringList(),
              (QStringList{QStringLiteral("new@example.test"), QStringLiteral("a@x")}));
    EXPECT_FALSE(value(QStringLiteral("password")).isValid());
}

TEST_F(SavedLoginSettings, WithRememberingRefusedTheListEmptiesAndTheUserAndPasswordGo)
{
    setValue(QStringLiteral("userIdList"), five);
    // Fills in a user and a password first, so that the second call has something to remove.
    EXPECT_TRUE(SavedLogin::storeRememberMe(remember(true, true, true)));
    // The refused user name outweighs the checked box and the allowed password: nothing at all is
    // kept.
    EXPECT_TRUE(SavedLogin::storeRememberMe(remember(true, false, true)));
    EXPECT_TRUE(value(QStringLiteral("userIdList")).toStringList().isEmpty());
    EXPECT_FALSE(value(QStringLiteral("allowRememberMe")).toBool());
    EXPECT_FALSE(value(QStringLiteral("rememberMe")).toBool());
    EXPECT_FALSE(value(QStringLiteral("userId")).isValid());
    EXPECT_FALSE(value(QStringLiteral("password")).isValid());
}

TEST_F(SavedLoginSettings, AnUncheckedBoxKeepsTheListButForgetsTheUserUnlessTheBoxWasHidden)
{
    setValue(QStringLiteral("userIdList"), five);
    // Unchecking is the user's choice for this sign-in, so the names of others stay, and the new
    // name is not added.
    EXPECT_TRUE(SavedLogin::storeRememberMe(remember(false, true, true)));
    EXPECT_EQ(value(QStringLiteral("userIdList")).toStringList(), five);
    EXPECT_FALSE(value(QStringLiteral("rememberMe")).toBool());
    EXPECT_FALSE(value(QStringLiteral("userId")).isValid());

    SavedLogin::RememberMe hidden = remember(false, true, true);
    // A box that was not shown cannot have been unchecked by the user, so rememberMe goes back to
    // true even though checked is false. The name is still not stored.
    hidden.visible = false;
    EXPECT_TRUE(SavedLogin::storeRememberMe(hidden));
    EXPECT_TRUE(value(QStringLiteral("rememberMe")).toBool());
    EXPECT_FALSE(value(QStringLiteral("userId")).isValid());
}

TEST_F(SavedLoginSettings, ChangedCredentialsForgetThePasswordAndTheOfflineLoginOfThatUser)
{
    EXPECT_TRUE(SavedLogin::storeRememberMe(remember(true, true, true)));
    // Written by hand, since no network login is saved in this test; the id is found through the
    // e-mail beside it.
    setValue(QStringLiteral("lastNetworkLoginEmail"), QStringLiteral("new@example.test"));
    setValue(QStringLiteral("lastNetworkLoginKivoId"), QStringLiteral("u9"));
    EXPECT_EQ(SavedLogin::kivoIdOfLastNetworkLogin(QStringLiteral("new@example.test")), QStringLiteral("u9"));
    // The stored id belongs to one e-mail, and asking for another must not give it away.
    EXPECT_TRUE(SavedLogin::kivoIdOfLastNetworkLogin(QStringLiteral("other@example.test")).isEmpty());

    EXPECT_TRUE(SavedLogin::clearOnCredentialsChanged(QStringLiteral("new@example.test")));
    // Only the password is out of date, so the name stays remembered.
    EXPECT_EQ(value(QStringLiteral("userId")).toString(), QStringLiteral("new@example.test"));
    EXPECT_FALSE(value(QStringLiteral("password")).isValid());
    EXPECT_FALSE(value(QStringLiteral("lastNetworkLoginEmail")).isValid());
    // With the e-mail gone the id can no longer be matched to anyone, so the lookup comes back
    // empty.
    EXPECT_TRUE(SavedLogin::kivoIdOfLastNetworkLogin(QStringLiteral("new@example.test")).isEmpty());
}

// The offline login's data counts as saved only once the settings file has
// it: a write that fails (the disk full) turns the offline login off, and the
// next login goes over the network.
TEST_F(SavedLoginSettings, AWriteThatDoesNotReachTheFileTurnsTheOfflineLoginOff)
{
    const std::unique_ptr<core::Crypto> alice = aliceCrypto();
    const core::Crypto& crypto = *alice;
    WebClientUserInfo info = aliceInfo();
    // The same time is used to save and to choose the path, so a run across midnight does not turn
    // Offline into Network.
    const QDateTime now = QDateTime::currentDateTime();
    const auto path = [&] { return alicePath(now); };
    ASSERT_TRUE(SavedLogin::saveUserInfo(crypto, info, now));
    EXPECT_EQ(path(), SavedLogin::Path::Offline);

    // Makes the second save differ from the first, so the load at the end shows which of the two
    // it got.
    info.ownUser.firstName = QStringLiteral("Alice");
    {
        // Not one byte more on the disk: even the settings' lock file fails.
        kivo::test::FileSizeLimit full(0);
        // If the limit did not take hold, the save below would succeed and the test would fail for
        // the wrong reason.
        ASSERT_TRUE(full.isActive());
        EXPECT_FALSE(SavedLogin::saveUserInfo(crypto, info, now));
    }
    EXPECT_EQ(path(), SavedLogin::Path::Network);
    // The disk took nothing, not even the removal: the file keeps the last
    // whole save, which this run does not use.
    EXPECT_TRUE(value(QStringLiteral("lastNetworkLoginUserInfo")).isValid());
    WebClientUserInfo loaded;
    // The record of the first save is still there, but loading must refuse it as well, in step
    // with the path chosen above.
    EXPECT_FALSE(SavedLogin::loadUserInfo(crypto, QStringLiteral("u1"), &loaded));

    // The next save that reaches the file counts again.
    ASSERT_TRUE(SavedLogin::saveUserInfo(crypto, info, now));
    // The failed save must not block later ones: one that succeeds turns the offline login on
    // again in the same run.
    EXPECT_EQ(path(), SavedLogin::Path::Offline);
    ASSERT_TRUE(SavedLogin::loadUserInfo(crypto, QStringLiteral("u1"), &loaded));
    EXPECT_EQ(loaded.ownUser.firstName, QStringLiteral("Alice"));
}

// A disk that takes the settings file only in part (room for more than the
// file had, not for all it is to hold): Qt 5 puts the cut file in place and
// reports no error. The save is no save: the offline login is off, and every
// other key of the shared file is there again, read from the disk under a
// name no settings object of this process knows. A later save that the disk
// takes whole counts again, in this process and in the file.
TEST_F(SavedLoginSettings, ASaveTheDiskTakesOnlyInPartKeepsTheWholeFileAndTurnsTheOfflineLoginOff)
{
    const std::unique_ptr<core::Crypto> alice = aliceCrypto();
    const core::Crypto& crypto = *alice;
    WebClientUserInfo info = aliceInfo();
    const QDateTime now = QDateTime::currentDateTime();
    const auto path = [&] { return alicePath(now); };
    // Groups after "KivoApplication" in the file: what a cut loses first.
    const int otherKeys = 200;
    {
        QSettings settings;
        for (int i = 0; i < otherKeys; ++i)
            settings.setValue(QStringLiteral("Window/key%1").arg(i), QStringLiteral("value %1").arg(i));
    }
    // A whole save comes first, so the size taken next includes the 200 other keys and a complete
    // login record.
    ASSERT_TRUE(SavedLogin::saveUserInfo(crypto, info, now));
    const QString file = QSettings().fileName();
    const qint64 size = QFileInfo(file).size();
    ASSERT_GT(size, 0);
    // Copies the file under a new name and opens the copy, because QSettings objects for the same
    // path share what they hold in memory. QFile::copy does not overwrite, so each call needs a
    // name of its own. The copies lie outside the settings folder, whose listing is checked below.
    const auto onDisk = [&](const QString& name) {
        const QString copy = home.filePath(name);
        EXPECT_TRUE(QFile::copy(file, copy));
        return std::make_unique<QSettings>(copy, QSettings::IniFormat);
    };

    // The longer name has to need more than the 1024 bytes left below; if it fitted, the save
    // would succeed and nothing would be cut.
    info.ownUser.firstName = QString(3000, QLatin1Char('A'));
    {
        kivo::test::FileSizeLimit part(static_cast<std::uint64_t>(size + 1024));
        ASSERT_TRUE(part.isActive());
        EXPECT_FALSE(SavedLogin::saveUserInfo(crypto, info, now));
    }
    EXPECT_EQ(path(), SavedLogin::Path::Network);
    // Unlike on the full disk of the test before, the removal fits here, because the file gets
    // smaller; so the record is really gone.
    EXPECT_FALSE(value(QStringLiteral("lastNetworkLoginUserInfo")).isValid());
    {
        const auto read = onDisk(QStringLiteral("read-back.ini"));
        for (int i = 0; i < otherKeys; ++i)
            ASSERT_EQ(read->value(QStringLiteral("Window/key%1").arg(i)).toString(), QStringLiteral("value %1").arg(i))
                << i;
        // The id may stay, since it does not open the offline login by itself: the record and the
        // e-mail are both gone.
        EXPECT_EQ(read->value(QStringLiteral("KivoApplication/lastNetworkLoginKivoId")).toString(),
                  QStringLiteral("u1"));
        EXPECT_FALSE(read->contains(QStringLiteral("KivoApplication/lastNetworkLoginUserInfo")));
        EXPECT_FALSE(read->contains(QStringLiteral("KivoApplication/lastNetworkLoginEmail")));
    }
    // Nothing of the attempt stays beside the file.
    EXPECT_EQ(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(file).fileName()});

    // The limit ended with its block, and info still has the long name, so this is the same save
    // with enough room.
    ASSERT_TRUE(SavedLogin::saveUserInfo(crypto, info, now));
    EXPECT_EQ(path(), SavedLogin::Path::Offline);
    WebClientUserInfo loaded;
    ASSERT_TRUE(SavedLogin::loadUserInfo(crypto, QStringLiteral("u1"), &loaded));
    EXPECT_EQ(loaded.ownUser.firstName, info.ownUser.firstName);
    const auto read = onDisk(QStringLiteral("read-again.ini"));
    // The copy comes from the disk and the other value from this process; they must agree byte for
    // byte, or the save would only look complete until the next start.
    EXPECT_EQ(read->value(QStringLiteral("KivoApplication/lastNetworkLoginUserInfo")).toByteArray(),
              value(QStringLiteral("lastNetworkLoginUserInfo")).toByteArray());
    EXPECT_EQ(read->value(QStringLiteral("KivoApplication/lastNetworkLoginEmail")).toString(),
              QStringLiteral("alice@example.test"));
    // One of the other keys once more, to see that the successful save kept the rest of the file
    // too.
    EXPECT_EQ(read->value(QStringLiteral("Window/key%1").arg(otherKeys - 1)).toString(),
              QStringLiteral("value %1").arg(otherKeys - 1));
}

} // namespace
