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

// A line of the program's code, for the tests that read what it says.
struct ProgramLine
{
    QString path; // below src/
    int line = 0;
    QString code; // without the white space around it
};
// Every line of the program's .cpp and .h files that matches, in path
// order, lines that are only a comment ("//") left out.
QList<ProgramLine> programCodeMatching(const QRegularExpression& pattern);

// The whole text of one of the program's sources (its path below src/);
// empty when there is no such file.
QString programSource(const QString& path);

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
