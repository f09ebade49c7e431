// Rules of the sources themselves, read from the tree: a new file that
// breaks one fails here.

#include "KivoTestPaths.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

struct Source
{
    QString path; // from the project's root
    QString text;
};

// Every C++ source and header under the folders, read once.
std::vector<Source> sourcesUnder(const QStringList& folders)
{
    const QString root = QStringLiteral(KIVO_PROJECT_TREE);
    std::vector<Source> sources;
    for (const QString& folder : folders) {
        QDirIterator it(root + QLatin1Char('/') + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            sources.push_back({file.fileName().mid(root.size() + 1), QString::fromUtf8(file.readAll())});
        }
    }
    return sources;
}

int lineOf(const QString& text, int offset)
{
    return text.left(offset).count(QLatin1Char('\n')) + 1;
}

// GCC names the sanitizers with macros of its own, clang only through
// __has_feature: a check written for one compiler misses the other's build.
TEST(SourceRules, EverySanitizerCheckGoesThroughOneHeader)
{
    const std::vector<Source> sources = sourcesUnder({QStringLiteral("src"), QStringLiteral("tests"),
                                                      QStringLiteral("fuzz"), QStringLiteral("benchmarks")});
    ASSERT_GT(sources.size(), 100u);
    static const QRegularExpression check(
        QStringLiteral(R"(__SANITIZE_\w+__|__has_feature\s*\(\s*\w*sanitizer\s*\))"));
    QStringList found;
    for (const Source& source : sources) {
        if (source.path == QLatin1String("src/util/platform/Sanitizers.h"))
            continue;
        for (auto it = check.globalMatch(source.text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            found << source.path + QLatin1Char(':') +
                         QString::number(lineOf(source.text, match.capturedStart()));
        }
    }
    EXPECT_TRUE(found.isEmpty()) << "use KIVO_ADDRESS_SANITIZER / KIVO_THREAD_SANITIZER from "
                                    "util/platform/Sanitizers.h: "
                                 << found.join(QStringLiteral(", ")).toStdString();
}

// An integer cast into an enum without a fixed underlying type is undefined
// when the value lies outside the enum's range, and such integers come from
// rows, files and peers. Every enum that a cast (static_cast, or a qualified
// functional cast with an argument) turns an integer into has a fixed underlying
// type; the code that reads the value still checks it where an unknown value
// would matter. Enums are matched by name, so one cast may ask it of several
// enums of the same name.
TEST(SourceRules, EveryEnumAnIntegerIsCastIntoHasAFixedUnderlyingType)
{
    const std::vector<Source> program = sourcesUnder({QStringLiteral("src")});
    const std::vector<Source> all = sourcesUnder({QStringLiteral("src"), QStringLiteral("tests")});
    static const QRegularExpression declaration(
        QStringLiteral(R"(\benum\s+(class\s+|struct\s+)?([A-Za-z_]\w*)\s*(:\s*[\w:\s]+?)?\s*\{)"));
    // Name -> where each enum of that name without a fixed type is declared.
    QHash<QString, QStringList> unfixed;
    int enums = 0;
    for (const Source& source : program) {
        for (auto it = declaration.globalMatch(source.text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            ++enums;
            if (match.capturedLength(1) == 0 && match.capturedLength(3) == 0)
                unfixed[match.captured(2)] << source.path + QLatin1Char(':') +
                                                  QString::number(lineOf(source.text, match.capturedStart()));
        }
    }
    ASSERT_GT(enums, 100);
    static const QRegularExpression casts(QStringLiteral(
        R"(static_cast<\s*(?:const\s+)?(?:\w+::)*(\w+)\s*>|\b\w+::(?:\w+::)*([A-Z]\w*)\s*\(\s*[^\s)])"));
    QStringList found;
    int castsSeen = 0;
    for (const Source& source : all) {
        for (auto it = casts.globalMatch(source.text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            const QString name = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
            const auto declared = unfixed.constFind(name);
            if (declared == unfixed.constEnd())
                continue;
            ++castsSeen;
            found << source.path + QLatin1Char(':') +
                         QString::number(lineOf(source.text, match.capturedStart())) +
                         QStringLiteral(" casts into ") + name + QStringLiteral(" (") +
                         declared->join(QStringLiteral(", ")) + QLatin1Char(')');
        }
    }
    EXPECT_TRUE(found.isEmpty()) << found.size() << " casts into enums without a fixed underlying type:\n"
                                 << found.join(QLatin1Char('\n')).toStdString();
}

} // namespace

// A source file of the program past about a thousand lines holds two things
// that want files of their own. (Headers are left out: a class's interface
// with the comments on each of its members may run longer.)
TEST(SourceRules, NoProgramSourceFileIsLongerThanAThousandLines)
{
    QStringList longSources;
    for (const Source& source : sourcesUnder({QStringLiteral("src"), QStringLiteral("tools")})) {
        const int lines = source.text.count(QLatin1Char('\n'));
        if (source.path.endsWith(QLatin1String(".cpp")) && lines > 1000)
            longSources << source.path + QStringLiteral(": ") + QString::number(lines) + QStringLiteral(" lines");
    }
    EXPECT_TRUE(longSources.isEmpty()) << longSources.join(QLatin1Char('\n')).toStdString();
}
