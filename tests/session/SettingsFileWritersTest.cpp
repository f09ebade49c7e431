// The shared per-user settings file has one writer (kx::SettingsFile): every
// save of it is read back before it takes the file's place, a save the disk
// takes only in part leaves the last whole file, and the caller hears of it.
// The writers of the program are listed from the sources: one that writes
// the file past the writer fails the scan.

#include "FileSizeLimit.h"
#include "KivoTestPaths.h"
#include "TempHome.h"

#include "duvoz/duvoz/util/KxSettings.h"
#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "session/LoginLockout.h"
#include "session/SavedLogin.h"
#include "util/MachineId.h"
#include "util/NetworkProxySettings.h"
#include "util/Settings.h"
#include "util/SettingsHelper.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <functional>
#include <iostream>

namespace {

using kivo::test::FileSizeLimit;

class SettingsFileWriters : public kivo::test::TempHomeTest
{
protected:
    void SetUp() override
    {
        SettingsHelper::setApplicationAndOrganizationNames();
        // What a user's file holds after some use: the device's identity,
        // the lock-out counters, the remembered user and the offline login,
        // and a few hundred keys of windows and pages after them.
        QString why;
        const bool saved = kx::SettingsFile::write([](QSettings& file) {
            file.setValue(QLatin1String(MachineId::FallbackKey), QStringLiteral("device-7f3a"));
            file.beginGroup(QStringLiteral("KivoApplication"));
            file.setValue(QStringLiteral("flac"), 3);
            file.setValue(QStringLiteral("loudt"), QDateTime(QDate(2031, 5, 4), QTime(10, 30)));
            file.setValue(QStringLiteral("userId"), QStringLiteral("alice@example.test"));
            file.setValue(QStringLiteral("rememberMe"), true);
            file.setValue(QStringLiteral("userIdList"),
                          QStringList{QStringLiteral("alice@example.test"), QStringLiteral("bob@example.test")});
            file.setValue(QStringLiteral("lastNetworkLoginEmail"), QStringLiteral("alice@example.test"));
            file.setValue(QStringLiteral("lastNetworkLoginKivoId"), QStringLiteral("u1"));
            file.setValue(QStringLiteral("lastNetworkLoginUserInfo"), QByteArray(600, '\x5a'));
            file.endGroup();
            for (int i = 0; i < 300; ++i)
                file.setValue(QStringLiteral("Window/key%1").arg(i), QStringLiteral("value %1").arg(i));
        }, &why);
        ASSERT_TRUE(saved) << why.toStdString();
        ASSERT_GT(fileBytes().size(), 5000);
    }

    static QByteArray fileBytes()
    {
        QFile file(kx::SettingsFile::path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The file as the disk holds it, read under a name no settings object of
    // this process knows.
    std::unique_ptr<QSettings> onDisk(const QString& name) const
    {
        const QString copy = home.filePath(name);
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(kx::SettingsFile::path(), copy));
        return std::make_unique<QSettings>(copy, QSettings::IniFormat);
    }

    static QStringList besideTheFile()
    {
        const QFileInfo file(kx::SettingsFile::path());
        return QDir(file.absolutePath()).entryList(QDir::Files | QDir::Hidden);
    }
};

// Every writer of the file, each under a disk that takes fewer bytes than
// the file holds: the save is refused aloud, the file keeps every byte it
// had, the device keeps its identity and the lock-out its counters.
TEST_F(SettingsFileWriters, EveryWriterKeepsTheLastWholeFileAndTellsTheCallerWhenTheDiskRefuses)
{
    const struct
    {
        const char* name;
        // False when the caller was told that the save failed.
        std::function<bool()> save;
    } writers[] = {
        {"SavedLogin::forgetUser",
         [] { return SavedLogin::forgetUser(QStringLiteral("alice@example.test"), QStringLiteral("u1")); }},
        {"SavedLogin::storeRememberMe",
         [] {
             SavedLogin::RememberMe remember;
             remember.userName = QStringLiteral("carol@example.test");
             remember.checked = true;
             remember.allowUserName = true;
             return SavedLogin::storeRememberMe(remember);
         }},
        {"SavedLogin::clearOnCredentialsChanged",
         [] { return SavedLogin::clearOnCredentialsChanged(QStringLiteral("alice@example.test")); }},
        {"SavedLogin::forgetLastNetworkLoginEmail", [] { return SavedLogin::forgetLastNetworkLoginEmail(); }},
        {"SettingsHelper::setRememberedPassword",
         [] { return SettingsHelper::setRememberedPassword(QString()); }},
        {"NetworkProxySettings::save",
         [] {
             NetworkProxySettings proxy;
             proxy.configType = NetworkProxySettings::ManualProxy;
             proxy.hostName = QStringLiteral("proxy.example.test");
             proxy.port = 3128;
             QString error;
             const bool saved = proxy.save(&error);
             EXPECT_EQ(saved, error.isEmpty()) << error.toStdString();
             return saved;
         }},
        {"Settings::writeValueInGroup",
         [] {
             bool failed = false;
             const bool written =
                 Settings::writeValueInGroup(QStringLiteral("MainWindow"), QStringLiteral("x"), 1, &failed);
             return written && !failed;
         }},
        {"LoginLockout::setFailedLoginAttemptCount",
         [] {
             LoginLockout::setFailedLoginAttemptCount(4);
             // Counted in this run whatever the disk took; the setter has
             // no answer, the file has.
             EXPECT_EQ(LoginLockout::failedLoginAttemptCount(), 4);
             return QSettings().value(QStringLiteral("KivoApplication/flac")).toInt() == 4;
         }},
        {"kx::Settings::save",
         [] {
             kx::Settings settings;
             settings.setValue("logLevel", 4);
             const bool saved = settings.save();
             EXPECT_EQ(settings.valueAsInt("logLevel", 0), 4);
             return saved;
         }},
        {"kx::SettingsFile::remove", [] { return kx::SettingsFile::remove(QStringLiteral("Window")); }},
    };
    const QByteArray before = fileBytes();
    const QStringList beside = besideTheFile();
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        bool saved = true;
        {
            // The disk takes 400 bytes of a file: a cut that Qt reports as no error.
            FileSizeLimit full(400);
            ASSERT_TRUE(full.isActive());
            saved = writer.save();
        }
        EXPECT_FALSE(saved) << "the caller was told the save went through";
        ASSERT_EQ(fileBytes().size(), before.size());
        EXPECT_EQ(fileBytes(), before);
        EXPECT_EQ(besideTheFile(), beside) << "nothing of the attempt stays beside the file";
        // Read by this process too: the values it reads are the file's.
        EXPECT_EQ(QSettings().value(QLatin1String(MachineId::FallbackKey)).toString(), QStringLiteral("device-7f3a"));
        EXPECT_EQ(QSettings().value(QStringLiteral("Window/key199")).toString(), QStringLiteral("value 199"));
        const auto read = onDisk(QStringLiteral("read-back.ini"));
        EXPECT_EQ(read->value(QLatin1String(MachineId::FallbackKey)).toString(), QStringLiteral("device-7f3a"));
        EXPECT_EQ(read->value(QStringLiteral("KivoApplication/flac")).toInt(), 3);
        EXPECT_TRUE(read->value(QStringLiteral("KivoApplication/loudt")).toDateTime().isValid());
        EXPECT_EQ(read->value(QStringLiteral("KivoApplication/lastNetworkLoginKivoId")).toString(),
                  QStringLiteral("u1"));
        EXPECT_EQ(read->allKeys().size(), QSettings().allKeys().size());
    }
    // The lock-out still counts from the failure counted in this run.
    EXPECT_EQ(LoginLockout::failedLoginAttemptCount(), 4);

    // With room on the disk the same writers save again, and the file holds it.
    EXPECT_TRUE(SavedLogin::forgetUser(QStringLiteral("alice@example.test"), QStringLiteral("u1")));
    LoginLockout::setFailedLoginAttemptCount(5);
    const auto read = onDisk(QStringLiteral("read-again.ini"));
    EXPECT_FALSE(read->contains(QStringLiteral("KivoApplication/lastNetworkLoginKivoId")));
    EXPECT_EQ(read->value(QStringLiteral("KivoApplication/userIdList")).toStringList(),
              QStringList{QStringLiteral("bob@example.test")});
    EXPECT_EQ(read->value(QStringLiteral("KivoApplication/flac")).toInt(), 5);
    EXPECT_EQ(read->value(QLatin1String(MachineId::FallbackKey)).toString(), QStringLiteral("device-7f3a"));
    EXPECT_EQ(read->value(QStringLiteral("Window/key199")).toString(), QStringLiteral("value 199"));
}

// A save that grows the file past what the disk takes (room for more than
// the file had, not for all of it), and saves that follow each other faster
// than the file's time changes: what this process reads is always the file.
TEST_F(SettingsFileWriters, APartSaveIsNoSaveAndEveryWholeOneIsReadAtOnce)
{
    const QByteArray before = fileBytes();
    QString why;
    {
        FileSizeLimit part(static_cast<std::uint64_t>(before.size() + 1024));
        ASSERT_TRUE(part.isActive());
        EXPECT_FALSE(kx::SettingsFile::setValue(QStringLiteral("Notes/long"), QString(4000, QLatin1Char('n')), &why));
    }
    EXPECT_TRUE(why.contains(QLatin1String("only in part"))) << why.toStdString();
    EXPECT_EQ(fileBytes(), before);
    EXPECT_FALSE(QSettings().contains(QStringLiteral("Notes/long")));

    // Values of one size, one after the other.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(kx::SettingsFile::setValue(QStringLiteral("KivoApplication/flac"), i % 10));
        ASSERT_EQ(QSettings().value(QStringLiteral("KivoApplication/flac")).toInt(), i % 10) << i;
        ASSERT_EQ(onDisk(QStringLiteral("each.ini"))->value(QStringLiteral("KivoApplication/flac")).toInt(), i % 10);
    }
    // The user's alone.
    EXPECT_EQ(QFile::permissions(kx::SettingsFile::path()) & 0x0077, QFileDevice::Permissions());
}

// ---- The writers, from the sources ----

// The code of one line, without what follows "//".
QString codeOf(const QString& line)
{
    const int comment = line.indexOf(QLatin1String("//"));
    return comment < 0 ? line : line.left(comment);
}

// The lines of `text` that change the shared settings file past its writer:
// a mutating call on a settings object of the default store (declared by
// value without a file of its own, or a temporary one), or a store held
// beyond one access. A settings object on a file of its own (a path and a
// format) or the installer's system-wide store is another file.
QStringList bypassingWrites(const QString& text)
{
    static const QRegularExpression declaration(
        QStringLiteral(R"((?<![\w:<&*])(const\s+)?QSettings\s+(\w+)\s*(;|\{\s*\}|\(([^;]*)\)\s*;))"));
    static const QRegularExpression temporary(
        QStringLiteral(R"(QSettings\s*(?:\(\s*\)|\{\s*\})\s*\.\s*(?:setValue|remove|clear|sync)\s*\()"));
    static const QRegularExpression held(QStringLiteral(
        R"((?:new\s+QSettings\b|make_(?:unique|shared)\s*<\s*QSettings\s*>|(?:unique_ptr|shared_ptr|QScopedPointer)\s*<\s*QSettings\s*>))"));
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        lines << codeOf(line);
    const QString code = lines.join(QLatin1Char('\n'));

    QStringList names;
    for (auto it = declaration.globalMatch(code); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString arguments = m.captured(4);
        const bool ownFile = arguments.contains(QLatin1String("Format")) &&
                             !arguments.trimmed().startsWith(QLatin1String("QSettings::"));
        const bool installers = arguments.contains(QLatin1String("SystemScope"));
        if (!m.captured(1).isEmpty() || ownFile || installers)
            continue;
        names << m.captured(2);
    }
    QStringList found;
    for (const QString& line : lines) {
        bool bypass = temporary.match(line).hasMatch() || held.match(line).hasMatch();
        for (const QString& name : names) {
            const QRegularExpression mutation(
                QStringLiteral(R"(\b%1\s*(?:\.|->)\s*(?:setValue|remove|clear|sync|beginWriteArray|setArrayIndex)\s*\()")
                    .arg(name));
            bypass = bypass || mutation.match(line).hasMatch();
        }
        if (bypass)
            found << line.trimmed();
    }
    return found;
}

TEST(SettingsFileWritersScan, TheScanFindsEveryKindOfWritePastTheWriter)
{
    const struct
    {
        const char* code;
        bool bypass;
    } cases[] = {
        {"QSettings settings;\nsettings.setValue(key, 1);", true},
        {"QSettings s;\ns.beginGroup(g);\ns.remove(key);", true},
        {"QSettings settings;\nsettings.clear();\nsettings.sync();", true},
        {"QSettings().setValue(key, 1);", true},
        {"QSettings{}.remove(key);", true},
        {"auto store = std::make_unique<QSettings>();", true},
        {"std::unique_ptr<QSettings> m_settings;", true},
        {"struct Group { QSettings settings; };\nGroup().settings.setValue(key, 1);", true},
        {"QSettings settings(QSettings::UserScope, org, app);\nsettings.setValue(key, 1);", true},
        {"QSettings settings;\nreturn settings.value(key);", false},
        {"const QSettings settings;\nreturn settings.fileName();", false},
        {"QSettings dump(path, QSettings::IniFormat);\ndump.setValue(key, 1);", false},
        {"const QSettings installer(QSettings::SystemScope, org, app);", false},
        {"kx::SettingsFile::write([](QSettings& file) { file.setValue(key, 1); });", false},
        {"settings->setValueInGroup(group, key, 1);", false},
        {"QSettings settings;\n// settings.setValue(key, 1);", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!bypassingWrites(QString::fromLatin1(c.code)).isEmpty(), c.bypass) << c.code;
}

TEST(SettingsFileWritersScan, NoCodeWritesTheSharedSettingsFileButItsWriter)
{
    const QDir root(QStringLiteral(KIVO_SOURCE_TREE));
    const QString writer = QStringLiteral("duvoz/duvoz/util/KxSettingsFile.cpp");
    static const QRegularExpression writes(QStringLiteral(R"(\bSettingsFile::(?:write|setValue|remove)\s*\()"));
    QStringList bypasses;
    QStringList writers;
    QDirIterator files(root.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString file = root.relativeFilePath(path);
        QFile source(path);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString text = QString::fromUtf8(source.readAll());
        if (file == writer)
            continue;
        for (const QString& line : bypassingWrites(text))
            bypasses << file + QStringLiteral(": ") + line;
        if (writes.match(text).hasMatch())
            writers << file;
    }
    writers.sort();
    std::cout << "Writers of the settings file, through its writer:\n  "
              << writers.join(QStringLiteral("\n  ")).toStdString() << std::endl;
    EXPECT_EQ(bypasses, QStringList()) << "these write the shared settings file past kx::SettingsFile";
    // The scan reads the tree it is meant to: the writers named here are among those it lists.
    for (const char* known : {"session/SavedLogin.cpp", "session/LoginLockout.cpp", "util/MachineId.cpp",
                              "util/NetworkProxySettings.cpp", "util/Settings.cpp", "util/SettingsHelper.cpp",
                              "duvoz/duvoz/util/KxSettings.cpp"})
        EXPECT_TRUE(writers.contains(QLatin1String(known))) << known;
}

} // namespace
