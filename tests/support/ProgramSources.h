#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace kivo::test {

// The program's source folder ("src") of this checkout.
QString programSourceTree();

// "path:line" (the path below src/) of every line of the program's .cpp and
// .h files that matches, in path order.
QStringList programLinesMatching(const QRegularExpression& pattern);

// The whole text of one of the program's sources (its path below src/);
// empty when there is no such file.
QString programSource(const QString& path);

} // namespace kivo::test
