// Rules of the sources themselves, read from the tree: a new file that
// breaks one fails here.

#include "KivoTestPaths.h"

#include <QDirIterator>
#include <QFile>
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

} // namespace
