/*
 * Returns the program path that the KIVO_HEADLESS_PROGRAM macro holds at build time.
 */
#include "HeadlessProcess.h"

#include "KivoTestPaths.h"

namespace kivo::test {

QString headlessProgram()
{
    return QStringLiteral(KIVO_HEADLESS_PROGRAM);
}

} // namespace kivo::test
