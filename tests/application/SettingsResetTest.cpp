// "Delete settings" alone: the user's settings store emptied, the device's
// identity kept.

#include "application/SettingsReset.h"

#include "TempHome.h"
#include "util/MachineId.h"
#include "util/SettingsHelper.h"

#include <QCoreApplication>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

// Fills the default settings store, runs the reset and compares the keys that remain, once with
// the device's identity stored and once without. The fixture first sets the names by which a
// default QSettings finds its store.
class SettingsResetTest : public kivo::test::TempHomeTest
{
protected:
    SettingsResetTest() { SettingsHelper::setApplicationAndOrganizationNames(); }

    // QCoreApplication keeps referring to argc and argv, so they are declared before it and
    // outlive it.
    int argc = 1;
    char programName[18] = "application_tests";
    char* argv[2] = {programName, nullptr};
    QCoreApplication application{argc, argv};
};

TEST_F(SettingsResetTest, EverySettingGoesButTheDevicesIdentity)
{
    const QString identityKey = QLatin1String(MachineId::FallbackKey);
    for (const bool withIdentity : {true, false}) {
        SCOPED_TRACE(withIdentity);
        {
            // The inner scope destroys this object, which writes its pending changes out before
            // the reset runs.
            QSettings settings;
            settings.setValue(QStringLiteral("KivoApplication/userId"), QStringLiteral("ann@example.test"));
            settings.setValue(QStringLiteral("NetworkProxySettings/hostName"),
                              QStringLiteral("proxy.example.test"));
            if (withIdentity)
                settings.setValue(identityKey, QStringLiteral("device-1"));
        }
        // A marker text shows that a successful run leaves the error string alone.
        QString error = QStringLiteral("untouched");
        EXPECT_TRUE(SettingsReset::run(&error));
        EXPECT_EQ(error, QStringLiteral("untouched"));
        QSettings settings;
        EXPECT_EQ(settings.allKeys(), withIdentity ? QStringList{identityKey} : QStringList());
        if (withIdentity)
            EXPECT_EQ(settings.value(identityKey).toString(), QStringLiteral("device-1"));
        // Removes the identity the first pass kept; otherwise the second would still find it and
        // fail.
        settings.clear();
    }
}

} // namespace
