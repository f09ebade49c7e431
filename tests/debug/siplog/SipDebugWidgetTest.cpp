// The SIP debug window's log: its cap, the older half dropped at a trim, the
// count that starts again after a clear. Registration against Kamailio is
// in the program's tests, over the signed-in session's SIP layer.
#include "debug/siplog/SipDebugWidget.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>

namespace {

QString logText(SipDebugWidget& panel)
{
    return panel.findChild<QTextEdit*>(QStringLiteral("logTextEdit"))->toPlainText();
}

TEST(SipDebugWidgetTest, TheLogKeepsItsNewerHalfOnceItPassesTheLimit)
{
    SipDebugWidget panel(nullptr);
    EXPECT_EQ(panel.windowTitle(), QStringLiteral("SIP Log"));
    const int half = SipDebugWidget::LogLimit / 2;
    const QString older(half, QLatin1Char('a'));
    const QString newer(half, QLatin1Char('b'));
    panel.appendLog(older);
    panel.appendLog(newer);
    // Exactly at the limit: nothing dropped; the break between entries is not counted.
    EXPECT_EQ(panel.logCharacterCount(), SipDebugWidget::LogLimit);
    EXPECT_EQ(logText(panel), older + QLatin1Char('\n') + newer);

    panel.appendLog(QStringLiteral("c"));
    // The text had the limit plus one break; from its middle on stays, the
    // break included, then the new entry follows.
    const QString kept = QLatin1Char('\n') + newer;
    EXPECT_EQ(logText(panel), kept + QStringLiteral("\nc"));
    EXPECT_EQ(panel.logCharacterCount(), kept.size() + 1);
}

TEST(SipDebugWidgetTest, ClearStartsTheCountAgain)
{
    SipDebugWidget panel(nullptr);
    panel.appendLog(QString(SipDebugWidget::LogLimit - 10, QLatin1Char('a')));
    panel.findChild<QPushButton*>(QStringLiteral("clearButton"))->click();
    EXPECT_EQ(panel.logCharacterCount(), 0);
    EXPECT_TRUE(logText(panel).isEmpty());
    // A whole limit fits again before the next trim.
    const QString full(SipDebugWidget::LogLimit, QLatin1Char('b'));
    panel.appendLog(full);
    EXPECT_EQ(logText(panel), full);
    EXPECT_EQ(panel.logCharacterCount(), SipDebugWidget::LogLimit);
}

// Its button once registered like "Register"; it stays off until a
// simulation is settled, and asks for none.
TEST(SipDebugWidgetTest, SimulatingFromAFileIsOff)
{
    SipDebugWidget panel(nullptr);
    auto* simulate = panel.findChild<QPushButton*>(QStringLiteral("simulateJsonButton"));
    ASSERT_TRUE(simulate);
    EXPECT_EQ(simulate->text(), QStringLiteral("Simulate JSON from file"));
    EXPECT_FALSE(simulate->isEnabled());
    QSignalSpy asked(&panel, &SipDebugWidget::simulateJsonFromFile);
    panel.onSimulateJsonFromFileClicked();
    EXPECT_EQ(asked.count(), 0);
}

} // namespace
