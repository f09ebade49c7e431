/*
 * Runs the start-up check for dense screens against a stored setting and a scripted answer to the
 * restart question. The fixture's check() counts the questions and stored() reads back the raw
 * setting, so a test can tell asking, storing and outcome apart. State carries over between calls
 * within one test, which is how a second start is simulated.
 */
#include "startup/HighDpiStartup.h"

#include "TempHome.h"
#include "util/Settings.h"

#include <gtest/gtest.h>

namespace {

class HighDpiStartupTest : public kivo::test::TempHomeTest
{
protected:
    // The check, counting the questions asked and answering `answer`.
    HighDpiStartup::Outcome check(int dpi, bool noRestartPrompt, bool answer = false)
    {
        return HighDpiStartup::check(dpi, noRestartPrompt, [&] {
            ++asked;
            return answer;
        });
    }

    QString stored() const
    {
        // An absent setting reads as an empty string, which is how the tests see that nothing was
        // stored.
        return Settings::valueInGroup(QLatin1String(Settings::SettingsGroup),
                                      QLatin1String(Settings::ScaleForHighDpiKey))
            .toString();
    }

    Settings settings;
    int asked = 0;
};

TEST_F(HighDpiStartupTest, OneHundredTwentyIsNormal)
{
    EXPECT_EQ(check(120, false), HighDpiStartup::Outcome::Normal);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(HighDpiStartupTest, ADenserScreenWithoutAStoredChoiceAsks)
{
    EXPECT_EQ(check(121, false, false), HighDpiStartup::Outcome::Note);
    EXPECT_EQ(asked, 1);
    // The choice is stored although the answer was no.
    EXPECT_EQ(stored(), QStringLiteral("1-autodetected"));
}

TEST_F(HighDpiStartupTest, YesAsksForTheRestartAndTheNextStartDoesNotAskAgain)
{
    EXPECT_EQ(check(144, false, true), HighDpiStartup::Outcome::Restart);
    // The stub would say yes again, so Normal here shows that the value stored by the first call
    // suppressed the question.
    EXPECT_EQ(check(144, false, true), HighDpiStartup::Outcome::Normal);
    EXPECT_EQ(asked, 1);
}

// "--restarted" or "--gui-automation": nobody is there to answer.
TEST_F(HighDpiStartupTest, WithoutAPromptTheChoiceIsStoredAndTheNoteShown)
{
    EXPECT_EQ(check(192, true), HighDpiStartup::Outcome::Note);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(stored(), QStringLiteral("1-autodetected"));
}

TEST_F(HighDpiStartupTest, AStoredChoiceIsKept)
{
    EXPECT_TRUE(settings.setScaleForHighDpi(false, QStringLiteral("user")));
    EXPECT_EQ(check(192, false), HighDpiStartup::Outcome::Normal);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(stored(), QStringLiteral("0-user"));
}

} // namespace
