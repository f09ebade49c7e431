#include "ProgramSources.h"

#include "KivoTestPaths.h"

#include <QDirIterator>
#include <QFile>

namespace kivo::test {

QString programSourceTree()
{
    return QStringLiteral(KIVO_PROGRAM_SOURCE_TREE);
}

QStringList programLinesMatching(const QRegularExpression& pattern)
{
    QStringList paths;
    QDirIterator it(programSourceTree(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    paths.sort();
    QStringList found;
    const int prefix = programSourceTree().size() + 1;
    for (const QString& path : qAsConst(paths)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        int line = 0;
        while (!file.atEnd()) {
            ++line;
            if (pattern.match(QString::fromUtf8(file.readLine())).hasMatch())
                found << path.mid(prefix) + QLatin1Char(':') + QString::number(line);
        }
    }
    return found;
}

QString programSource(const QString& path)
{
    QFile file(programSourceTree() + QLatin1Char('/') + path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace kivo::test
