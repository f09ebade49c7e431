#pragma once

#include "TempHome.h"

#include <QString>

namespace kivo::test {

// A temporary home whose installer values point the tracker's client at
// made-up hosts (no request reaches them in these tests).
class AssemblaConfigTest : public TempHomeTest
{
protected:
    void SetUp() override
    {
        setTracker(QStringLiteral("RestUrl"), QStringLiteral("https://api.tracker.test/v1/spaces/"));
        setTracker(QStringLiteral("UploadUrl"), QStringLiteral("https://bigfiles.tracker.test"));
        setTracker(QStringLiteral("WebUrl"), QStringLiteral("https://app.tracker.test"));
        setTracker(QStringLiteral("Namespace"), QStringLiteral("kivo-support"));
        setTracker(QStringLiteral("ApiKey"), QStringLiteral("0123456789abcdef0123"));
        setTracker(QStringLiteral("ApiSecret"), QStringLiteral("00112233445566778899aabbccddeeff00112233"));
    }

    static void setTracker(const QString& key, const QVariant& value)
    {
        TempHome::setInstallerValue(QStringLiteral("Assembla/") + key, value);
    }
};

} // namespace kivo::test
