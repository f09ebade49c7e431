/*
 * Gives startProgram its program, spelt by the KIVO_STARTUP_PROBE string macro.
 */
#include "StartupProbe.h"

#include "KivoTestPaths.h"

namespace kivo::test {

QString startupProbeProgram()
{
    return QStringLiteral(KIVO_STARTUP_PROBE);
}

} // namespace kivo::test
