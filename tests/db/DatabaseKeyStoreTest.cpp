/*
 * Checks how the database key is created, kept and recovered. The key is stored twice: one copy is
 * protected by the user's secret store, the other is encrypted with the login password. A login
 * reads whichever copy still works and repairs the other; when neither works, a new key is made
 * and the unreadable files are kept under another name. The tests work in a temporary folder with
 * a file-based secret store, damage or remove copies, log in through readOrGenerateAndSaveKey, and
 * compare the files byte by byte.
 */
#include "db/DatabaseKeyStore.h"

#include "core/Crypto.h"
#include "util/platform/FileSecretStore.h"
#include "util/platform/UserDataProtection.h"

#include "CommandLine.h"
#include "DbTest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

using namespace kivo::test;
using platform::UserDataProtection;

namespace {

const QString firstPassword = QStringLiteral("correct horse");
// The accented letter takes two bytes in UTF-8, so a derivation from the wrong encoding would give
// another key.
const QString otherPassword = QStringLiteral("battery staple \u00e9");
constexpr unsigned keyLength = 32;

// A missing file and an empty one both give empty bytes. The repair tests count on this when they
// compare a removed file with a rewritten one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates first, so shorter content leaves no tail of the old file. It returns nothing because
// googletest's ASSERT macros need a void function.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The password copy in the stored layout, independent of the store's code:
// IV, then AES-256-CBC under PBKDF2-SHA256(password, 100000, md5hex(password)).
QByteArray passwordCopy(const QByteArray& plain, const QString& password)
{
    // Empty on entry; the encryption fills it in, and it goes in front of the ciphertext.
    QByteArray iv;
    QByteArray encrypted;
    EXPECT_EQ(
        core::Crypto::aesEncryptDecrypt(plain, &encrypted, core::Crypto::pbkdf2(password, 32), &iv, true), 0);
    return iv + encrypted;
}

// Gives each test its own secret and key folder, with helpers to read the copies without going
// through the store.
class DatabaseKeyStoreTest : public DbTest
{
public:
    void SetUp() override
    {
        DbTest::SetUp();
        useSecret(QStringLiteral("config/secret.key"));
        // Only the path is set. The key store creates the folder on the first call, and one test
        // puts a file there instead.
        dir = home.filePath(QStringLiteral("keys"));
    }
    void TearDown() override
    {
        // The secret store is set for the whole process, so it is reset before the next test can
        // pick it up.
        UserDataProtection::setSecretStore(nullptr);
        DbTest::TearDown();
    }

    // Each file name stands for a different secret; switching to another one makes existing
    // protected copies unreadable.
    void useSecret(const QString& name)
    {
        UserDataProtection::setSecretStore(std::make_shared<platform::FileSecretStore>(home.filePath(name)));
    }

    QString keyFile() const { return DatabaseKeyStore::keyPath(dir); }
    QString passwordFile() const { return DatabaseKeyStore::passwordKeyPath(dir); }
    // Lists the files that the store renamed because it couldn't use them, sorted by name.
    QStringList keptAside() const
    {
        return QDir(dir).entryList({QStringLiteral("*.unreadable-*")}, QDir::Files, QDir::Name);
    }
    QByteArray call(const QString& password)
    {
        return DatabaseKeyStore::readOrGenerateAndSaveKey(dir, keyLength, password);
    }
    // Decrypts the password copy without the store: the first 16 bytes are the IV, the rest is
    // ciphertext. A 64-byte file thus leaves 48 bytes, which give the 32-byte key. The result is
    // empty when decryption fails.
    QByteArray userCopyKey(const QString& password) const
    {
        const QByteArray content = readAll(passwordFile());
        QByteArray iv = content.left(16);
        QByteArray key;
        if (core::Crypto::aesEncryptDecrypt(content.mid(16), &key, core::Crypto::pbkdf2(password, 32), &iv,
                                            false))
            return QByteArray();
        return key;
    }

    QString dir;
};

TEST_F(DatabaseKeyStoreTest, EmptyFolderGetsANewKeyInTwoPrivateCopies)
{
    const QByteArray key = call(firstPassword);
    ASSERT_EQ(key.size(), 32);
    // An all-zero key would mean that the buffer was never filled with random bytes.
    EXPECT_NE(key, QByteArray(32, '\0'));
    // This login has another password, so it rewrites the password copy. The key stays the same,
    // as the comparison with readKey below shows.
    EXPECT_NE(call(QStringLiteral("x")), QByteArray()); // later calls never come back empty

    const QByteArray protectedCopy = readAll(keyFile());
    EXPECT_FALSE(protectedCopy.contains(key));
    EXPECT_EQ(DatabaseKeyStore::readKey(dir), key);
    // 16 bytes of IV and 48 of ciphertext: 32 bytes of key and a block of padding.
    EXPECT_EQ(QFileInfo(passwordFile()).size(), 64);
    // The mask drops Qt's separate owner bits and keeps those for user, group and others. Exactly
    // read and write for the user may remain.
    for (const QString& file : {keyFile(), passwordFile()})
        EXPECT_EQ(QFile::permissions(file) & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser)
            << file.toStdString();
    // Leftovers of writing through a temporary file. The second pattern needs two dots after
    // db_key, so it doesn't match db_key.pwd itself.
    EXPECT_TRUE(QDir(dir)
                    .entryList({QStringLiteral("*.XXXXXX"), QStringLiteral("db_key.*.*")}, QDir::Files)
                    .isEmpty());
    EXPECT_FALSE(LogCapture::instance().contains(QString::fromLatin1(key.toHex())));
}

TEST_F(DatabaseKeyStoreTest, PasswordCopyDecryptsWithTheOpenSslCommandLine)
{
    const QByteArray key = call(firstPassword);
    const QByteArray content = readAll(passwordFile());
    // The salt is the hexadecimal text of the MD5 hash, 32 characters, and not its 16 raw bytes.
    const QByteArray salt = QCryptographicHash::hash(firstPassword.toUtf8(), QCryptographicHash::Md5).toHex();
    const CommandResult derived = runCommand(
        QStringLiteral("openssl"),
        {QStringLiteral("kdf"), QStringLiteral("-keylen"), QStringLiteral("32"), QStringLiteral("-kdfopt"),
         QStringLiteral("digest:SHA256"), QStringLiteral("-kdfopt"), QStringLiteral("pass:") + firstPassword,
         QStringLiteral("-kdfopt"), QStringLiteral("salt:") + QString::fromLatin1(salt),
         QStringLiteral("-kdfopt"), QStringLiteral("iter:100000"), QStringLiteral("PBKDF2")});
    ASSERT_TRUE(derived.succeeded()) << derived.err.toStdString();
    // openssl prints the derived key as hex pairs with colons between them, while -K wants plain
    // hex digits.
    const QString hexKey = QString::fromLatin1(derived.out.trimmed()).remove(QLatin1Char(':'));
    // With -K and -iv given, openssl derives nothing itself and expects bare ciphertext, so the 16
    // bytes of IV are cut off first.
    const CommandResult plain = runCommand(
        QStringLiteral("openssl"),
        {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-K"),
         hexKey, QStringLiteral("-iv"), QString::fromLatin1(content.left(16).toHex())},
        content.mid(16));
    ASSERT_TRUE(plain.succeeded()) << plain.err.toStdString();
    EXPECT_EQ(plain.out, key);
}

// Each case starts from the two copies made for `firstPassword`, changes
// them, then logs in with a password.
class DatabaseKeyStoreRepairTest;

// One row of the repair table: what is done to the copies, the password used next, and what must
// come out of it.
struct RepairCase
{
    const char* name;
    // Gets the fixture itself, so that a case can reach the files and the original key.
    std::function<void(DatabaseKeyStoreRepairTest&)> change;
    QString password;
    // Whether the login returns the key made first, or a new one because no copy could be read.
    bool sameKey;
    // The two flags are measured against the files as the change left them, so a file that was
    // removed and then written again counts as rewritten.
    bool keyFileRewritten;
    bool passwordFileRewritten;
    // The number of unreadable files that must be kept under another name.
    int keptAside;
};

class DatabaseKeyStoreRepairTest : public DatabaseKeyStoreTest
{
public:
    void removeKeyFile() { QFile::remove(keyFile()); }
    void removePasswordFile() { QFile::remove(passwordFile()); }
    void setKeyFile(const QByteArray& bytes) { writeAll(keyFile(), bytes); }
    void setPasswordFile(const QByteArray& bytes) { writeAll(passwordFile(), bytes); }
    QByteArray keyFileBytes() const { return readAll(keyFile()); }
    QByteArray passwordFileBytes() const { return readAll(passwordFile()); }
    // Leaves a well-formed protected copy of the right key that the test's own secret can't open.
    void protectUnderOtherSecret(const QByteArray& key)
    {
        useSecret(QStringLiteral("other/secret.key"));
        ASSERT_TRUE(DatabaseKeyStore::writeKey(key, dir));
        // Without this switch back, the next login would simply read the copy again.
        useSecret(QStringLiteral("config/secret.key"));
    }
    QByteArray original;

    // Runs one case: make both copies, change them, log in, check the result, then log in once
    // more.
    void run(const RepairCase& c)
    {
        SCOPED_TRACE(c.name);
        original = call(firstPassword);
        c.change(*this);
        // Taken after the change and before the login, as the state that rewriting and keeping
        // aside are compared with.
        const QByteArray keyChanged = keyFileBytes();
        const QByteArray passwordChanged = passwordFileBytes();

        const QByteArray key = call(c.password);
        ASSERT_EQ(key.size(), 32);
        EXPECT_EQ(key == original, c.sameKey);
        EXPECT_EQ(keyFileBytes() != keyChanged, c.keyFileRewritten);
        EXPECT_EQ(passwordFileBytes() != passwordChanged, c.passwordFileRewritten);
        // Whatever was written, both copies now give the returned key.
        EXPECT_EQ(DatabaseKeyStore::readKey(dir), key);
        EXPECT_EQ(userCopyKey(c.password), key);
        EXPECT_EQ(keptAside().size(), c.keptAside) << keptAside().join(QLatin1Char(' ')).toStdString();
        for (const QString& aside : keptAside()) {
            const QByteArray bytes = readAll(QDir(dir).filePath(aside));
            // A file kept aside must hold the unreadable bytes unchanged. The prefix tells which
            // of the two copies it came from.
            EXPECT_TRUE(aside.startsWith(QLatin1String("db_key.pwd.")) ? bytes == passwordChanged
                                                                       : bytes == keyChanged)
                << aside.toStdString();
        }
        // The next login with the same password writes nothing.
        const QByteArray keyAfter = keyFileBytes();
        const QByteArray passwordAfter = passwordFileBytes();
        // The repair must be complete after one login. If this call wrote again, every login would
        // rewrite the files.
        EXPECT_EQ(call(c.password), key);
        EXPECT_EQ(keyFileBytes(), keyAfter);
        EXPECT_EQ(passwordFileBytes(), passwordAfter);
    }
};

TEST_F(DatabaseKeyStoreRepairTest, RepairsOrReplacesTheCopies)
{
    using T = DatabaseKeyStoreRepairTest;
    const auto nothing = [](T&) {};
    // After the password come the same-key flag, the flags for the protected and the password
    // copy, and the count of files kept aside. As long as one copy gives the key, the other is
    // replaced and nothing is kept; when neither does, the key is new and each unreadable file
    // still present is kept.
    const RepairCase cases[] = {
        {"same password", nothing, firstPassword, true, false, false, 0},
        {"different password", nothing, otherPassword, true, false, true, 0},
        {"protected copy missing, right password", [](T& t) { t.removeKeyFile(); }, firstPassword, true, true,
         false, 0},
        {"protected copy missing, wrong password", [](T& t) { t.removeKeyFile(); }, otherPassword, false,
         true, true, 1},
        {"protected copy damaged",
         [](T& t) {
             QByteArray bytes = t.keyFileBytes();
             // Flips a single bit of byte 20, enough for the protected copy to be refused.
             bytes[20] = static_cast<char>(bytes[20] ^ 0x40);
             t.setKeyFile(bytes);
         },
         firstPassword, true, true, false, 0},
        {"protected copy under another user's secret", [](T& t) { t.protectUnderOtherSecret(t.original); },
         firstPassword, true, true, false, 0},
        {"protected copy shorter than the key",
         [](T& t) { ASSERT_TRUE(DatabaseKeyStore::writeKey(t.original.left(16), t.dir)); }, firstPassword,
         true, true, false, 0},
        {"password copy missing", [](T& t) { t.removePasswordFile(); }, firstPassword, true, false, true, 0},
        {"password copy truncated", [](T& t) { t.setPasswordFile(t.passwordFileBytes().left(20)); },
         firstPassword, true, false, true, 0},
        {"password copy of another key",
         [](T& t) { t.setPasswordFile(passwordCopy(QByteArray(32, 'k'), firstPassword)); }, firstPassword,
         true, false, true, 0},
        {"both missing",
         [](T& t) {
             // Nothing is left to read or to keep aside, so the folder is treated like a new one.
             t.removeKeyFile();
             t.removePasswordFile();
         },
         firstPassword, false, true, true, 0},
        {"both damaged",
         [](T& t) {
             // Both files exist but neither can be read, so both are kept aside, which gives the
             // count of 2.
             t.setKeyFile("not a blob");
             t.setPasswordFile(QByteArray(64, 'x'));
         },
         firstPassword, false, true, true, 2},
        // What a wrong password yields when the last block happens to end in
        // valid padding: a decryption of the wrong length, which is no key.
        {"password copy decrypts to 31 bytes",
         [](T& t) {
             // With the protected copy gone, the password copy is the only source. It decrypts
             // without error, but 31 bytes aren't the 32 asked for, so it is kept aside and a new
             // key is made.
             t.removeKeyFile();
             t.setPasswordFile(passwordCopy(t.original.left(31), firstPassword));
         },
         firstPassword, false, true, true, 1},
    };
    for (const RepairCase& c : cases) {
        // Starts each case from an empty folder; files kept aside by the case before would spoil
        // the count.
        QDir(dir).removeRecursively();
        run(c);
    }
}

TEST_F(DatabaseKeyStoreTest, PathsAndNamedKeys)
{
    // A folder with or without a slash at the end gives the same path, with no double slash.
    EXPECT_EQ(DatabaseKeyStore::keyPath(QStringLiteral("/k/")), QStringLiteral("/k/db_key"));
    EXPECT_EQ(DatabaseKeyStore::keyPath(QStringLiteral("/k")), QStringLiteral("/k/db_key"));
    EXPECT_EQ(DatabaseKeyStore::passwordKeyPath(QStringLiteral("/k/"), QStringLiteral("log_key")),
              QStringLiteral("/k/log_key.pwd"));

    // The last argument names the key. Each name has its own pair of files and its own key, which
    // the comparison with the default key below confirms.
    const QByteArray key = DatabaseKeyStore::readOrGenerateAndSaveKey(
        dir + QLatin1Char('/'), keyLength, firstPassword, QStringLiteral("other_key"));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/other_key")));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/other_key.pwd")));
    EXPECT_NE(call(firstPassword), key);
}

TEST_F(DatabaseKeyStoreTest, UnwritableFolderStillGivesAKeyForTheSession)
{
    // A file where the folder should be: no copy can be written, as root too.
    writeAll(dir, "in the way");
    // The login must go on even when nothing can be saved; the key then lives only as long as the
    // caller holds it.
    const QByteArray key = call(firstPassword);
    EXPECT_EQ(key.size(), 32);
    // Each of the two copies reports its failed write exactly once.
    EXPECT_EQ(countLines(QsLogging::ErrorLevel, QStringLiteral("Cannot open db key for writing:")), 1);
    EXPECT_EQ(countLines(QsLogging::ErrorLevel,
                         QStringLiteral("Couldn't open database key (user) file for writing:")),
              1);
}

} // namespace
