/*
 * Checks log destinations by writing lines and then looking at what reached the disk, a function
 * or a slot. File tests share a fixture that owns a temporary folder and builds the path of the
 * log and of its numbered backups, "support.log.1" and up. Some go through DestinationFactory and
 * write whole lines, so opening, rotating and encoding are tested together; others drive
 * SizeRotationStrategy alone, where the backup count and the file must be set before rotate(). The
 * functor test compares a plain function, called at once, with a slot that is reached only through
 * the event loop.
 */
#include "qslog/QsLogDestFile.h"
#include "qslog/QsLogDestFunctor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace QsLogging;

namespace {

class FileDestinationTest : public ::testing::Test
{
protected:
    QString logPath() const { return m_dir.filePath(QStringLiteral("support.log")); }
    QString backup(int i) const { return logPath() + QLatin1Char('.') + QString::number(i); }

    static void writeFile(const QString& path, const QByteArray& content)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Opens the same logPath() each time, so content a test wrote there beforehand is what the new
    // destination finds.
    DestinationPtr sizeRotated(qint64 maxBytes, int backups)
    {
        return DestinationFactory::MakeFileDestination(logPath(), SizeRotation, MaxSizeBytes(maxBytes),
                                                       MaxOldLogCount(backups));
    }

    // GoogleTest builds a new fixture for each test, so each starts with an empty folder, which is
    // removed together with the fixture.
    QTemporaryDir m_dir;
};

TEST_F(FileDestinationTest, WritesUtf8LinesToAPrivateFile)
{
    DestinationPtr destination = sizeRotated(1000, 3);
    destination->write(QStringLiteral("first"), InfoLevel);
    destination->write(QStringLiteral("zweite Zeile \u00e4\u20ac"), InfoLevel);
    // Compared as bytes: U+00E4 becomes C3 A4 and U+20AC becomes E2 82 AC, and each line ends in a
    // single newline.
    EXPECT_EQ(readFile(logPath()), QByteArray("first\nzweite Zeile \xc3\xa4\xe2\x82\xac\n"));
    // The mask keeps the user, group and other bits and drops Qt's separate owner bits (0x7000),
    // which would otherwise make the comparison fail. Any group or other permission still shows up
    // as a difference.
    EXPECT_EQ(QFile::permissions(logPath()) & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser);
}

TEST_F(FileDestinationTest, FileAlreadyOverTheLimitIsRotatedByTheFirstLine)
{
    // 200 bytes against a limit of 100: the size found at opening has to count, not just the bytes
    // written since. The old content moves whole to backup 1 and the new line starts an empty log.
    writeFile(logPath(), QByteArray(200, 'x'));
    DestinationPtr destination = sizeRotated(100, 3);
    destination->write(QStringLiteral("new"), InfoLevel);
    EXPECT_EQ(readFile(logPath()), QByteArray("new\n"));
    EXPECT_EQ(readFile(backup(1)), QByteArray(200, 'x'));
}

TEST_F(FileDestinationTest, SizeLimitCountsBytesSoNoFileOutgrowsIt)
{
    // One line is 8 characters of 3 bytes plus a newline, 25 bytes, so at most four fit into 100.
    // Counted as characters it would be 9, and eleven lines, 275 bytes, would pass as 99.
    constexpr qint64 limit = 100;
    DestinationPtr destination = sizeRotated(limit, 10);
    // Three bytes per character in UTF-8: counting characters would let files grow to three times the limit.
    for (int i = 0; i < 40; ++i)
        destination->write(QString(8, QChar(0x20ac)), InfoLevel);
    int files = 0;
    for (const QString& path : {logPath(), backup(1), backup(2), backup(3), backup(4)}) {
        if (!QFile::exists(path))
            continue;
        ++files;
        EXPECT_LE(QFileInfo(path).size(), limit) << path.toStdString();
    }
    // Forty lines need at least ten files, so the log and the first four backups must all exist.
    // Without this check the loop would also pass if nothing had been written.
    EXPECT_EQ(files, 5);
}

TEST_F(FileDestinationTest, RotationShiftsTheUnbrokenRunOfBackups)
{
    // Backups move up by one only as far as they are numbered without a gap. With {1, 2, 3} and
    // three backups, b3 is dropped and b2 takes its place; with {1, 3}, b1 moves into the free 2
    // and b3 stays where it is.
    const struct {
        const char* name;
        std::set<int> existing;
        int backups;
        std::map<int, QByteArray> expected; // backup number -> former content
    } cases[] = {
        {"all present", {1, 2, 3}, 3, {{1, "log"}, {2, "b1"}, {3, "b2"}}},
        {"gap at 2", {1, 3}, 3, {{1, "log"}, {2, "b1"}, {3, "b3"}}},
        {"single backup replaced", {1}, 1, {{1, "log"}}},
        {"none yet", {}, 3, {{1, "log"}}},
    };
    for (const auto& c : cases) {
        // A folder for each case, so that no backup of an earlier case is taken for one of this.
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("support.log"));
        writeFile(log, "log");
        for (int i : c.existing)
            writeFile(log + QLatin1Char('.') + QString::number(i), "b" + QByteArray::number(i));

        SizeRotationStrategy strategy;
        strategy.setBackupCount(c.backups);
        QFile file(log);
        // rotate() takes no path: the strategy learns from this call which file to move, so it has
        // to come first.
        strategy.setInitialInfo(file);
        strategy.rotate();

        EXPECT_FALSE(QFile::exists(log)) << c.name;
        // Looks beyond the largest backup count in the table, 3, so a file shifted one number too
        // far is noticed.
        for (int i = 1; i <= 5; ++i) {
            const QString path = log + QLatin1Char('.') + QString::number(i);
            const auto it = c.expected.find(i);
            if (it == c.expected.end())
                EXPECT_FALSE(QFile::exists(path)) << c.name << " backup " << i;
            else
                EXPECT_EQ(readFile(path), it->second) << c.name << " backup " << i;
        }
    }
}

TEST_F(FileDestinationTest, NoBackupsMeansTheLogIsDeleted)
{
    writeFile(logPath(), "old");
    SizeRotationStrategy strategy;
    // Zero backups is a valid setting: rotation then removes the log and leaves no numbered copy.
    strategy.setBackupCount(0);
    QFile file(logPath());
    strategy.setInitialInfo(file);
    strategy.rotate();
    EXPECT_FALSE(QFile::exists(logPath()));
    EXPECT_FALSE(QFile::exists(backup(1)));
}

TEST_F(FileDestinationTest, BackupCountIsCappedAtTen)
{
    SizeRotationStrategy strategy;
    strategy.setBackupCount(25);
    EXPECT_EQ(strategy.backupCount(), SizeRotationStrategy::MaxBackupCount);
}

TEST_F(FileDestinationTest, NoRotationTruncatesAtOpen)
{
    writeFile(logPath(), "previous run\n");
    // Without a rotation argument the earlier content is dropped, not appended to.
    DestinationPtr destination = DestinationFactory::MakeFileDestination(logPath());
    destination->write(QStringLiteral("this run"), InfoLevel);
    EXPECT_EQ(readFile(logPath()), QByteArray("this run\n"));
}

TEST_F(FileDestinationTest, LogComesBackOnceItsFolderCanBeWritten)
{
    const QString folder = m_dir.filePath(QStringLiteral("later"));
    const QString path = folder + QStringLiteral("/support.log");
    DestinationPtr destination =
        DestinationFactory::MakeFileDestination(path, SizeRotation, MaxSizeBytes(1000), MaxOldLogCount(3));
    // The folder does not exist yet, so the file can't be opened. The destination must survive
    // that and try again on a later write; the line written in between is not kept for then.
    EXPECT_FALSE(destination->isValid());
    destination->write(QStringLiteral("lost"), InfoLevel);

    ASSERT_TRUE(QDir().mkpath(folder));
    destination->write(QStringLiteral("kept"), InfoLevel);
    EXPECT_TRUE(destination->isValid());
    EXPECT_EQ(readFile(path), QByteArray("kept\n"));
}

// Kept outside the test because a plain function has nowhere else to collect; a test must clear it
// before use.
QStringList functionLines;
void collect(const QString& message, Level)
{
    functionLines << message;
}

class Receiver : public QObject
{
    Q_OBJECT
public:
    QStringList lines;
public slots:
    void onLine(const QString& message, int) { lines << message; }
};

TEST(FunctorDestinationTest, SignalCarriesAllButTraceWhileTheFunctionGetsEverything)
{
    functionLines.clear();
    DestinationPtr function = DestinationFactory::MakeFunctorDestination(&collect);
    function->write(QStringLiteral("trace"), TraceLevel);
    function->write(QStringLiteral("debug"), DebugLevel);
    EXPECT_EQ(functionLines, (QStringList{QStringLiteral("trace"), QStringLiteral("debug")}));

    Receiver receiver;
    // Created after the receiver, so it is destroyed before it. The signature in SLOT() must match
    // onLine's parameter types, with the level as int.
    DestinationPtr signal = DestinationFactory::MakeFunctorDestination(&receiver, SLOT(onLine(QString, int)));
    signal->write(QStringLiteral("trace"), TraceLevel);
    signal->write(QStringLiteral("debug"), DebugLevel);
    EXPECT_TRUE(receiver.lines.isEmpty()) << "delivery is queued";
    // Delivers the queued call. Only "debug" arrives, as the trace line is not signalled.
    QCoreApplication::processEvents();
    EXPECT_EQ(receiver.lines, QStringList{QStringLiteral("debug")});
}

} // namespace

#include "DestinationTest.moc"
