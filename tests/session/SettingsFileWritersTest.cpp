// The shared per-user settings file has one writer (kx::SettingsFile): every
// save of it is read back before it takes the file's place, a save the disk
// takes only in part leaves the last whole file, and the caller hears of it.
// The writers of the program are listed from the sources: one that writes
// the file past the writer fails the scan.

#include "FileSizeLimit.h"
#include "ProgramSources.h"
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
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

#include <functional>
#include <utility>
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
         [] { return Settings::writeValueInGroup(QStringLiteral("MainWindow"), QStringLiteral("x"), 1); }},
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

// ---- The writers and their callers, from the sources ----

using kivo::test::ProgramSource;

// The shared settings file is opened for writing by its writer alone: past
// KxSettingsFile.cpp a settings object is only ever a const one (it reads),
// or the reference a change of the writer is handed. Every other use of the
// type is a place a write could start from: an object that is not const, a
// pointer, a copy, a cast, another name for the type. Each such use is
// returned as "line: code".
QStringList settingsObjectsPastTheWriter(const QString& text)
{
    static const QRegularExpression type(QStringLiteral(R"(\bQSettings\b)"));
    static const QRegularExpression constBefore(QStringLiteral(R"((?<![\w:])const\s+$)"));
    static const QRegularExpression referenceParameter(QStringLiteral(R"(^\s*&\s*\w)"));
    static const QRegularExpression scope(QStringLiteral(R"(^\s*::)"));
    static const QRegularExpression forwardDeclaration(QStringLiteral(R"((?:class|struct)\s+$)"));
    static const QRegularExpression fileOpened(QStringLiteral(
        R"(\b(?:QFile|QSaveFile|QTemporaryFile|fopen|ofstream|fstream|rename|remove|copy|link|open)\b[^;]*SettingsFile::path\b)"));
    const QString code = kivo::test::codeOnly(text);
    const QStringList lines = code.split(QLatin1Char('\n'));
    QStringList found;
    for (int n = 0; n < lines.size(); ++n) {
        const QString& line = lines[n];
        if (line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        bool past = fileOpened.match(line).hasMatch();
        for (auto it = type.globalMatch(line); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QString before = line.left(m.capturedStart());
            const QString after = line.mid(m.capturedEnd());
            const bool read =
                constBefore.match(before).hasMatch() && !before.contains(QLatin1String("const_cast"));
            const bool handedByTheWriter =
                referenceParameter.match(after).hasMatch() && !before.trimmed().endsWith(QLatin1Char('<'));
            if (!read && !handedByTheWriter && !scope.match(after).hasMatch() &&
                !forwardDeclaration.match(before).hasMatch())
                past = true;
        }
        if (past)
            found << QString::number(n + 1) + QStringLiteral(": ") +
                         text.split(QLatin1Char('\n'))[n].trimmed();
    }
    return found;
}

TEST(SettingsFileWritersScan, NothingButTheWriterMakesASettingsObjectThatCouldWrite)
{
    const struct
    {
        const char* code;
        bool past;
    } cases[] = {
        {"QSettings settings;\nsettings.setValue(key, 1);", true},
        {"QSettings().setValue(key, 1);", true},
        {"QSettings{}.remove(key);", true},
        {"auto store = std::make_unique<QSettings>();", true},
        {"std::unique_ptr<QSettings> m_settings;", true},
        {"QSettings* store = new QSettings;", true},
        {"mutable QSettings m_store;", true},
        {"using Store = QSettings;\nStore s;\ns.setValue(key, 1);", true},
        {"const QSettings s;\nconst_cast<QSettings&>(s).setValue(key, 1);", true},
        {"QSettings settings(QSettings::UserScope, org, app);", true},
        // Through a pointer.
        {"const QSettings& read = settings;\nQSettings* p = &store;\np->setValue(key, 1);", true},
        // A reference handed to a helper: the object it refers to is one.
        {"QSettings settings;\nhelper(settings);", true},
        // Another settings object on the shared file's path.
        {"QSettings other(kx::SettingsFile::path(), QSettings::IniFormat);\nother.setValue(key, 1);", true},
        // A name that holds "Format".
        {"QSettings mine(pathFormatted, QSettings::NativeFormat);", true},
        {"QSettings copy(myFormatPath);", true},
        {"QFile file(kx::SettingsFile::path());\nfile.open(QIODevice::WriteOnly);", true},
        {"std::rename(next, QFile::encodeName(kx::SettingsFile::path()));", true},
        {"const QSettings settings;\nreturn settings.value(key);", false},
        {"const QSettings installer(QSettings::SystemScope, org, app);", false},
        {"const QSettings dump(path, QSettings::IniFormat);\nreturn dump.value(key);", false},
        {"kx::SettingsFile::write([](QSettings& file) { file.setValue(key, 1); });", false},
        {"bool writePassword(QSettings& file, const QString& key);", false},
        {"QString readPassword(const QSettings& settings, const QString& key);", false},
        {"class QSettings;\n#include <QSettings>", false},
        {"// QSettings settings;\nconst QString note = \"QSettings settings;\";", false},
        {"why = QStringLiteral(\"Cannot write the settings file: %1\").arg(kx::SettingsFile::path());",
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!settingsObjectsPastTheWriter(QString::fromLatin1(c.code)).isEmpty(), c.past) << c.code;
}

TEST(SettingsFileWritersScan, NoCodeOpensTheSharedSettingsFileButItsWriter)
{
    QStringList past;
    int sources = 0;
    for (const ProgramSource& source : kivo::test::programSources()) {
        ++sources;
        if (source.path == QLatin1String("duvoz/duvoz/util/KxSettingsFile.cpp"))
            continue;
        for (const QString& use : settingsObjectsPastTheWriter(source.text))
            past << source.path + QLatin1Char(':') + use;
    }
    EXPECT_GT(sources, 500) << "the scan reads the program's sources";
    EXPECT_EQ(past, QStringList()) << "these could write the shared settings file past kx::SettingsFile";
}

// -- Every caller of the writer acts on its answer --

// A function defined in a source: where its body lies, what it returns.
struct Definition
{
    QString path;
    // "Class::name", "Namespace::name", or the bare name of a file's own function.
    QString name;
    QString returns;
    bool fileLocal = false;
    int bodyBegin = 0;
    int bodyEnd = 0;
};

QString lastPart(const QString& qualified)
{
    return qualified.mid(qualified.lastIndexOf(QLatin1String("::")) +
                         (qualified.contains(QLatin1String("::")) ? 2 : 0));
}

QString qualifierOf(const QString& qualified)
{
    const int at = qualified.lastIndexOf(QLatin1String("::"));
    return at < 0 ? QString() : lastPart(qualified.left(at));
}

// The functions of a file, as the project writes them: the signature from
// the first column, the body between a "{" and a "}" that stand alone there.
// A function in a named namespace is named after it; one in an anonymous
// namespace, or static, is the file's own.
QList<Definition> definitionsIn(const QString& path, const QString& code)
{
    static const QRegularExpression namespaceOpen(QStringLiteral(R"(^namespace\s*([\w:]*)\s*\{)"));
    static const QRegularExpression namespaceClose(QStringLiteral(R"(^\}\s*$)"));
    static const QRegularExpression named(QStringLiteral(R"(((?:~?\w+\s*::\s*)*~?\w+)\s*$)"));
    QList<Definition> found;
    const QStringList lines = code.split(QLatin1Char('\n'));
    QList<QString> namespaces;
    QList<int> offsets;
    int offset = 0;
    for (const QString& line : lines) {
        offsets << offset;
        offset += line.size() + 1;
    }
    for (int n = 0; n < lines.size(); ++n) {
        const QRegularExpressionMatch opened = namespaceOpen.match(lines[n]);
        if (opened.hasMatch() && !lines[n].contains(QLatin1Char('}'))) {
            namespaces << opened.captured(1);
            continue;
        }
        if (namespaceClose.match(lines[n]).hasMatch() && !namespaces.isEmpty()) {
            namespaces.removeLast();
            continue;
        }
        if (lines[n] != QLatin1String("{"))
            continue;
        int first = n - 1;
        while (first > 0 && (lines[first].isEmpty() || lines[first][0].isSpace()))
            --first;
        if (first < 0)
            continue;
        const QString signature = lines.mid(first, n - first).join(QLatin1Char(' '));
        int close = n + 1;
        while (close < lines.size() && !lines[close].startsWith(QLatin1Char('}')))
            ++close;
        // The name is what stands before the first "(" outside "<>".
        int depth = 0;
        int paren = -1;
        for (int i = 0; i < signature.size(); ++i) {
            const QChar c = signature[i];
            if (c == QLatin1Char('<'))
                ++depth;
            else if (c == QLatin1Char('>') && depth > 0)
                --depth;
            else if (c == QLatin1Char('(') && depth == 0) {
                paren = i;
                break;
            }
        }
        const QRegularExpressionMatch name =
            paren < 0 ? QRegularExpressionMatch() : named.match(signature.left(paren));
        if (paren < 0 || !name.hasMatch() ||
            (signature.contains(QLatin1Char('=')) && !signature.contains(QLatin1String("operator")))) {
            n = close;
            continue;
        }
        Definition definition;
        definition.path = path;
        QString qualified = name.captured(1);
        qualified.remove(QRegularExpression(QStringLiteral(R"(\s)")));
        definition.returns = signature.left(name.capturedStart(1)).trimmed();
        const bool inAnonymous = namespaces.contains(QString());
        definition.fileLocal = inAnonymous || definition.returns.contains(QLatin1String("static"));
        if (!qualified.contains(QLatin1String("::")) && !inAnonymous) {
            for (auto it = namespaces.crbegin(); it != namespaces.crend(); ++it) {
                if (!it->isEmpty()) {
                    qualified = *it + QStringLiteral("::") + qualified;
                    break;
                }
            }
        }
        definition.name = qualified;
        definition.bodyBegin = offsets[n];
        definition.bodyEnd = close < lines.size() ? offsets[close] : code.size();
        found << definition;
        n = close;
    }
    return found;
}

// What a call's answer meets, read backwards from the call: "used" (tested,
// kept, returned, handed on), "dropped", or "declaration" (no call at all).
enum class Answer { Used, Dropped, Declaration };

Answer answerAt(const QString& code, int callStart)
{
    int depth = 0;
    int i = callStart - 1;
    for (; i >= 0; --i) {
        const QChar c = code[i];
        if (c == QLatin1Char(')') || c == QLatin1Char(']')) {
            ++depth;
        } else if (c == QLatin1Char('(') || c == QLatin1Char('[')) {
            if (depth == 0)
                break;
            --depth;
        } else if (depth == 0 && (c == QLatin1Char(';') || c == QLatin1Char('{') || c == QLatin1Char('}'))) {
            break;
        }
    }
    static const QRegularExpression receiver(
        QStringLiteral(R"((?:(?:\w+|\))\s*(?:\(\s*\)|\[[^\]]*\])?\s*(?:\.|->|::)\s*)+$)"));
    QString prefix = code.mid(i + 1, callStart - i - 1);
    prefix.remove(receiver);
    prefix = prefix.simplified();
    if (i >= 0 && (code[i] == QLatin1Char('(') || code[i] == QLatin1Char('['))) {
        // Inside parentheses: a condition or an argument, unless the
        // parentheses are there to throw the answer away.
        static const QRegularExpression discard(
            QStringLiteral(R"((?:static_cast\s*<\s*void\s*>|Q_UNUSED|\(\s*void\s*\))\s*$)"));
        return prefix.isEmpty() && discard.match(code.left(i)).hasMatch() ? Answer::Dropped : Answer::Used;
    }
    static const QRegularExpression statementWord(QStringLiteral(R"((?:^|\W)(?:else|do)$)"));
    static const QRegularExpression ignored(QStringLiteral(R"(std\s*::\s*ignore\s*=$)"));
    static const QRegularExpression returned(QStringLiteral(R"((?:^|\W)(?:return|co_return|throw)$)"));
    static const QRegularExpression declared(QStringLiteral(R"((?:\w|>|\w\s*[&*]|\]\])$)"));
    if (prefix.isEmpty() || prefix.endsWith(QLatin1Char(')')) || statementWord.match(prefix).hasMatch() ||
        ignored.match(prefix).hasMatch())
        return Answer::Dropped;
    if (returned.match(prefix).hasMatch())
        return Answer::Used;
    if (declared.match(prefix).hasMatch())
        return Answer::Declaration;
    return Answer::Used;
}

struct WritersReport
{
    // "path: caller -> writer" for every call of a writer.
    QStringList callers;
    // The same where the answer is dropped, or the writer handed on as a
    // function (a connection), whose answer then goes nowhere.
    QStringList dropped;
    // Writers that hand the answer on without [[nodiscard]].
    QStringList withoutNodiscard;
};

// Every writer of the settings file, from kx::SettingsFile's own functions up
// through every function that returns a bool and calls a writer (it hands
// the answer on: the functions above it are writers too), and every call of
// each of them.
WritersReport settingsWriters(const QList<ProgramSource>& sources)
{
    const QString writerFile = QStringLiteral("duvoz/duvoz/util/KxSettingsFile.cpp");
    struct Code
    {
        QString path;
        QString code;
        QList<Definition> definitions;
    };
    QList<Code> files;
    for (const ProgramSource& source : sources) {
        if (source.path == writerFile)
            continue;
        const QString code = kivo::test::codeOnly(source.text);
        files.append({source.path, code, definitionsIn(source.path, code)});
    }
    // The files that define functions of a class or namespace: where its
    // functions are called without their qualifier.
    QHash<QString, QSet<QString>> filesOf;
    for (const Code& file : files) {
        for (const Definition& d : file.definitions)
            filesOf[qualifierOf(d.name)].insert(file.path);
    }
    // Static members and namespace functions are never called on an object.
    const auto calledOnObjects = [&files](const QString& qualifier, const QString& name) {
        if (qualifier.isEmpty())
            return false;
        const QRegularExpression kind(QStringLiteral(R"(\b(class|struct)\s+%1\b)").arg(qualifier));
        const QRegularExpression declaration(QStringLiteral(R"(\bstatic\b[^;{}()]*\b%1\s*\()").arg(name));
        bool isClass = false;
        for (const Code& file : files) {
            if (!file.code.contains(qualifier) || !kind.match(file.code).hasMatch())
                continue;
            isClass = true;
            if (declaration.match(file.code).hasMatch())
                return false;
        }
        return isClass;
    };
    struct Writer
    {
        QString name;
        QString definedIn; // empty for kx::SettingsFile's own
        bool fileLocal = false;
    };
    QList<Writer> writers{{QStringLiteral("SettingsFile::write"), QString(), false},
                          {QStringLiteral("SettingsFile::setValue"), QString(), false},
                          {QStringLiteral("SettingsFile::remove"), QString(), false}};
    struct Call
    {
        const Code* file;
        int at;
        QString writer;
        bool handedOn;
    };
    // Whether the object a member is called on is one of the class: its
    // name is declared somewhere with that type (a variable, a parameter, a
    // member, a function that returns one). A QPainter's save() is no
    // settings writer's.
    QHash<QString, bool> declaredAs;
    const auto receiverIsA = [&files, &declaredAs](const QString& code, int at, const QString& qualifier) {
        // `at` is where the "." or "->" stands.
        int i = at - 1;
        while (i >= 0 && code[i].isSpace())
            --i;
        // An index or a call between the name and the member.
        for (const auto& [open, close] :
             {std::pair{QLatin1Char('('), QLatin1Char(')')}, std::pair{QLatin1Char('['), QLatin1Char(']')}}) {
            if (i >= 0 && code[i] == close) {
                int depth = 0;
                for (; i >= 0; --i) {
                    if (code[i] == close)
                        ++depth;
                    else if (code[i] == open && --depth == 0)
                        break;
                }
                --i;
            }
        }
        int end = i + 1;
        while (i >= 0 && (code[i].isLetterOrNumber() || code[i] == QLatin1Char('_')))
            --i;
        const QString receiver = code.mid(i + 1, end - i - 1);
        if (receiver.isEmpty())
            return true; // an expression the scan cannot name: counted
        const QString key = qualifier + QLatin1Char(' ') + receiver;
        const auto known = declaredAs.constFind(key);
        if (known != declaredAs.constEnd())
            return *known;
        const QRegularExpression declaration(
            QStringLiteral(R"(\b%1\b(?:\s*<[^;{}<>]*>)?[\s&*>]*(?:const[\s&*]*)?\b%2\b\s*[;=(),{\[])")
                .arg(QRegularExpression::escape(qualifier), QRegularExpression::escape(receiver)));
        bool found = false;
        for (const Code& file : files) {
            if (file.code.contains(receiver) && file.code.contains(qualifier) &&
                declaration.match(file.code).hasMatch()) {
                found = true;
                break;
            }
        }
        declaredAs.insert(key, found);
        return found;
    };
    const auto callsOf = [&](const Writer& writer) {
        QList<Call> calls;
        const QString name = lastPart(writer.name);
        const QString qualifier = qualifierOf(writer.name);
        const QString n = QRegularExpression::escape(name);
        const QRegularExpression qualified(
            QStringLiteral(R"(\b%1\s*::\s*(%2)\s*\()").arg(QRegularExpression::escape(qualifier), n));
        const QRegularExpression onObject(QStringLiteral(R"((?:\.|->)\s*(%1)\s*\()").arg(n));
        const QRegularExpression bare(QStringLiteral(R"((?<![\w.:>~&])(%1)\s*\()").arg(n));
        const QRegularExpression handed(QStringLiteral(R"(&\s*(?:\w+\s*::\s*)*%1\s*::\s*(%2)\b(?!\s*\())")
                                            .arg(QRegularExpression::escape(qualifier), n));
        const bool objects = writer.definedIn.isEmpty() ? false : calledOnObjects(qualifier, name);
        for (const Code& file : files) {
            if (!file.code.contains(name))
                continue;
            QList<const QRegularExpression*> patterns;
            if (!qualifier.isEmpty())
                patterns << &qualified;
            if (objects)
                patterns << &onObject;
            if (writer.fileLocal ? file.path == writer.definedIn
                                 : !qualifier.isEmpty() && filesOf.value(qualifier).contains(file.path))
                patterns << &bare;
            QSet<int> seen;
            for (const QRegularExpression* pattern : patterns) {
                for (auto it = pattern->globalMatch(file.code); it.hasNext();) {
                    const QRegularExpressionMatch m = it.next();
                    const int at = m.capturedStart(1);
                    if (pattern == &onObject && !receiverIsA(file.code, m.capturedStart(), qualifier))
                        continue;
                    if (!seen.contains(at)) {
                        seen.insert(at);
                        calls.append({&file, at, writer.name, false});
                    }
                }
            }
            if (!qualifier.isEmpty()) {
                for (auto it = handed.globalMatch(file.code); it.hasNext();)
                    calls.append({&file, it.next().capturedStart(1), writer.name, true});
            }
        }
        return calls;
    };
    const auto enclosing = [](const Code& file, int at) -> const Definition* {
        for (const Definition& d : file.definitions) {
            if (at >= d.bodyBegin && at < d.bodyEnd)
                return &d;
        }
        return nullptr;
    };

    WritersReport report;
    QSet<QString> known;
    for (const Writer& w : writers)
        known.insert(w.name);
    for (int w = 0; w < writers.size(); ++w) {
        const Writer writer = writers[w];
        for (const Call& call : callsOf(writer)) {
            if (!call.handedOn && answerAt(call.file->code, call.at) == Answer::Declaration)
                continue;
            const Definition* caller = enclosing(*call.file, call.at);
            const QString callerName = caller ? caller->name : QStringLiteral("(outside a function)");
            const int line = call.file->code.left(call.at).count(QLatin1Char('\n')) + 1;
            const QString entry =
                QStringLiteral("%1:%2: %3 -> %4").arg(call.file->path).arg(line).arg(callerName, writer.name);
            report.callers << entry;
            if (call.handedOn || answerAt(call.file->code, call.at) == Answer::Dropped)
                report.dropped << entry;
            // A caller that returns a bool hands the answer on: a writer too.
            if (!caller || known.contains(caller->name))
                continue;
            QString returns = caller->returns;
            const bool nodiscard = returns.contains(QLatin1String("[[nodiscard]]"));
            returns.remove(QRegularExpression(
                QStringLiteral(R"(\[\[nodiscard\]\]|\b(?:static|inline|virtual|constexpr)\b)")));
            if (returns.simplified() != QLatin1String("bool"))
                continue;
            known.insert(caller->name);
            writers.append({caller->name, caller->path, caller->fileLocal});
            bool declaredNodiscard = nodiscard;
            const QString qualifier = qualifierOf(caller->name);
            if (!declaredNodiscard && !qualifier.isEmpty()) {
                const QRegularExpression owner(
                    QStringLiteral(R"(\b(?:class|struct|namespace)\s+%1\b)").arg(qualifier));
                const QRegularExpression declaration(
                    QStringLiteral(R"(\[\[nodiscard\]\][^;{}]*\b%1\s*\()").arg(lastPart(caller->name)));
                for (const Code& file : files) {
                    if (file.code.contains(qualifier) && owner.match(file.code).hasMatch() &&
                        declaration.match(file.code).hasMatch())
                        declaredNodiscard = true;
                }
            }
            if (!declaredNodiscard)
                report.withoutNodiscard << caller->path + QStringLiteral(": ") + caller->name;
        }
    }
    return report;
}

WritersReport writersOf(std::initializer_list<std::pair<const char*, const char*>> files)
{
    QList<ProgramSource> sources;
    for (const auto& [path, text] : files)
        sources.append({QString::fromLatin1(path), QString::fromLatin1(text)});
    return settingsWriters(sources);
}

TEST(SettingsFileWritersScan, EveryWayOfDroppingTheWritersAnswerIsFound)
{
    const char* header =
        "class Prefs\n{\npublic:\n    static Prefs* instance();\n    [[nodiscard]] bool setSize(int size);\n"
        "    [[nodiscard]] static bool setName(const QString& name);\n};\n";
    const char* prefs =
        "bool Prefs::setSize(int size)\n{\n    return kx::SettingsFile::setValue(key, size);\n}\n\n"
        "bool Prefs::setName(const QString& name)\n{\n"
        "    const bool saved = kx::SettingsFile::write([&](QSettings& file) { file.setValue(key, name); "
        "});\n"
        "    return saved;\n}\n";
    // What the page holds of them, and a painter whose save() is no writer's.
    const char* pageHeader =
        "class Page\n{\n    Prefs prefs;\n    Prefs& settings();\n    std::vector<Prefs*> list;\n"
        "    QPainter painter;\n};\n";
    const struct
    {
        const char* code;
        bool dropped;
    } cases[] = {
        {"    kx::SettingsFile::setValue(key, 1);\n", true},
        {"    (void)kx::SettingsFile::remove(key);\n", true},
        {"    static_cast<void>(kx::SettingsFile::remove(key));\n", true},
        {"    Q_UNUSED(kx::SettingsFile::remove(key));\n", true},
        {"    std::ignore = kx::SettingsFile::remove(key);\n", true},
        {"    if (ready)\n        kx::SettingsFile::remove(key);\n", true},
        {"    if (ready)\n        return;\n    else\n        prefs.setSize(2);\n", true},
        {"    const auto later = [] { kx::SettingsFile::remove(key); };\n", true},
        // Through a writer of the program's own, on an object or not.
        {"    prefs.setSize(3);\n", true},
        {"    Prefs::instance()->setSize(3);\n", true},
        {"    Prefs::setName(name);\n", true},
        {"    list[0]->setSize(3);\n", true},
        // Handed to a connection, where nobody hears it.
        {"    connect(box, &QSpinBox::valueChanged, &prefs, &Prefs::setSize);\n", true},
        {"    if (!kx::SettingsFile::setValue(key, 1))\n        tell();\n", false},
        {"    const bool saved = kx::SettingsFile::setValue(key, 1);\n    use(saved);\n", false},
        {"    saved = saved && prefs.setSize(1);\n", false},
        {"    EXPECT_TRUE(Prefs::setName(name));\n", false},
        {"    const auto later = [] { return kx::SettingsFile::remove(key); };\n", false},
        {"    report(prefs.setSize(2) ? ok : failed);\n", false},
        {"    if (!settings().setSize(2))\n        tell();\n", false},
        {"    painter.save();\n    painter.setSize(2);\n", false},
    };
    for (const auto& c : cases) {
        const QString caller =
            QStringLiteral("void Page::onClicked()\n{\n%1}\n").arg(QString::fromLatin1(c.code));
        const WritersReport report = writersOf({{"Prefs.h", header},
                                                {"Prefs.cpp", prefs},
                                                {"Page.h", pageHeader},
                                                {"Page.cpp", caller.toLatin1().constData()}});
        EXPECT_EQ(report.dropped.size(), c.dropped ? 1 : 0)
            << c.code << report.dropped.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(report.withoutNodiscard, QStringList()) << c.code;
        // The painter's save() is nobody's writer: no caller at all.
        EXPECT_EQ(report.callers.filter(QLatin1String("Page::onClicked")).isEmpty(),
                  QString::fromLatin1(c.code).contains(QLatin1String("painter")))
            << c.code;
    }

    // A function that hands the answer on without [[nodiscard]] is found,
    // and so are its callers.
    const WritersReport handedOn =
        writersOf({{"Store.cpp", "namespace Store {\n\nbool save(int value)\n{\n    return "
                                 "kx::SettingsFile::setValue(key, value);\n}\n\n"
                                 "} // namespace Store\n"},
                   {"Use.cpp", "void use()\n{\n    Store::save(1);\n}\n"}});
    EXPECT_EQ(handedOn.withoutNodiscard, QStringList{QStringLiteral("Store.cpp: Store::save")});
    EXPECT_EQ(handedOn.dropped, QStringList{QStringLiteral("Use.cpp:3: use -> Store::save")});
    // A file's own helper, called bare.
    const WritersReport local =
        writersOf({{"Local.cpp", "namespace {\n\n[[nodiscard]] bool store(int value)\n{\n    return "
                                 "kx::SettingsFile::setValue(key, value);\n}\n\n"
                                 "} // namespace\n\nvoid Local::run()\n{\n    store(2);\n}\n"}});
    EXPECT_EQ(local.dropped, QStringList{QStringLiteral("Local.cpp:12: Local::run -> store")});
    EXPECT_EQ(local.withoutNodiscard, QStringList());
}

TEST(SettingsFileWritersScan, EveryCallerOfTheSettingsWriterActsOnItsAnswer)
{
    const WritersReport report = settingsWriters(kivo::test::programSources());
    std::cout << "Callers of the settings file's writer (path:line: caller -> writer):\n  "
              << report.callers.join(QStringLiteral("\n  ")).toStdString() << std::endl;
    EXPECT_EQ(report.dropped, QStringList()) << "these drop the answer of the settings writer";
    EXPECT_EQ(report.withoutNodiscard, QStringList()) << "these hand the answer on without [[nodiscard]]";
    // The scan reads the tree it is meant to: callers named here are among those it lists.
    for (const char* known : {"session/SavedLogin.cpp", "session/LoginLockout.cpp", "util/MachineId.cpp",
                              "util/NetworkProxySettings.cpp", "ui/settings/SettingsWidgetGeneral.cpp",
                              "session/HeadlessSession.cpp", "ui/mainwindow/chat/ChatWidgetPage.cpp",
                              "duvoz/duvoz/log/KxLog.cpp", "webclient/WebClientPagedContacts.cpp"})
        EXPECT_FALSE(report.callers.filter(QLatin1String(known)).isEmpty()) << known;
}

} // namespace
