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

} // namespace kivo::test
