#pragma once

#include <QString>

// Start-up problems that must be seen even when no log file exists yet.
class StandardError
{
public:
    // The text in the local 8-bit encoding and a line end, flushed at once.
    static void writeLine(const QString& text);
};
