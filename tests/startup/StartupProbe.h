#pragma once

#include "CommandLine.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace kivo::test {

// The probe program of this build (StartupProbe.cpp: spelt in one source, so
// that the sources including this header are the same in every clone).
QString startupProbeProgram();

// One start of the program as far as options and logging go (the startup
// probe), in a process of its own: the logging set-up happens once per process.
struct ProgramStart
{
    bool succeeded = false;
    // The probe's "key value" lines: log-path, log-dir, data-dir, crash-report, api-port.
    QMap<QString, QString> values;
    QStringList stderrLines;
    QByteArray stderrBytes;

    QString value(const char* key) const { return values.value(QString::fromLatin1(key)); }
};

inline ProgramStart startProgram(const QStringList& elements)
{
    const CommandResult run = runCommand(startupProbeProgram(), elements);
    ProgramStart start;
    start.succeeded = run.succeeded();
    for (const QByteArray& line : run.out.split('\n')) {
        const int space = line.indexOf(' ');
        if (space > 0)
            start.values.insert(QString::fromUtf8(line.left(space)), QString::fromUtf8(line.mid(space + 1)));
    }
    start.stderrBytes = run.err;
    start.stderrLines = QString::fromLocal8Bit(run.err).split(QLatin1Char('\n'));
    if (!start.stderrLines.isEmpty() && start.stderrLines.last().isEmpty())
        start.stderrLines.removeLast();
    return start;
}

} // namespace kivo::test
