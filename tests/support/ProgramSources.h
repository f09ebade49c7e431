#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace kivo::test {

// The program's source folder ("src") of this checkout.
QString programSourceTree();

// "path:line" (the path below src/) of every line of the program's .cpp and
// .h files that matches, in path order.
QStringList programLinesMatching(const QRegularExpression& pattern);

// One of the program's .cpp and .h files: its path below src/ and its text.
struct ProgramSource
{
    QString path;
    QString text;
};
// Every one of them, in path order.
QList<ProgramSource> programSources();

// The text as a scan of the code reads it: comments, and what string and
// character literals hold, blanked (every character a space, line ends
// kept, so offsets and line numbers stay).
QString codeOnly(const QString& text);

} // namespace kivo::test
