#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace kivo::test {

struct CommandResult
{
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    bool succeeded() const { return finished && exitCode == 0; }
};

// Runs an outside program (unzip, zipinfo, sqlite3: the reference tools a
// file we write must satisfy) with a bounded wait.
inline CommandResult runCommand(const QString& program, const QStringList& arguments,
                                const QByteArray& input = QByteArray(), int timeoutMs = 30000)
{
    CommandResult result;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return result;
    process.write(input);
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

// The plain sqlite3 shell, which knows no key: what opens here is plaintext.
inline CommandResult plainSqlite(const QString& path, const QString& sql)
{
    return runCommand(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), path, sql});
}

} // namespace kivo::test
