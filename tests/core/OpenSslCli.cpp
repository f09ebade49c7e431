/*
 * Runs the openssl command-line program for tests and reads and writes their files. A run that
 * cannot start or times out returns early, before any exit code or output is filled in.
 */
#include "OpenSslCli.h"

#include <QFile>
#include <QProcess>

namespace kivo::test {

CliResult openssl(const QStringList& arguments, const QByteArray& input, int timeoutMs)
{
    CliResult result;
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted(timeoutMs))
        return result;
    process.write(input);
    // Signals end of input, without which a command that reads standard input to its end would
    // wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return result;
    }
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty result as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace kivo::test
