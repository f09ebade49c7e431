#include "ProgramSources.h"

#include "KivoTestPaths.h"

#include <QDirIterator>
#include <QFile>

namespace kivo::test {

QString programSourceTree()
{
    return QStringLiteral(KIVO_PROGRAM_SOURCE_TREE);
}

namespace {

// Every line of the program's sources that matches, in path order.
QList<ProgramLine> linesMatching(const QRegularExpression& pattern, bool withComments)
{
    QStringList paths;
    QDirIterator it(programSourceTree(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    paths.sort();
    QList<ProgramLine> found;
    const int prefix = programSourceTree().size() + 1;
    for (const QString& path : qAsConst(paths)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        int line = 0;
        while (!file.atEnd()) {
            ++line;
            const QString text = QString::fromUtf8(file.readLine()).trimmed();
            if (!withComments && text.startsWith(QLatin1String("//")))
                continue;
            if (pattern.match(text).hasMatch())
                found.append({path.mid(prefix), line, text});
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

} // namespace kivo::test
