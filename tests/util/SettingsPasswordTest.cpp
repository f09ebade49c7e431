/*
 * Tests how a remembered password is protected in the settings file and how older stored forms are
 * still read. SettingsPassword encrypts with the program key together with a secret of the user;
 * SettingsHelper builds on it, recognises the older forms and stores them again in the current one
 * when they are read. The secret comes from a file below the test's home, so switching to another
 * file makes the test act as another user. That secret and the QSettings path are process-wide, so
 * a test that needs the first user again must restore both.
 */
#include "util/SettingsPassword.h"

#include "LogCapture.h"
#include "util/SettingsHelper.h"
#include "util/SimpleCrypt.h"

#include "FileSecret.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

using kivo::test::LogCapture;

namespace {

// This has to equal the key SettingsHelper uses: tests below scramble values with it and expect
// decodePassword(), which takes no key, to open them.
constexpr quint64 programKey = 0x4e1f09a7c3d2b865ULL;

class SettingsPasswordTest : public kivo::test::TempHomeTest
{
protected:
    // Replaces the secret for all later calls; values encrypted before it stay bound to the former
    // one.
    void useSecret(const QString& name) { kivo::test::FileSecret::use(home.filePath(name)); }

    // home belongs to the base class and is therefore constructed before this initialiser uses it.
    kivo::test::FileSecret secret{home.filePath(QStringLiteral("config/secret.key"))};
};

TEST_F(SettingsPasswordTest, RoundTripsAndTheProgramKeyAloneOpensNothing)
{
    // The empty password is included because it too must give a stored value that is not empty and
    // decrypts with ok set.
    for (const QString& password :
         {QStringLiteral("hunter2"), QString(), QStringLiteral("P\u00e4ss \u5bc6\u7801")}) {
        const QByteArray stored = SettingsPassword::encrypt(password, programKey);
        ASSERT_FALSE(stored.isEmpty());
        // Both flags start at the opposite of what is expected, so a decrypt() that forgets to
        // write one of them fails the test.
        bool ok = false;
        bool legacy = true;
        EXPECT_EQ(SettingsPassword::decrypt(stored, programKey, &ok, &legacy), password);
        EXPECT_TRUE(ok);
        EXPECT_FALSE(legacy);
        // What someone holding the program (and so its key) could try.
        EXPECT_TRUE(SimpleCrypt(programKey).decryptToByteArray(stored).isEmpty());
    }
}

TEST_F(SettingsPasswordTest, ValuesOfEarlierVersionsOpenAndAskToBeStoredAgain)
{
    const QByteArray old = SimpleCrypt(programKey).encryptToByteArray(QStringLiteral("remembered"));
    bool ok = false;
    bool legacy = false;
    EXPECT_EQ(SettingsPassword::decrypt(old, programKey, &ok, &legacy), QStringLiteral("remembered"));
    EXPECT_TRUE(ok);
    // legacy tells the caller that the value was protected by the program key alone and should be
    // encrypted anew.
    EXPECT_TRUE(legacy);
}

TEST_F(SettingsPasswordTest, ValuesThatDoNotOpen)
{
    const QByteArray stored = SettingsPassword::encrypt(QStringLiteral("hunter2"), programKey);
    QByteArray damaged = stored;
    // Flips the lowest bit of the third byte from the end. So small a change must make the whole
    // value fail instead of giving a slightly different password.
    damaged[damaged.size() - 3] = static_cast<char>(damaged[damaged.size() - 3] ^ 1);
    // The complement differs from programKey in every bit, which gives a second key without
    // another constant.
    const QByteArray oldUnderOtherKey = SimpleCrypt(~programKey).encryptToByteArray(QStringLiteral("x"));
    const struct
    {
        const char* name;
        QByteArray stored;
        quint64 key;
    } cases[] = {
        {"empty", QByteArray(), programKey},
        {"damaged", damaged, programKey},
        {"other program key", stored, ~programKey},
        {"earlier value under another key", oldUnderOtherKey, programKey},
        {"too short", QByteArray("\x03", 1), programKey},
    };
    for (const auto& c : cases) {
        bool ok = true;
        // An empty result alone does not mean failure, since an empty password decrypts to the
        // same; ok is what separates the two.
        EXPECT_TRUE(SettingsPassword::decrypt(c.stored, c.key, &ok).isEmpty()) << c.name;
        EXPECT_FALSE(ok) << c.name;
    }

    // Another user (another secret) cannot open it either.
    useSecret(QStringLiteral("other/secret.key"));
    bool ok = true;
    EXPECT_TRUE(SettingsPassword::decrypt(stored, programKey, &ok).isEmpty());
    EXPECT_FALSE(ok);
}

// What older versions' scrambler stored: the marker, then each byte of the
// UTF-8 text combined with its mask.
QByteArray xorForm(const QByteArray& plain)
{
    // XOR with the same mask undoes itself: 'p' is 0x70 and is stored as 0x70 ^ 0x5a = 0x2a, and
    // 0x2a ^ 0x5a gives 0x70 again. Empty text leaves the marker alone.
    QByteArray stored(SettingsHelper::XorMarker);
    for (char byte : plain)
        stored.append(char(byte ^ 0x5a));
    return stored;
}

// Returns the raw bytes without decoding them, so reading them here cannot cause the rewriting
// that rememberedPassword() may do.
QByteArray storedRememberedPassword()
{
    return QSettings().value(QStringLiteral("KivoApplication/password")).toByteArray();
}

TEST_F(SettingsPasswordTest, StoredPasswordsOfEveryFormDecode)
{
    const QByteArray current = SettingsHelper::encodePassword(QStringLiteral("h\u00e9llo"));
    const QByteArray again = SettingsHelper::encodePassword(QStringLiteral("h\u00e9llo"));
    EXPECT_NE(current, again) << "a fresh nonce and scrambler byte each time";
    // oldForm means "readable, but to be stored again". The marker alone is an old form of an
    // empty password, while bytes that cannot be read give an empty password with oldForm false,
    // so they do not ask to be replaced. The zero-byte case passes the length 7 because the text
    // would otherwise already end at its zero.
    const struct
    {
        const char* name;
        QByteArray stored;
        QString password;
        bool oldForm;
    } cases[] = {
        {"current", current, QStringLiteral("h\u00e9llo"), false},
        {"current again", again, QStringLiteral("h\u00e9llo"), false},
        {"scrambled only", SimpleCrypt(programKey).encryptToByteArray(QStringLiteral("pw")), "pw", true},
        {"xor", xorForm("h\xc3\xa9llo"), QStringLiteral("h\u00e9llo"), true},
        {"xor up to its zero byte", xorForm(QByteArray("pw\0junk", 7)), "pw", true},
        {"xor marker alone", QByteArray("!@#__!"), QString(), true},
        {"random bytes", QByteArray::fromHex("9b3c11f0a27e45d8c6013f"), QString(), false},
        {"nothing", QByteArray(), QString(), false},
    };
    for (const auto& c : cases) {
        bool oldForm = !c.oldForm;
        EXPECT_EQ(SettingsHelper::decodePassword(c.stored, &oldForm), c.password) << c.name;
        EXPECT_EQ(oldForm, c.oldForm) << c.name;
        EXPECT_EQ(SettingsHelper::isXorEncrypted(c.stored), c.stored.startsWith("!@#__!")) << c.name;
    }
}

TEST_F(SettingsPasswordTest, AnOldFormIsStoredAgainInTheCurrentOneOnFirstRead)
{
    // An old value with an empty password is the exception: there is nothing to protect, so it is
    // not written back and still counts as old afterwards.
    const struct
    {
        const char* name;
        QByteArray stored;
        QString password;
        bool rewritten;
        bool oldFormAfterwards;
    } cases[] = {
        {"xor", xorForm("remembered"), QStringLiteral("remembered"), true, false},
        {"scrambled only", SimpleCrypt(programKey).encryptToByteArray(QStringLiteral("remembered")),
         QStringLiteral("remembered"), true, false},
        {"empty xor", QByteArray("!@#__!"), QString(), false, true},
        {"current", SettingsHelper::encodePassword(QStringLiteral("remembered")), QStringLiteral("remembered"),
         false, false},
    };
    for (const auto& c : cases) {
        QSettings().setValue(QStringLiteral("KivoApplication/password"), c.stored);
        LogCapture::instance().clear();
        EXPECT_EQ(SettingsHelper::rememberedPassword(), c.password) << c.name;
        const QByteArray now = storedRememberedPassword();
        // Changed bytes are a dependable sign of rewriting, even for a value in the current form,
        // because encoding the same password twice gives different results.
        EXPECT_EQ(now != c.stored, c.rewritten) << c.name;
        EXPECT_EQ(LogCapture::instance().contains(
                      QsLogging::SupportLevel,
                      QStringLiteral("Detected old encrypted user password, reencrypting with new algorithm")),
                  c.rewritten)
            << c.name;
        // Decoding what is now stored proves that the rewritten value holds the same password, not
        // just that something was written.
        bool oldForm = true;
        EXPECT_EQ(SettingsHelper::decodePassword(now, &oldForm), c.password) << c.name;
        EXPECT_EQ(oldForm, c.oldFormAfterwards) << c.name;
    }
}

TEST_F(SettingsPasswordTest, ACopiedSettingsFileOpensOnlyForItsOwnUser)
{
    ASSERT_TRUE(SettingsHelper::setRememberedPassword(QStringLiteral("Alice-pw-1")));
    EXPECT_EQ(SettingsHelper::rememberedPassword(), QStringLiteral("Alice-pw-1"));

    // 0600 in 0700 (Qt shows the owner's bits twice, as owner and as user).
    const QString file = QSettings().fileName();
    EXPECT_EQ(QFileInfo(file).absolutePath(), home.filePath(QStringLiteral("home/.config/KivoSOFT")));
    const auto readWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                           | QFileDevice::WriteUser;
    EXPECT_EQ(QFile::permissions(file), readWrite);
    EXPECT_EQ(QFile::permissions(QFileInfo(file).absolutePath()),
              readWrite | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    // An unrelated write through plain QSettings also replaces the file, so the restricted mode
    // has to carry over to the new one.
    QSettings().setValue(QStringLiteral("MainWindow/enableDesktopNotifications"), true);
    EXPECT_EQ(QFile::permissions(file), readWrite) << "later writes keep the mode";
    QFile contents(file);
    ASSERT_TRUE(contents.open(QIODevice::ReadOnly));
    const QByteArray bytes = contents.readAll();
    // Finding the key name first shows that the right file was read; otherwise the missing
    // password would prove nothing.
    EXPECT_TRUE(bytes.contains("password")) << bytes.constData();
    EXPECT_FALSE(bytes.contains("Alice-pw-1"));

    // The same file in another user's configuration, who has a secret of his own.
    const QString otherConfig = home.filePath(QStringLiteral("bob/.config"));
    // QFile::copy() does not create folders, so the target's folder must exist beforehand.
    ASSERT_TRUE(QDir().mkpath(otherConfig + QStringLiteral("/KivoSOFT")));
    ASSERT_TRUE(QFile::copy(file, otherConfig + QStringLiteral("/KivoSOFT/kivoDesktop.conf")));
    // The path applies to QSettings objects created from now on. Together with the next line it
    // makes the process act as the other user, with the first user's file but not his secret.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, otherConfig);
    useSecret(QStringLiteral("bob/secret.key"));
    const QByteArray copied = storedRememberedPassword();
    // Without this check, a copy that was not found at all would also give an empty password and
    // the test would pass for the wrong reason.
    ASSERT_FALSE(copied.isEmpty());
    EXPECT_TRUE(SettingsHelper::rememberedPassword().isEmpty());
    EXPECT_EQ(storedRememberedPassword(), copied) << "a value that does not open is left alone";

    // Back at home it still opens.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.filePath(QStringLiteral("home/.config")));
    // Opening the value again needs both the first user's path and his secret.
    useSecret(QStringLiteral("config/secret.key"));
    EXPECT_EQ(SettingsHelper::rememberedPassword(), QStringLiteral("Alice-pw-1"));

    // Forgetting it removes it.
    ASSERT_TRUE(SettingsHelper::setRememberedPassword(QString()));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("KivoApplication/password")));
}

TEST_F(SettingsPasswordTest, NothingIsStoredWhenTheProtectionFails)
{
    // A secret store that cannot be written: a folder stands where its file goes.
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("broken/secret.key"))));
    useSecret(QStringLiteral("broken/secret.key"));
    QString error;
    // A failing secret store must be reported as a failure with a message, with no fallback that
    // stores the password in a weaker form.
    EXPECT_FALSE(SettingsHelper::setRememberedPassword(QStringLiteral("Alice-pw-1"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QSettings().contains(QStringLiteral("KivoApplication/password")));
}

} // namespace
