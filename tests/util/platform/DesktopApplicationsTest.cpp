// The desktop's default application for a file, from desktop entries and
// mimeapps.list in the test's own XDG folders, and the file manager reached
// over a private session bus.
#include "EventLoopWait.h"
#include "FakeDBusServices.h"
#include "PrivateDBus.h"
#include "TempHome.h"

#include "util/platform/DesktopApplications.h"
#include "util/platform/FileManager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QUrl>

namespace kivo::test {
namespace {

using platform::DesktopApplication;

// A row with an empty word list expects refusal: an unclosed quote, an empty line, or a line whose
// only word is a file code and so names no program. The other rows expect the exact split. The
// file is added at the end when no code outside quotes took it, so "viewer" gives two words and
// "rm %f" inside quotes stays literal with the path after it.
TEST(ExecLine, FieldCodesQuotingAndEscapes)
{
    // The space tells the two forms apart: %f and %F must keep the path as one word, %U must give
    // the URL with %20.
    const QString file = QStringLiteral("/tmp/p/report final.pdf");
    const QString url = QStringLiteral("file:///tmp/p/report%20final.pdf");
    const struct
    {
        const char* exec;
        QStringList words; // empty: refused
    } cases[] = {
        {"viewer %f", {QStringLiteral("viewer"), file}},
        {"viewer --new %U", {QStringLiteral("viewer"), QStringLiteral("--new"), url}},
        {"viewer", {QStringLiteral("viewer"), file}},
        {"viewer %i %c %k %d %m --x=%%",
         {QStringLiteral("viewer"), QStringLiteral("--icon"), QStringLiteral("doc"),
          QStringLiteral("Doc Viewer"), QStringLiteral("/apps/v.desktop"), QStringLiteral("--x=%"), file}},
        {"\"/opt/my viewer/bin\" --title \"a \\\"b\\\" \\$c\" %F",
         {QStringLiteral("/opt/my viewer/bin"), QStringLiteral("--title"), QStringLiteral("a \"b\" $c"),
          file}},
        {"sh -c \"rm %f\"", {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("rm %f"), file}},
        {"viewer\\s--flag %f", {QStringLiteral("viewer"), QStringLiteral("--flag"), file}},
        {"viewer \"unclosed %f", {}},
        {"", {}},
        {"%f", {}},
    };
    for (const auto& c : cases) {
        QStringList words;
        const bool ok =
            platform::execArguments(QString::fromUtf8(c.exec), file, QStringLiteral("/apps/v.desktop"),
                                    QStringLiteral("doc"), QStringLiteral("Doc Viewer"), &words);
        // The word list doubles as the expected result, so a row meant to succeed must list at
        // least one word. The words are compared only after success, since a refusal promises
        // nothing about them.
        EXPECT_EQ(ok, !c.words.isEmpty()) << c.exec;
        if (ok) {
            EXPECT_EQ(words, c.words) << c.exec;
        }
    }
}

class DesktopApplicationsTest : public TempHomeTest
{
protected:
    // The old values are read before the first qputenv, because TearDown can only put back what
    // was saved here.
    void SetUp() override
    {
        // Only the test's folders: the machine's associations stay out.
        for (const char* name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP"})
            m_saved.append({name, qgetenv(name)});
        qputenv("XDG_DATA_DIRS", QFile::encodeName(home.filePath(QStringLiteral("system/share"))));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(home.filePath(QStringLiteral("system/xdg"))));
        // A desktop name would bring desktop-specific lists, named after it, in ahead of the plain
        // mimeapps.list files the tests write.
        qunsetenv("XDG_CURRENT_DESKTOP");
        // The shared MIME database is read from the data folders too: the
        // system's, without the system's applications.
        QDir().mkpath(home.filePath(QStringLiteral("system/share")));
        QFile::link(QStringLiteral("/usr/share/mime"), home.filePath(QStringLiteral("system/share/mime")));
    }
    void TearDown() override
    {
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing; the null check keeps that difference when restoring.
        for (const auto& [name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

    // Writes below the test's home, making the folders first. Opening with WriteOnly truncates, so
    // a second call for the same path replaces the earlier text. The function has to return void
    // for ASSERT_TRUE to compile in it.
    void write(const QString& relative, const QByteArray& text)
    {
        const QString path = home.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // The extra text lands inside the [Desktop Entry] group, after Exec, so it has to be whole
    // lines ending in a newline, such as "Hidden=true\n".
    void entry(const QString& relative, const QByteArray& exec, const QByteArray& extra = QByteArray())
    {
        write(relative, "[Desktop Entry]\nType=Application\nName=X\nExec=" + exec + "\n" + extra);
    }
    // An empty result means that no application was found. The tests never create the files they
    // ask about, so the type has to follow from the name's extension.
    QString program(const QString& fileName)
    {
        DesktopApplication application;
        if (!platform::defaultApplicationFor(home.filePath(fileName), &application))
            return QString();
        return application.program;
    }

private:
    QList<QPair<const char*, QByteArray>> m_saved;
};

// The steps build on each other in one home: first no associations, then the system's cache, then
// the user's lists on top. Moving a step changes what the later expectations see.
TEST_F(DesktopApplicationsTest, TheUsersChoiceThenTheSystemsThenTheParentTypes)
{
    EXPECT_EQ(program(QStringLiteral("scan.pdf")), QString()) << "nothing known yet";

    entry(QStringLiteral("system/share/applications/sysview.desktop"), "sysview %f");
    write(QStringLiteral("system/share/applications/mimeinfo.cache"),
          "[MIME Cache]\napplication/pdf=sysview.desktop;\ntext/plain=sysview.desktop;\n");
    EXPECT_EQ(program(QStringLiteral("scan.pdf")), QStringLiteral("sysview")) << "what an entry claims";

    // These go to the user's data folder. The hidden entry counts as deleted, and the nested one
    // is there to be found by an id with a dash in place of the folder.
    entry(QStringLiteral("home/.local/share/applications/mine.desktop"), "mine --open %u");
    entry(QStringLiteral("home/.local/share/applications/gone.desktop"), "gone %f", "Hidden=true\n");
    entry(QStringLiteral("home/.local/share/applications/kde/nested.desktop"), "nested %f");
    write(QStringLiteral("system/xdg/mimeapps.list"),
          "[Default Applications]\napplication/pdf=sysview.desktop\n");
    // For PDF the list is tried in order: missing.desktop has no entry, gone.desktop is hidden, so
    // mine.desktop is taken, ahead of the system list's sysview.
    write(QStringLiteral("home/.config/mimeapps.list"),
          "[Default Applications]\napplication/pdf=missing.desktop;gone.desktop;mine.desktop;\n"
          "text/rtf=kde-nested.desktop\n"
          "[Removed Associations]\ntext/plain=sysview.desktop\n");
    DesktopApplication application;
    ASSERT_TRUE(platform::defaultApplicationFor(home.filePath(QStringLiteral("scan.pdf")), &application));
    EXPECT_EQ(application.program, QStringLiteral("mine"));
    EXPECT_EQ(application.arguments,
              (QStringList{QStringLiteral("--open"),
                           QUrl::fromLocalFile(home.filePath(QStringLiteral("scan.pdf"))).toString()}));
    EXPECT_EQ(application.desktopFile,
              home.filePath(QStringLiteral("home/.local/share/applications/mine.desktop")));
    EXPECT_EQ(program(QStringLiteral("notes.rtf")), QStringLiteral("nested")) << "a-b.desktop as a/b.desktop";
    // The system's cache still offers sysview for text/plain, so only the user's removal can make
    // this empty.
    EXPECT_EQ(program(QStringLiteral("notes.txt")), QString()) << "removed by the user";

    // A C source is text: text's application when it has none of its own.
    write(QStringLiteral("home/.config/mimeapps.list"), "[Added Associations]\ntext/plain=mine.desktop;\n");
    // The rewrite also dropped the earlier removal, so sysview is again a candidate for
    // text/plain; the user's added association has to come before it.
    EXPECT_EQ(program(QStringLiteral("main.c")), QStringLiteral("mine"));
}

// A private session bus with a file manager on it gets the saved file's URL;
// without one the containing folder goes to the fallback.
TEST_F(DesktopApplicationsTest, ASavedFileIsShownInTheFileManagerOrItsFolderOpened)
{
    PrivateDBus bus;
    ASSERT_TRUE(bus.isRunning()) << bus.error().toStdString();
    // The space in the name shows whether the URL is encoded on its way over the bus. The file
    // itself is never created; only its path matters here.
    const QString saved = home.filePath(QStringLiteral("Documents/scan one.pdf"));
    QObject context;
    QList<QUrl> fallbacks;
    {
        // The inner scope ends the fake file manager before the second call, which must find none
        // on the same bus.
        FakeFileManager fileManager(bus);
        ASSERT_TRUE(fileManager.isRegistered());
        platform::showInFileManager(
            saved, &context, [&](const QUrl& folder) { fallbacks << folder; },
            bus.connect(QStringLiteral("client")));
        // The request is answered by the fake in this same thread, so the event loop has to run
        // until the item arrives.
        ASSERT_TRUE(processEventsUntil([&] { return !fileManager.shownItems().isEmpty(); }, 10000));
        EXPECT_EQ(fileManager.shownItems(),
                  QStringList{QUrl::fromLocalFile(saved).toString(QUrl::FullyEncoded)});
    }
    platform::showInFileManager(
        saved, &context, [&](const QUrl& folder) { fallbacks << folder; },
        bus.connect(QStringLiteral("client without a file manager")));
    ASSERT_TRUE(processEventsUntil([&] { return !fallbacks.isEmpty(); }, 15000));
    // Both calls append to the same list, so exactly one folder here also proves that the first
    // call, which reached a file manager, did not use the fallback.
    EXPECT_EQ(fallbacks, QList<QUrl>{QUrl::fromLocalFile(home.filePath(QStringLiteral("Documents")))});
}

} // namespace
} // namespace kivo::test
