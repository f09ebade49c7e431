#pragma once

#include <QString>

// There is no debugger output channel here; the developer's console is the
// nearest equivalent, so lines go to standard error.
class QsDebugOutput
{
public:
    static void output(const QString& message);
};
