#include "ui/LoginDialogScreen.h"

#include "ui/LoginDialog.h"

#include "SheetEnding.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The application's calls reach the login window it shows.
TEST(LoginDialogScreenTest, TheCallsReachTheLoginDialog)
{
    LoginDialogScreen screen;
    ASSERT_NE(screen.dialog(), nullptr);
    EXPECT_EQ(screen.window(), screen.dialog());
    screen.setVersionText(QStringLiteral("Version: 2.0.0 build 7"));
    const auto* version = screen.dialog()->findChild<QLabel*>(QStringLiteral("versionLabel"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QStringLiteral("Version: 2.0.0 build 7"));
    screen.setUserName(QStringLiteral("ann@example.test"));
    EXPECT_EQ(screen.dialog()->userName(), QStringLiteral("ann@example.test"));
    screen.setPassword(QStringLiteral(" pw "));
    EXPECT_EQ(screen.dialog()->password(), QStringLiteral("pw"));
    screen.showLoginDialog();
    EXPECT_TRUE(screen.dialog()->isVisible());
}

// Answers the box of execChoice from inside its modal exec(): records it,
// then `answer` ends it; after 10 s every sheet is ended, so nothing blocks.
void answerChoice(QWidget* window, const std::function<void(QMessageBox*)>& answer)
{
    auto* poll = new QTimer;
    auto* elapsed = new QElapsedTimer;
    elapsed->start();
    QObject::connect(poll, &QTimer::timeout, [=] {
        auto* box = window->findChild<QMessageBox*>();
        if (box && box->isVisible()) {
            answer(box);
        } else if (elapsed->elapsed() < 10000) {
            return;
        } else {
            kivo::test::endEverySheet();
        }
        poll->stop();
        poll->deleteLater();
        delete elapsed;
    });
    poll->start(10);
}

// A server's text is shown as written unless it was made rich text on
// purpose; the chosen button's index comes back, and Escape is the last
// button only when asked.
TEST(LoginDialogScreenTest, TheChoiceBoxShowsTheTextAsGivenAndAnswersTheButtonsIndex)
{
    LoginDialogScreen screen;
    screen.showLoginDialog();
    const QStringList buttons{QStringLiteral("Update"), QStringLiteral("Skip")};
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    answerChoice(screen.window(), [&](QMessageBox* box) {
        shown = box->text();
        format = box->textFormat();
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QLatin1String("Update"))
                button->click();
    });
    EXPECT_EQ(screen.execChoice(QStringLiteral("<b>2.89</b>"), false, buttons, true), 0);
    EXPECT_EQ(shown, QStringLiteral("<b>2.89</b>"));
    EXPECT_EQ(format, Qt::PlainText);

    answerChoice(screen.window(), [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    EXPECT_EQ(screen.execChoice(QStringLiteral("<p>x</p>"), true, buttons, true), 1);

    answerChoice(screen.window(), [&](QMessageBox* box) {
        format = box->textFormat();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    EXPECT_EQ(screen.execChoice(QStringLiteral("<p>x</p>"), true, {QStringLiteral("Update")}, false), -1);
    EXPECT_EQ(format, Qt::RichText);

    // A lone button is not what closing the box chooses.
    answerChoice(screen.window(), [&](QMessageBox* box) {
        shown.clear();
        for (QAbstractButton* button : box->buttons())
            if (button->isVisible() && button->width() > 0)
                shown += button->text();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    EXPECT_EQ(screen.execChoice(QStringLiteral("x"), false, {QStringLiteral("Update")}, false), -1);
    EXPECT_EQ(shown, QStringLiteral("Update"));
}

} // namespace
