/*
 * Each function returns a path fixed when the tests are built: QStringLiteral accepts only a macro
 * that expands to a string literal.
 */
#include "ProgramPaths.h"

#include "KivoTestPaths.h"

namespace kivo::test {

QString kivoProgram()
{
    return QStringLiteral(KIVO_PROGRAM);
}

QString guiDriverProgram()
{
    return QStringLiteral(KIVO_GUI_DRIVER_PROGRAM);
}

QString e2eScreenshotDir()
{
    return QStringLiteral(KIVO_E2E_SCREENSHOT_DIR);
}

QString sourceTree()
{
    return QStringLiteral(KIVO_SOURCE_TREE);
}

} // namespace kivo::test
