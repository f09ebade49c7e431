/*
 * Wraps the build's version macros in functions.
 */
#include "util/AppVersion.h"

namespace AppVersion {

QString number()
{
    // QStringLiteral needs this macro to expand to a string literal.
    return QStringLiteral(KIVO_VERSION);
}

int buildNumber()
{
    return KIVO_BUILD_NUMBER;
}

QString text()
{
    return number() + QStringLiteral(" build ") + QString::number(buildNumber());
}

} // namespace AppVersion
