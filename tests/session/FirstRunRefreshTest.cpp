/*
 * Stores a previous version and build in empty settings, runs updateApplication() and checks which
 * refreshes it asks for and what it records.
 */
#include "session/HeadlessSession.h"

#include "TempHome.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace {

// What the first run of this version forces, by the version and build that
// ran last; this version and build are recorded every time.
TEST(FirstRunRefresh, OlderVersionsForceTheConfigurationOrTheContactsThenThisVersionIsRecorded)
{
    // The rows pin two independent limits. Version 86 forces the configuration and 87 does not;
    // build 729 forces the contacts and 730 does not. A version of 0 counts like a missing one and
    // forces no configuration, while a missing build counts as old and forces the contacts.
    const struct
    {
        QVariant previousVersion;
        QVariant previousBuild;
        bool userConfig;
        bool allContacts;
    } cases[] = {
        // A fresh installation: no keys at all.
        {QVariant(), QVariant(), false, true},
        {86, 800, true, false},
        {1, 729, true, true},
        {87, 729, false, true},
        {87, 730, false, false},
        {0, 836, false, false},
        {88, 836, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.previousVersion.toString().toStdString() << ' '
                                        << c.previousBuild.toString().toStdString());
        // A new home for each row keeps the 88 and 836 recorded by one row out of the next.
        kivo::test::TempHome home;
        {
            // The block ends the writing QSettings, whose destructor writes out pending changes,
            // before updateApplication() reads them.
            QSettings settings;
            if (c.previousVersion.isValid())
                settings.setValue(QStringLiteral("KivoApplication/prevVersion"), c.previousVersion);
            if (c.previousBuild.isValid())
                settings.setValue(QStringLiteral("KivoApplication/prevBuildVersion"), c.previousBuild);
        }
        const HeadlessSession::FirstRunRefresh refresh = HeadlessSession::updateApplication();
        EXPECT_EQ(refresh.userConfig, c.userConfig);
        EXPECT_EQ(refresh.allContacts, c.allContacts);
        QSettings settings;
        EXPECT_EQ(settings.value(QStringLiteral("KivoApplication/prevVersion")).toInt(), 88);
        EXPECT_EQ(settings.value(QStringLiteral("KivoApplication/prevBuildVersion")).toInt(), 836);
    }
}

} // namespace
