#include "util/picture/DecodeJob.h"

#include "util/picture/DecodeBudget.h"

namespace {

// No format we decode names a longer side; a longer row alone would cost its
// buffers whatever the pixel count.
constexpr int longestSide = 65535;

} // namespace

bool DecodeJob::declaredAllowed(QSize declared) const
{
    const qint64 pixels = qint64(declared.width()) * declared.height();
    if (declared.width() > 0 && declared.height() > 0 && declared.width() <= longestSide &&
        declared.height() <= longestSide && (maxDeclaredPixels <= 0 || pixels <= maxDeclaredPixels))
        return true;
    budget->fail(
        QStringLiteral("The picture is too large (%1×%2)").arg(declared.width()).arg(declared.height()));
    return false;
}
