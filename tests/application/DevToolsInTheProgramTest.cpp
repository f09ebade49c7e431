// The developer tools over the signed-in program, as the debug dashboard
// will open them: the widget spy for real on an Xvfb of the test's own with
// Shift held through XTest, and the text tool over the session's keys until
// the session ends.

#include "ProgramRoads.h"

#include "ViewerTesting.h"

#include "HeldKey.h"
#include "KeyForms.h"
#include "TestKeys.h"

#include "debug/devtools/DecryptTextWidget.h"
#include "debug/devtools/SpyWidget.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "widget/ClickableLabel.h"

#include <QPlainTextEdit>
#include <QTreeWidget>


namespace {

using kivo::test::answerMessageBox;
using kivo::test::processEventsUntil;

// Two fixtures drive the real tool widgets against a program that has been signed in. The spy test
// goes through the login window, rests the pointer on a button and reads the spy's labels and tree
// once Shift is down. The text tool tests sign Alice in, build the widget on the application's
// session and compare what its fields show with the session's crypto object. The session gives up
// that object at logout, so the raw pointer to it is used only before then. Where a message box is
// expected, its answer is armed before the click that raises it.
class WidgetSpyInTheProgramTest : public kivo::test::MainRoad
{
};

TEST_F(WidgetSpyInTheProgramTest, ShiftOverAButtonOfTheMainWindowNamesIt)
{
    SignedInWindow signedIn;
    // A fatal assertion in a helper only returns from the helper; the wrapper ends the test too,
    // before the unfilled struct is used.
    ASSERT_NO_FATAL_FAILURE(signInThroughTheLoginWindow(QStringLiteral("login"), &signedIn, QPoint(0, 0)));
    auto* button = signedIn.roster->findChild<QPushButton*>(QStringLiteral("menuButton"));
    ASSERT_TRUE(button && button->isVisible());

    SpyWidget spy;
    // Beside the main window, so that the spy cannot cover the button: a frame 800 wide at x 0 has
    // right() 799, which puts the spy at 819.
    spy.move(signedIn.window->frameGeometry().right() + 20, 0);
    spy.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&spy));
    QCursor::setPos(button->mapToGlobal(button->rect().center()));
    // The pointer moves through the X server, so the test waits until Qt really finds the button
    // under it.
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::widgetAt(QCursor::pos()) == button; }, 10000));

    // Nothing happens without Shift.
    auto* className = spy.findChild<QLabel*>(QStringLiteral("classNameLabel"));
    // Called directly, so that a tick has surely run over the button before the unchanged text is
    // checked.
    spy.onTimerTimedOut();
    EXPECT_EQ(className->text(), QStringLiteral("--"));

    {
        kivo::test::HeldShift shift(display);
        ASSERT_TRUE(shift.held());
        const QString buttonClass = QString::fromLatin1(button->metaObject()->className());
        // No direct call this time: the text has to change while events are processed.
        ASSERT_TRUE(processEventsUntil([&] { return className->text() == buttonClass; }, 10000))
            << className->text().toStdString();
    }
    EXPECT_EQ(spy.findChild<QLabel*>(QStringLiteral("objectNameLabel"))->text(), QStringLiteral("menuButton"));
    auto* tree = spy.findChild<QTreeWidget*>(QStringLiteral("treeWidget"));
    // The single root is the button's top-level window, and the current row is the button itself,
    // with its object name in column 1.
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QString::fromLatin1(button->window()->metaObject()->className()));
    ASSERT_TRUE(tree->currentItem());
    EXPECT_EQ(tree->currentItem()->text(1), QStringLiteral("menuButton"));
}

class DecryptTextInTheProgramTest : public kivo::test::SignedInProgram
{
protected:
    // Tester mode sits in a singleton and would carry over into the next test; resetting it here
    // also covers a test that an assertion ended early.
    void TearDown() override
    {
        kx::Session::instance()->setIsTesterMode(false);
        SignedInProgram::TearDown();
    }

    // findChild gives null unless both the object name and the type match, so these names have to
    // follow a rename in the tool.
    template <typename T>
    static T* child(QWidget* tool, const char* name)
    {
        return tool->findChild<T*>(QString::fromLatin1(name));
    }

    // click() returns after the button's handlers have run, so the result can be read at once.
    static QString encrypt(QWidget* tool, const QString& text)
    {
        child<QPlainTextEdit>(tool, "plainTextToEncryptTextEdit")->setPlainText(text);
        child<QPushButton>(tool, "encryptButton")->click();
        return child<QPlainTextEdit>(tool, "encryptedPlainTextEdit")->toPlainText();
    }

    // Uses a different pair of editors from encrypt(), so the ciphertext has to be handed over as
    // an argument.
    static QString decrypt(QWidget* tool, const QString& text)
    {
        child<QPlainTextEdit>(tool, "encryptedTextEdit")->setPlainText(text);
        child<QPushButton>(tool, "decryptButton")->click();
        return child<QPlainTextEdit>(tool, "decryptedTextEdit")->toPlainText();
    }
};

TEST_F(DecryptTextInTheProgramTest, WorksWithTheSessionsKeysAndRefusesAfterLogout)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    core::Crypto* crypto = application->session()->crypto();
    ASSERT_TRUE(crypto);

    DecryptTextWidget tool(application->session());
    tool.show();
    EXPECT_EQ(child<QTabWidget>(&tool, "modeTabWidget")->currentIndex(), 0);
    EXPECT_EQ(child<QPlainTextEdit>(&tool, "publicKeyTextEdit")->toPlainText().toStdString(), crypto->publicKey());
    EXPECT_EQ(child<QLabel>(&tool, "publicKeyMd5Label")->text().toStdString(),
              core::Crypto::md5(crypto->publicKey()));
    EXPECT_EQ(child<QLabel>(&tool, "privateKeyMd5Label")->text().toStdString(),
              core::Crypto::md5(crypto->privateKey()));

    // Encrypted to the user's own key, in lines of 64, read back trimmed.
    const QString encrypted = encrypt(&tool, QStringLiteral("  hello  "));
    ASSERT_TRUE(encrypted.endsWith(QLatin1Char('\n')));
    const QStringList lines = encrypted.split(QLatin1Char('\n'));
    // The closing newline makes the last element empty, so the last real line is at size - 2. For
    // 150 characters the split gives 64, 64, 22 and 0: the loop checks the first two, and the 22
    // is checked below.
    for (int i = 0; i + 2 < lines.size(); ++i)
        EXPECT_EQ(lines.at(i).size(), 64);
    EXPECT_LE(lines.at(lines.size() - 2).size(), 64);
    EXPECT_EQ(decrypt(&tool, encrypted), QStringLiteral("hello"));

    // Empty input: empty output, no warning.
    EXPECT_EQ(decrypt(&tool, QString()), QString());
    EXPECT_EQ(encrypt(&tool, QStringLiteral("   ")), QString());
    EXPECT_FALSE(kivo::test::shownMessageBox());

    // Encrypted to somebody else's key.
    std::string foreign;
    // Well-formed ciphertext that the session's private key does not match, so decryption itself
    // has to fail.
    ASSERT_TRUE(core::Crypto::encryptWithKeyToBase64(std::string("secret"),
                                                     kivo::test::publicKeySpki(kivo::test::OtherRsa2048Pem), &foreign));
    auto box = answerMessageBox();
    // A leftover text, so that the empty result proves the failed attempt cleared the field.
    child<QPlainTextEdit>(&tool, "decryptedTextEdit")->setPlainText(QStringLiteral("old"));
    EXPECT_EQ(decrypt(&tool, QString::fromStdString(foreign)), QString());
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(box->text, QStringLiteral("Cannot decrypt"));
    EXPECT_EQ(box->title, QStringLiteral("Decrypt Text"));

    application->logout(QString());
    ASSERT_TRUE(processEventsUntil([&] { return application->loginState() == KivoApplication::LoggedOut; }, 20000));
    EXPECT_FALSE(application->session()->crypto());
    EXPECT_TRUE(child<QPlainTextEdit>(&tool, "publicKeyTextEdit")->toPlainText().isEmpty());
    EXPECT_TRUE(child<QPlainTextEdit>(&tool, "privateKeyTextEdit")->toPlainText().isEmpty());
    EXPECT_EQ(child<QLabel>(&tool, "privateKeyMd5Label")->text(), QStringLiteral("-"));
    box = answerMessageBox();
    EXPECT_EQ(decrypt(&tool, encrypted), QString());
    EXPECT_TRUE(box->shown);
    // The same ciphertext was readable before the logout; a different text shows that the refusal
    // is not reported as a failed decryption.
    EXPECT_NE(box->text, QStringLiteral("Cannot decrypt"));
    box = answerMessageBox();
    EXPECT_EQ(encrypt(&tool, QStringLiteral("hello")), QString());
    EXPECT_TRUE(box->shown);
}

TEST_F(DecryptTextInTheProgramTest, ThePlainPrivateKeyShowsOnlyInTesterModeAfterAQuestion)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    core::Crypto* crypto = application->session()->crypto();
    ASSERT_TRUE(crypto);
    DecryptTextWidget tool(application->session());
    tool.show();
    auto* label = child<ClickableLabel>(&tool, "privateKeyLabel");
    auto* key = child<QPlainTextEdit>(&tool, "privateKeyTextEdit");
    auto* digest = child<QLabel>(&tool, "privateKeyMd5Label");
    const auto click = [&] { QTest::mouseClick(label, Qt::LeftButton); };
    const std::string stored = crypto->privateKey();
    const std::string plain = crypto->privateKeyPlainText();
    // The two forms must differ, or the comparisons below could not tell which one is shown.
    ASSERT_NE(stored, plain);

    // Outside tester mode the label does nothing.
    kx::Session::instance()->setIsTesterMode(false);
    click();
    EXPECT_EQ(key->toPlainText().toStdString(), stored);

    // The tool already exists, so the mode has to be looked up at the click.
    kx::Session::instance()->setIsTesterMode(true);
    auto box = answerMessageBox(QMessageBox::No);
    click();
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(key->toPlainText().toStdString(), stored);

    box = answerMessageBox(QMessageBox::Yes);
    click();
    EXPECT_TRUE(box->shown);
    EXPECT_EQ(key->toPlainText().toStdString(), plain);
    // The digest follows the form on display, not the stored key.
    EXPECT_EQ(digest->text().toStdString(), core::Crypto::md5(plain));

    // Back to the stored form without a question.
    click();
    EXPECT_FALSE(kivo::test::shownMessageBox());
    EXPECT_EQ(key->toPlainText().toStdString(), stored);
    EXPECT_EQ(digest->text().toStdString(), core::Crypto::md5(stored));
}

} // namespace
