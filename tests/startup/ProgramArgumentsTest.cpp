/*
 * Checks how the program's argument list is rewritten for three purposes: restarting itself,
 * registering for autostart, and expanding files that hold further arguments. The first two are
 * tables of an input list and the exact expected output, order included. The file cases write
 * small files into a temporary folder and compare the expanded list, along with the problems
 * reported on the way.
 */
#include "startup/ProgramArguments.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ProgramArgumentsTest : public ::testing::Test
{
protected:
    // Writes the content byte for byte and returns the path. The stream is closed when it goes out
    // of scope, so the data is on disk before the caller uses the path. EXPECT is used because a
    // fatal assertion cannot appear in a function that returns a value.
    QString file(const QString& name, const QByteArray& content)
    {
        const QString path = folder.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return path;
    }

    QTemporaryDir folder;
};

TEST(ProgramRestartTest, RestartedIsNeverRepeatedAndTheOrderIsKept)
{
    using Orders = ProgramArguments::OneOffOrders;
    // The program path in element 0 is not part of the result, and the marker ends up once, at the
    // end. In the third case both markers are removed from the middle and one is appended, giving
    // -m, --quit, --restarted. Orders decides whether one-off options survive: once carried out,
    // --delete-db and --quit go, and --decrypt-db goes together with its two values, while
    // --db-path keeps its value.
    const struct
    {
        QStringList argv;
        Orders orders;
        QStringList expected;
    } cases[] = {
        {{"/p"}, Orders::CarriedOut, {"--restarted"}},
        {{"/p", "--data-dir", "d"}, Orders::CarriedOut, {"--data-dir", "d", "--restarted"}},
        {{"/p", "--restarted", "-m", "--restarted", "--quit"},
         Orders::Pending,
         {"-m", "--quit", "--restarted"}},
        // Only the exact spelling counts as the marker.
        {{"/p", "--Restarted", "--restarted=1"},
         Orders::CarriedOut,
         {"--Restarted", "--restarted=1", "--restarted"}},
        // A restart from the session must not delete the database it just used.
        {{"/p", "--delete-db", "--db-path", "u.db", "--quit", "--decrypt-db", "in.db", "out.db",
          "--restarted", "-m"},
         Orders::CarriedOut,
         {"--db-path", "u.db", "-m", "--restarted"}},
        // Restarting before they ran (the high-DPI question) hands them on.
        {{"/p", "--delete-db", "--db-path", "u.db", "--quit", "--decrypt-db", "in.db", "out.db", "-m"},
         Orders::Pending,
         {"--delete-db", "--db-path", "u.db", "--quit", "--decrypt-db", "in.db", "out.db", "-m",
          "--restarted"}},
        // "--decrypt-db" short of its values at the end takes what there is.
        {{"/p", "-m", "--decrypt-db", "in.db"}, Orders::CarriedOut, {"-m", "--restarted"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.join(' ').toStdString());
        EXPECT_EQ(ProgramArguments::restartArguments(c.argv, c.orders), c.expected);
    }
}

TEST(ProgramAutostartTest, OneAutostartAndNoSecretOrRestartMarker)
{
    // Secret options are dropped together with their value, whether it follows as a separate word
    // or after an equals sign: --db-key 00ff loses both words, --prefill-password=Pw just the one.
    // The user name is no secret here and stays. An --autostart already present moves to the end
    // and is not doubled.
    const struct
    {
        QStringList argv;
        QStringList expected;
    } cases[] = {
        {{"/p"}, {"--autostart"}},
        {{"/p", "--autostart", "-m", "--autostart"}, {"-m", "--autostart"}},
        {{"/p", "--data-dir", "/a b", "--restarted"}, {"--data-dir", "/a b", "--autostart"}},
        {{"/p", "--prefill-username", "ann", "--prefill-password", "Pw 1", "--db-key", "00ff", "-m"},
         {"--prefill-username", "ann", "-m", "--autostart"}},
        {{"/p", "--prefill-password=Pw", "--api-token", "T", "--auto-login"}, {"--auto-login", "--autostart"}},
        // A secret option at the end has no value to drop.
        {{"/p", "-m", "--db-key"}, {"-m", "--autostart"}},
        // Element 0 stays only when it is an option.
        {{"-m", "--quit-on-close"}, {"-m", "--quit-on-close", "--autostart"}},
        // One-off orders of this start are not repeated at every login.
        {{"/p", "--delete-db", "-m", "--quit", "--decrypt-db", "in.db", "out.db", "--disable-sip"},
         {"-m", "--disable-sip", "--autostart"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.join(' ').toStdString());
        EXPECT_EQ(ProgramArguments::autostartArguments(c.argv), c.expected);
    }
}

TEST(ProgramRestartTest, AFailedRestartIsReported)
{
    // The path does not exist, so the new process cannot be started and the call returns false to
    // the caller.
    EXPECT_FALSE(ProgramArguments::restart({QStringLiteral("/nonexistent/kivoDesktop")},
                                           ProgramArguments::OneOffOrders::CarriedOut));
}

TEST_F(ProgramArgumentsTest, TheFilesWordsComeFirstThenTheOtherArguments)
{
    // Three rules are packed into this content: spaces and tabs both separate words, the doubled
    // space produces no empty word, and reading stops at the first line end, so the --quit on the
    // second line must not appear in the result.
    const QString one = file("one", "--web-server  https://a.example\t--disable-sip\nsecond line --quit\n");
    const QString two = file("two", "-m");
    QStringList problems;
    const QStringList list = ProgramArguments::withCommandLineFiles(
        {"/p", "--ignore-ssl-errors", "--cmd-line-file", one, "--cmd-line-file", two, "--restarted"},
        &problems);
    // The words of both files come right after the program path, in the order the files were
    // named. --ignore-ssl-errors follows them although it stood before the file options, and each
    // file option disappears together with its path.
    EXPECT_EQ(list, (QStringList{"/p", "--web-server", "https://a.example", "--disable-sip", "-m",
                                 "--ignore-ssl-errors", "--restarted"}));
    EXPECT_TRUE(problems.isEmpty());
}

TEST_F(ProgramArgumentsTest, AnEmptyFileAndTextAfterANulByteContributeNothing)
{
    const QString empty = file("empty", "");
    // The explicit length of 18 (6 for --quit, 1 for the NUL, 11 for --delete-db) keeps the tail
    // in the file. Without it the array would end at the NUL and the case would prove nothing.
    const QString nul = file("nul", QByteArray("--quit\0--delete-db", 18));
    const QStringList list =
        ProgramArguments::withCommandLineFiles({"/p", "--cmd-line-file", empty, "--cmd-line-file", nul});
    EXPECT_EQ(list, (QStringList{"/p", "--quit"}));
}

TEST_F(ProgramArgumentsTest, ProblemsAreReportedAndStartUpGoesOn)
{
    const QString missing = folder.filePath("missing");
    QStringList problems;
    // The unreadable file and the last option, which has no path after it, each add one problem in
    // argument order. Both are left out of the result, and --quit between them is kept.
    const QStringList list = ProgramArguments::withCommandLineFiles(
        {"/p", "--cmd-line-file", missing, "--quit", "--cmd-line-file"}, &problems);
    EXPECT_EQ(list, (QStringList{"/p", "--quit"}));
    EXPECT_EQ(problems,
              (QStringList{"Cannot open cmd line file: " + missing, "--cmd-line-file requires an argument"}));
}

TEST_F(ProgramArgumentsTest, WordsAreReadAsUtf8)
{
    // The two escaped bytes are the UTF-8 form of ü; decoded as Latin-1 they would become two
    // characters. The line ends in CR LF, and the CR must not stick to the last word.
    const QString words = file("words", "--prefill-username j\xc3\xbcrg@example.org\r\n");
    EXPECT_EQ(ProgramArguments::withCommandLineFiles({"/p", "--cmd-line-file", words}),
              (QStringList{"/p", "--prefill-username", QStringLiteral("jürg@example.org")}));
}

} // namespace
