/*
 * Reads the program's sources from disk and searches them line by line. Both searches go through
 * linesMatching, which takes its files from programSources and differs only in whether lines
 * starting with "//" count. Nothing is cached, so each search walks and reads the tree again.
 * codeOnly works on text alone, and a caller applies it separately, since the searches match
 * unblanked lines.
 */
#include "ProgramSources.h"

#include "KivoTestPaths.h"

#include <QDirIterator>
#include <QFile>

#include <algorithm>

namespace kivo::test {

QString programSourceTree()
{
    return QStringLiteral(KIVO_PROGRAM_SOURCE_TREE);
}

namespace {

// Every line of the program's sources that matches, in path order.
QList<ProgramLine> linesMatching(const QRegularExpression& pattern, bool withComments)
{
    QList<ProgramLine> found;
    for (const ProgramSource& source : programSources()) {
        const QStringList lines = source.text.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            // Trimming comes before the match, so a pattern anchored with ^ meets the first
            // visible character, not the indentation.
            const QString text = lines[i].trimmed();
            if (!withComments && text.startsWith(QLatin1String("//")))
                continue;
            if (pattern.match(text).hasMatch())
                found.append({source.path, i + 1, text});
        }
    }
    return found;
}

} // namespace

QStringList programLinesMatching(const QRegularExpression& pattern)
{
    QStringList found;
    for (const ProgramLine& line : linesMatching(pattern, true))
        found << line.path + QLatin1Char(':') + QString::number(line.line);
    return found;
}

QList<ProgramLine> programCodeMatching(const QRegularExpression& pattern)
{
    return linesMatching(pattern, false);
}

QString programSource(const QString& path)
{
    QFile file(programSourceTree() + QLatin1Char('/') + path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QList<ProgramSource> programSources()
{
    QStringList paths;
    QDirIterator it(programSourceTree(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    // QDirIterator promises no order; sorting the paths gives results their path order.
    paths.sort();
    QList<ProgramSource> sources;
    // The extra 1 drops the slash: with a tree of "/a/src" the prefix is 7, and "/a/src/db/X.h"
    // becomes "db/X.h".
    const int prefix = programSourceTree().size() + 1;
    for (const QString& path : qAsConst(paths)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            sources.append({path.mid(prefix), QString::fromUtf8(file.readAll())});
    }
    return sources;
}

QString codeOnly(const QString& text)
{
    // Only this copy is blanked; the scan keeps reading `text`, so blanking cannot change what
    // later characters mean.
    QString code = text;
    const int size = code.size();
    const auto blank = [&code](int from, int to) {
        for (int i = from; i < to; ++i) {
            if (code[i] != QLatin1Char('\n'))
                code[i] = QLatin1Char(' ');
        }
    };
    int i = 0;
    while (i < size) {
        const QChar c = text[i];
        const QChar next = i + 1 < size ? text[i + 1] : QChar();
        if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            int end = text.indexOf(QLatin1Char('\n'), i);
            end = end < 0 ? size : end;
            blank(i, end);
            i = end;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            int end = text.indexOf(QLatin1String("*/"), i + 2);
            end = end < 0 ? size : end + 2;
            blank(i, end);
            i = end;
        } else if (c == QLatin1Char('R') && next == QLatin1Char('"') &&
                   (i == 0 || !(text[i - 1].isLetterOrNumber() || text[i - 1] == QLatin1Char('_')))) {
            // R"delimiter( ... )delimiter"
            const int open = text.indexOf(QLatin1Char('('), i + 2);
            if (open < 0)
                break;
            // For R"x(a)x" the closing is )x", found at 5, so end is 8 and blank(2, 7) leaves R
            // and the two quotes, clearing delimiter and parentheses too.
            const QString closing = QLatin1Char(')') + text.mid(i + 2, open - i - 2) + QLatin1Char('"');
            int end = text.indexOf(closing, open);
            end = end < 0 ? size : end + closing.size();
            blank(i + 2, end - 1);
            i = end;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            // A quote that ends a digit group (1'000) is no literal.
            if (c == QLatin1Char('\'') && i > 0 && text[i - 1].isDigit() && next.isDigit()) {
                ++i;
                continue;
            }
            int j = i + 1;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // literal. A line end does.
            while (j < size && text[j] != c && text[j] != QLatin1Char('\n'))
                j += text[j] == QLatin1Char('\\') ? 2 : 1;
            // The two-step skip can carry j past the end when the text finishes in a backslash,
            // hence the min.
            blank(i + 1, std::min(j, size));
            i = j + 1;
        } else {
            ++i;
        }
    }
    return code;
}

} // namespace kivo::test
