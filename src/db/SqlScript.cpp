#include "db/SqlScript.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

// Resources compiled into a static library are registered by hand before use;
// Q_INIT_RESOURCE has to be called outside any namespace.
static void registerMainDatabaseScripts()
{
    Q_INIT_RESOURCE(database);
}

QString SqlScript::mainDatabaseFolder()
{
    return QStringLiteral(":/data/sql/");
}

QStringList SqlScript::list(const QString& folder)
{
    registerMainDatabaseScripts();
    return QDir(folder).entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
}

QByteArray SqlScript::readBytes(const QString& path)
{
    registerMainDatabaseScripts();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    return nul < 0 ? bytes : bytes.left(nul);
}

QString SqlScript::read(const QString& path)
{
    return QString::fromUtf8(readBytes(path));
}

int SqlScript::versionOf(const QString& name)
{
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    const QRegularExpressionMatch match = digits.match(name);
    bool ok = false;
    const int version = match.hasMatch() ? match.captured().toInt(&ok, 10) : -1;
    return ok ? version : -1;
}

QString SqlScript::ignorePatternOf(const QString& name)
{
    static const char* const patterns[] = {"for-kivodirect", "for-kivostor", "for-kivoservice"};
    for (const char* pattern : patterns) {
        if (name.contains(QLatin1String(pattern)))
            return QLatin1String(pattern);
    }
    return QString();
}

QString SqlScript::md5Hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QStringList SqlScript::split(const QString& text)
{
    static const QRegularExpression separator(QStringLiteral(";\\s*\\n"));
    // From "--" through the first line break; a comment on the last line of a
    // chunk has none, and a chunk of nothing but comments must come out empty.
    static const QRegularExpression comment(QStringLiteral("--.*(\\r?\\n|$)"),
                                            QRegularExpression::InvertedGreedinessOption);
    static const QRegularExpression begin(QStringLiteral("\\bBEGIN\\b"));
    static const QRegularExpression end(QStringLiteral("\\bEND\\b"));

    QStringList chunks = text.split(separator);
    for (int i = 0; i < chunks.size(); ++i) {
        chunks[i].remove(comment);
        if (!chunks[i].contains(begin) || chunks[i].contains(end))
            continue;
        // A trigger: the separator cut it after each inner statement, so the
        // chunks up to the one holding END belong to it.
        int next = i + 1;
        for (; next < chunks.size(); ++next) {
            const bool last = chunks[next].contains(end);
            chunks[i] += QStringLiteral(";\n") + chunks[next];
            chunks[next] = QString();
            if (last)
                break;
        }
        i = next;
    }
    return chunks;
}
