// The user's autostart entry alone, over entries kept in memory.

#include "application/AutostartSetting.h"

#include "util/platform/AutostartEntry.h"

#include <gtest/gtest.h>

namespace {

class MemoryEntry : public platform::AutostartEntry
{
public:
    QStringList userCommandLine() const override { return commandLine; }
    bool setUserCommandLine(const QStringList& line, QString* error) override
    {
        // Tested before the assignment, so a refused write leaves commandLine untouched.
        if (refuse) {
            *error = QStringLiteral("refused");
            return false;
        }
        commandLine = line;
        return true;
    }
    bool removeUserEntry(QString*) override
    {
        commandLine.clear();
        return true;
    }
    bool hasMachineWideEntry() const override { return machineWide; }

    QStringList commandLine;
    bool machineWide = false;
    bool refuse = false;
};

TEST(AutostartSetting, TheEntryHoldsTheProgramWithoutSecretsAndStaysWhenKept)
{
    AutostartSetting setting;
    auto owned = std::make_unique<MemoryEntry>();
    // Taken before the move empties owned; valid only while setting keeps the entry alive.
    MemoryEntry* entry = owned.get();
    setting.setEntry(std::move(owned));
    EXPECT_FALSE(setting.isEnabled());
    EXPECT_FALSE(setting.isMachineWideEnabled());
    entry->machineWide = true;
    EXPECT_TRUE(setting.isMachineWideEnabled());

    const QStringList argv{"/opt/kivo/kivoDesktop", "--password", "Secret-1", "--autostart"};
    // Of the four arguments, the password switch and its value must both go, leaving two.
    setting.setEnabled(true, false, QStringLiteral("/opt/kivo/kivoDesktop"), argv);
    EXPECT_EQ(entry->commandLine, (QStringList{"/opt/kivo/kivoDesktop", "--autostart"}));
    EXPECT_TRUE(setting.isEnabled());

    // Kept: an existing entry is not written again.
    entry->commandLine = QStringList{"/elsewhere/kivoDesktop", "--autostart"};
    setting.setEnabled(true, true, QStringLiteral("/opt/kivo/kivoDesktop"), argv);
    EXPECT_EQ(entry->commandLine.first(), QStringLiteral("/elsewhere/kivoDesktop"));
    setting.setEnabled(true, false, QStringLiteral("/opt/kivo/kivoDesktop"), argv);
    EXPECT_EQ(entry->commandLine.first(), QStringLiteral("/opt/kivo/kivoDesktop"));

    // A refused write leaves the entry as it was.
    entry->refuse = true;
    setting.setEnabled(true, false, QStringLiteral("/new/kivoDesktop"), argv);
    EXPECT_EQ(entry->commandLine.first(), QStringLiteral("/opt/kivo/kivoDesktop"));

    // refuse is still set, so a write could not empty the entry; only removeUserEntry, which
    // ignores the flag, can.
    setting.setEnabled(false, false, QString(), argv);
    EXPECT_FALSE(setting.isEnabled());
}

} // namespace
