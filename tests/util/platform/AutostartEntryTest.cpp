/*
 * Tests both directions of a desktop entry's Exec value, then the entries on disk that an
 * AutostartEntry reads, writes and removes. desktopEntryExec and parseDesktopEntryExec are first
 * checked as inverses, then each against fixed text. The fixture builds one entry object per test;
 * the user's entry is looked for under the temporary home, and the machine-wide one through the
 * folders named in XDG_CONFIG_DIRS.
 */
#include "util/platform/AutostartEntry.h"

#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using platform::desktopEntryExec;
using platform::parseDesktopEntryExec;

TEST(DesktopEntryExec, EveryArgumentComesBackAsItWasGiven)
{
    // Arguments that plain joining would lose: spaces split, an empty one vanishes, "%f" reads as
    // a field code, and "$" or a backtick means something inside quotes.
    const QStringList cases[] = {
        {"/opt/kivo/kivoDesktop", "--autostart"},
        {"/home/ann/my programs/kivoDesktop", "--data-dir", "/tmp/a b"},
        {"/p", "quote\"d", "back\\slash", "$HOME", "`id`", "100%", "%f"},
        {"/p", "", "tab\there", "line\nbreak", "ünï"},
    };
    for (const QStringList& commandLine : cases) {
        SCOPED_TRACE(commandLine.join('|').toStdString());
        const QString exec = desktopEntryExec(commandLine);
        // A raw line break would end the Exec line in the file, leaving the rest of the command
        // outside it.
        EXPECT_FALSE(exec.contains('\n'));
        EXPECT_EQ(parseDesktopEntryExec(exec), commandLine);
    }
}

// The exact text is pinned here, since a round trip alone would also pass if writer and parser
// shared a mistake. A percent sign starts a field code, so "50%" is written as "50%%".
TEST(DesktopEntryExec, QuotesEveryArgumentAndEscapesTheReservedCharacters)
{
    EXPECT_EQ(desktopEntryExec({"/opt/kivo/kivoDesktop", "--autostart"}),
              QStringLiteral("\"/opt/kivo/kivoDesktop\" \"--autostart\""));
    // "$" escaped inside the quotes, the backslash doubled once more as a string value.
    EXPECT_EQ(desktopEntryExec({"$x", "50%"}), QStringLiteral("\"\\\\$x\" \"50%%\""));
}

TEST(DesktopEntryExec, PlainValuesOfOtherEntriesAreRead)
{
    // Without quotes, a run of spaces is one separator: the two before "-m" give no empty
    // argument.
    EXPECT_EQ(parseDesktopEntryExec(QStringLiteral("/usr/bin/kivo --autostart  -m")),
              (QStringList{"/usr/bin/kivo", "--autostart", "-m"}));
    // An unclosed quote spoils the whole value, so the result is an empty list and not a partial
    // command.
    EXPECT_TRUE(parseDesktopEntryExec(QStringLiteral("\"/usr/bin/kivo")).isEmpty());
    EXPECT_TRUE(parseDesktopEntryExec(QString()).isEmpty());
}

class AutostartEntryTest : public kivo::test::TempHomeTest
{
protected:
    // Spelled out instead of asked of the entry, so that writing to another place makes the tests
    // fail.
    QString userFile() const { return home.filePath(QStringLiteral("home/.config/autostart/kivoDesktop.desktop")); }

    // The first name is that of the user's file, the second that of the machine-wide file, which
    // the last test creates.
    std::unique_ptr<platform::AutostartEntry> entry =
        platform::createAutostartEntry(QStringLiteral("kivoDesktop"), QStringLiteral("riruDODEVAR"));
};

TEST_F(AutostartEntryTest, TheUsersEntryIsWrittenReadAndRemoved)
{
    EXPECT_TRUE(entry->userCommandLine().isEmpty());
    QString error;
    const QStringList commandLine = {"/opt/kivo dir/kivoDesktop", "--data-dir", "/srv/a b", "--autostart"};
    ASSERT_TRUE(entry->setUserCommandLine(commandLine, &error)) << error.toStdString();
    EXPECT_EQ(entry->userCommandLine(), commandLine);

    QFile file(userFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\nType=Application\n")));
    EXPECT_TRUE(text.contains(
        QStringLiteral("\nExec=\"/opt/kivo dir/kivoDesktop\" \"--data-dir\" \"/srv/a b\" \"--autostart\"\n")));
    file.close();

    ASSERT_TRUE(entry->removeUserEntry(&error));
    EXPECT_FALSE(QFileInfo::exists(userFile()));
    EXPECT_TRUE(entry->userCommandLine().isEmpty());
    // Nothing there: removing again is no failure.
    EXPECT_TRUE(entry->removeUserEntry(&error));
}

TEST_F(AutostartEntryTest, AHiddenOrSwitchedOffEntryCountsAsNone)
{
    QDir().mkpath(QFileInfo(userFile()).absolutePath());
    // Each body has an Exec line, so only the hidden mark, the off switch or the wrong group can
    // make the result empty.
    const QByteArray bodies[] = {"[Desktop Entry]\nExec=/p\nHidden=true\n",
                                 "[Desktop Entry]\nExec=/p\nX-GNOME-Autostart-enabled=false\n",
                                 "[Other]\nExec=/p\n"};
    for (const QByteArray& body : bodies) {
        QFile file(userFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(body);
        file.close();
        EXPECT_TRUE(entry->userCommandLine().isEmpty()) << body.toStdString();
    }
}

TEST_F(AutostartEntryTest, TheMachineWideEntryIsLookedForInTheSystemsFolders)
{
    const QString first = home.filePath(QStringLiteral("xdg1"));
    const QString second = home.filePath(QStringLiteral("xdg2"));
    const QByteArray saved = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_DIRS", (first + ':' + second).toUtf8());
    EXPECT_FALSE(entry->hasMachineWideEntry());
    // Only the second folder is made, so the search has to go on past a first one that doesn't
    // exist. The same object answered false just before, so an earlier answer must not be kept.
    QDir().mkpath(second + QStringLiteral("/autostart"));
    QFile file(second + QStringLiteral("/autostart/riruDODEVAR.desktop"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nExec=/opt/kivo/kivoDesktop --autostart\n");
    file.close();
    EXPECT_TRUE(entry->hasMachineWideEntry());
    // The user's entry is another one.
    EXPECT_TRUE(entry->userCommandLine().isEmpty());
    // qgetenv gives a null array for an unset variable, which differs from one set to nothing;
    // each is put back as it was.
    if (saved.isNull())
        qunsetenv("XDG_CONFIG_DIRS");
    else
        qputenv("XDG_CONFIG_DIRS", saved);
}

} // namespace
