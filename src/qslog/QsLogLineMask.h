#pragma once

#include <QString>

#include <functional>

namespace QsLogging {

// What every line goes through on the writer thread before any destination
// sees it; none by default. The logger decides nothing: the program installs
// what its log must never keep (LogUtil::openLogFile). Any thread.
using LineMask = std::function<QString(const QString& line)>;
void setLineMask(LineMask mask);

} // namespace QsLogging
