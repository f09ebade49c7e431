#include "ProgramSources.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The project's words describe this program as its own: what this desktop
// gives and why. A comment that speaks of another implementation, or of the
// parts of a document the code was written from, says nothing a reader of
// this code can check.
const QRegularExpression& foreignWords()
{
    static const QRegularExpression pattern(
        QStringLiteral("\\b[Tt]he Windows (client|program|version|implementation)\\b"
                       "|\\bwhat Windows offered\\b"
                       "|\\b([Tt]he )?[Oo]riginal (client|program|implementation)\\b"
                       "|\\bthe [P]art('s)?\\b|\\b[P]art [0-9]+\\.[0-9]+"
                       "|\\b([Pp]er|[Tt]he|[Ss]ee) s[p]ec(ification)?\\b"));
    return pattern;
}

// The comments of a C++ source; a Markdown, QML, CMake or shell file whole.
QStringList readableLines(const QString& path, const QString& text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (!path.endsWith(QLatin1String(".cpp")) && !path.endsWith(QLatin1String(".h")))
        return lines;
    QStringList comments;
    for (const QString& line : lines) {
        const int at = line.indexOf(QLatin1String("//"));
        comments.append(at < 0 ? QString() : line.mid(at));
    }
    return comments;
}

TEST(ProjectWords, NoCommentOrDocumentSpeaksOfAnotherImplementationOrADocumentsParts)
{
    const QDir root(kivo::test::programSourceTree() + QStringLiteral("/.."));
    QStringList files{root.filePath(QStringLiteral("README.md")), root.filePath(QStringLiteral("ARCHITECTURE.md"))};
    for (const char* folder : {"src", "tests", "tools", "scripts", "cmake", "benchmarks", "fuzz"}) {
        QDirIterator it(root.filePath(QLatin1String(folder)),
                        {"*.cpp", "*.h", "*.md", "*.qml", "*.txt", "*.cmake", "*.ui", "setup", "test", "demo",
                         "fuzz", "asan", "tsan", "screenshots"},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
    }
    ASSERT_GT(files.size(), 500);
    QStringList found;
    for (const QString& path : files) {
        if (path.endsWith(QLatin1String("/ProjectWordsTest.cpp")))
            continue;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QStringList lines = readableLines(path, QString::fromUtf8(file.readAll()));
        for (int i = 0; i < lines.size(); ++i) {
            if (foreignWords().match(lines.at(i)).hasMatch())
                found << root.relativeFilePath(path) + QLatin1Char(':') + QString::number(i + 1) + QStringLiteral(": ") +
                             lines.at(i).trimmed();
        }
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

// The scan finds what it is for.
TEST(ProjectWords, TheScanFindsWhatItLooksFor)
{
    for (const char* line : {"// The Windows client had these as messages.", "// what Windows offered"})
        EXPECT_TRUE(foreignWords().match(QLatin1String(line)).hasMatch()) << line;
    for (const char* line : {"// the part's own headers", "// Windows programs a Wine install offers",
                             "// the desktop's session-change codes"})
        EXPECT_FALSE(foreignWords().match(QLatin1String(line)).hasMatch()) << line;
}

} // namespace
