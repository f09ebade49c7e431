#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "CommandLine.h"

namespace kivo::test {

using CliResult = CommandResult;

// Runs the `openssl` command line, the reference the crypto code must agree
// with, feeding `input` to its standard input. The wait is bounded.
CliResult openssl(const QStringList& arguments, const QByteArray& input = QByteArray(),
                  int timeoutMs = 30000);

// Writes bytes to a file, for handing keys and data to the command line.
bool writeFile(const QString& path, const QByteArray& data);
QByteArray readFile(const QString& path);

} // namespace kivo::test
