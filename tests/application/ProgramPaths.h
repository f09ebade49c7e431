#pragma once

#include <QString>

namespace kivo::test {

// The programs and the folder of this build that the program's tests start
// or write to. Spelt only in ProgramPaths.cpp: a checkout's path in a source
// makes it differ between two clones, and the compiler cache misses for it
// and for every source that shares its batch.
QString kivoProgram();
QString guiDriverProgram();
QString e2eScreenshotDir();
// The program's sources (src/), for the tests that read them.
QString sourceTree();

} // namespace kivo::test
