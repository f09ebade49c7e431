/*
 * Hands openssl calls to runCommand and moves whole byte arrays to and from files.
 */
#include "OpenSslCli.h"

#include <QFile>

namespace kivo::test {

CliResult openssl(const QStringList& arguments, const QByteArray& input, int timeoutMs)
{
    return runCommand(QStringLiteral("openssl"), arguments, input, timeoutMs);
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // A short write also gives false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads like an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace kivo::test
