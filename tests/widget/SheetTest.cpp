/*
 * Runs modal sheets over an 800 by 600 window and checks what ends them, which code comes back,
 * where the content sits and what happens to it afterwards. Sheet::exec() and its relatives return
 * only once the sheet has ended, so a test first registers a step with whenSheetShown() or
 * whenReady() and then makes the call. The step acts on the sheet while the call is still waiting,
 * and it has to end the sheet or the call would not return. The expected code is compared after
 * that.
 */
#include "WidgetTesting.h"

#include "LogCapture.h"
#include "widget/ClickableLabel.h"
#include "widget/Sheet.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>

namespace kivo::test {
namespace {

class SheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(800, 600);
        // A plain white background gives the veil test a known colour to compute from.
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, Qt::white);
        window.setPalette(palette);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The sheet on the window once its content is shown.
    Sheet* shownSheet() const
    {
        // The search covers nested children too. A sheet whose content is not yet visible is
        // passed over, so a step does not click on something still being set up.
        for (Sheet* sheet : window.findChildren<Sheet*>()) {
            if (sheet->isVisible() && sheet->content() && sheet->content()->isVisible())
                return sheet;
        }
        return nullptr;
    }

    void whenSheetShown(std::function<void(Sheet*)> step)
    {
        // The sheet is looked up again when the step runs, because it does not exist yet when the
        // step is registered.
        whenReady([this] { return shownSheet() != nullptr; }, [this, step = std::move(step)] { step(shownSheet()); });
    }

    static QAbstractButton* buttonWithText(QWidget* content, const QString& text)
    {
        for (QAbstractButton* button : content->findChildren<QAbstractButton*>()) {
            // Qt marks a mnemonic with an ampersand in the text, so "&Yes" has to match "Yes".
            // text() returns a copy, and the button keeps its mark.
            if (button->text().remove('&') == text)
                return button;
        }
        return nullptr;
    }

    static void clickButton(Sheet* sheet, const QString& text)
    {
        QAbstractButton* button = buttonWithText(sheet->content(), text);
        // ASSERT_TRUE needs a function returning void and leaves only this one. When the button is
        // missing nothing is clicked, and a waiting exec() goes on waiting.
        ASSERT_TRUE(button) << text.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    static void clickCloseButton(Sheet* sheet) { QTest::mouseClick(sheet->closeButton(), Qt::LeftButton); }

    QWidget window;
};

// A custom button of a message box ends the sheet with the code of its role.
TEST_F(SheetTest, CustomMessageBoxButtonsEndTheSheetByTheirRole)
{
    // The expected codes are those of the standard buttons, except for ActionRole, which is
    // expected to give 0.
    const std::vector<std::pair<QMessageBox::ButtonRole, int>> cases = {
        {QMessageBox::AcceptRole, QMessageBox::Ok},
        {QMessageBox::RejectRole, QMessageBox::Cancel},
        {QMessageBox::DestructiveRole, QMessageBox::Discard},
        {QMessageBox::YesRole, QMessageBox::Yes},
        {QMessageBox::NoRole, QMessageBox::No},
        {QMessageBox::ApplyRole, QMessageBox::Apply},
        {QMessageBox::ActionRole, 0},
    };
    for (const auto& [role, code] : cases) {
        SCOPED_TRACE(role);
        QMessageBox box(QMessageBox::Question, QString(), QStringLiteral("Open the attachment?"));
        box.addButton(QStringLiteral("Do it"), role);
        whenSheetShown([](Sheet* sheet) { clickButton(sheet, "Do it"); });
        EXPECT_EQ(Sheet::exec(&box, &window), code);
    }
}

TEST_F(SheetTest, ExecMessageBoxAnswersWithTheClickedEntry)
{
    const QList<Sheet::Button> buttons = {{"Open", QMessageBox::AcceptRole}, {"Save As…", QMessageBox::ActionRole},
        {"Cancel", QMessageBox::RejectRole}};
    // The answer is the position in the list above, not a button code: "Save As…" is entry 1.
    // Sheet::cancel() ends the sheet without a click and gives -1, which cannot be mistaken for a
    // position.
    const std::vector<std::pair<std::function<void(Sheet*)>, int>> cases = {
        {[](Sheet* s) { clickButton(s, "Open"); }, 0},
        {[](Sheet* s) { clickButton(s, "Save As…"); }, 1},
        {[](Sheet* s) { clickButton(s, "Cancel"); }, 2},
        // Escape and the close button click the box's escape button, "Cancel".
        {[](Sheet* s) { QTest::keyClick(s->content(), Qt::Key_Escape); }, 2},
        {[](Sheet* s) { clickCloseButton(s); }, 2},
        {[](Sheet*) { Sheet::cancel(); }, -1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        whenSheetShown(cases[i].first);
        EXPECT_EQ(Sheet::execMessageBox(&window, QStringLiteral("What to do with report.pdf?"), buttons,
                      QMessageBox::Question),
            cases[i].second);
        // The sheet must already be gone when the call returns, or the next round could find the
        // old one.
        EXPECT_TRUE(window.findChildren<Sheet*>().isEmpty());
    }
}

TEST_F(SheetTest, QuestionAnswersByClickAndKeyboard)
{
    // Return stands for Yes; Escape and the close button both stand for No.
    const std::vector<std::pair<std::function<void(Sheet*)>, int>> cases = {
        {[](Sheet* s) { clickButton(s, "Yes"); }, QMessageBox::Yes},
        {[](Sheet* s) { clickButton(s, "No"); }, QMessageBox::No},
        {[](Sheet* s) { QTest::keyClick(s->content(), Qt::Key_Return); }, QMessageBox::Yes},
        {[](Sheet* s) { QTest::keyClick(s->content(), Qt::Key_Escape); }, QMessageBox::No},
        {[](Sheet* s) { clickCloseButton(s); }, QMessageBox::No},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        whenSheetShown(cases[i].first);
        EXPECT_EQ(Sheet::execQuestion(&window, QStringLiteral("Install the update now?")), cases[i].second);
    }
}

TEST_F(SheetTest, CloseButtonDoesNothingWhenTheBoxHasNoEscapeButton)
{
    QMessageBox box(QMessageBox::Information, QString(), QStringLiteral("Choose one."));
    box.addButton(QStringLiteral("First"), QMessageBox::ActionRole);
    // Two buttons are needed: QMessageBox takes a lone button as its escape button, and the close
    // button would then have something to click.
    box.addButton(QStringLiteral("Second"), QMessageBox::ActionRole);
    whenSheetShown([this](Sheet* sheet) {
        clickCloseButton(sheet);
        QTest::qWait(20); // nothing is expected to happen: give it the chance
        EXPECT_EQ(shownSheet(), sheet);
        clickButton(sheet, "Second");
    });
    // Both buttons have ActionRole and would end with 0, so the clicked button is checked as well.
    EXPECT_EQ(Sheet::exec(&box, &window), 0);
    EXPECT_EQ(box.clickedButton()->text(), "Second");
}

TEST_F(SheetTest, SecondExecOnARunningSheetIsRefusedAndTheFirstGoesOn)
{
    // Drops earlier messages, so the one found at the end comes from this test.
    LogCapture::instance().clear();
    Sheet sheet(&window);
    QWidget content;
    content.resize(200, 100);
    QWidget other;
    // Starts at a value the refused call does not return, so -1 proves that the nested call ran.
    int nested = 1;
    whenReady([&] { return content.isVisible(); },
        [&] {
            // This runs inside the outer exec(). The refusal must leave the first content visible,
            // and finish(7) then supplies the outer result.
            nested = sheet.exec(&other);
            EXPECT_TRUE(content.isVisible());
            sheet.finish(7);
        });
    EXPECT_EQ(sheet.exec(&content), 7);
    EXPECT_EQ(nested, -1);
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel, "Sheet::exec() Recursive call detected"));
}

TEST_F(SheetTest, GetTextAnswersWithTheEditedTextOnlyForOk)
{
    // The initial text must come up focused and selected, so that typing replaces it. Without the
    // selection "Ward 4" would be added to "Ward 3". The line is returned so that a case can send
    // it the closing key.
    const auto edit = [](Sheet* s) {
        auto* line = s->content()->findChild<QLineEdit*>();
        EXPECT_TRUE(line->hasFocus());
        EXPECT_EQ(line->selectedText(), "Ward 3");
        QTest::keyClicks(line, "Ward 4");
        return line;
    };
    const std::vector<std::pair<std::function<void(Sheet*)>, QString>> cases = {
        {[edit](Sheet* s) { edit(s); clickButton(s, "OK"); }, "Ward 4"},
        {[edit](Sheet* s) { QTest::keyClick(edit(s), Qt::Key_Return); }, "Ward 4"},
        {[edit](Sheet* s) { edit(s); clickButton(s, "Cancel"); }, ""},
        {[edit](Sheet* s) { QTest::keyClick(edit(s), Qt::Key_Escape); }, ""},
        {[edit](Sheet* s) { edit(s); clickCloseButton(s); }, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        whenSheetShown(cases[i].first);
        EXPECT_EQ(Sheet::getText(&window, QStringLiteral("Subject:"), QStringLiteral("Ward 3")), cases[i].second);
    }
}

TEST_F(SheetTest, ResizingTheWindowRecentresTheContentAndItsCloseButton)
{
    QWidget content;
    content.resize(301, 151);
    Sheet sheet(&window);
    ASSERT_TRUE(sheet.show(&content));
    const auto expectCentred = [&](QSize size) {
        EXPECT_EQ(sheet.size(), size);
        // Integer division decides the pixel. At 800 by 600 the content goes to (799 / 2 - 150,
        // 599 / 2 - 75) = (249, 224), and the 13 pixel close button to (249 + 301 - 13 - 8, 224 +
        // 8) = (529, 232), 8 pixels inside the content's top right corner.
        const QPoint at((size.width() - 1) / 2 - 301 / 2, (size.height() - 1) / 2 - 151 / 2);
        EXPECT_EQ(content.pos(), at);
        EXPECT_EQ(sheet.closeButton()->geometry(), QRect(at.x() + 301 - 13 - 8, at.y() + 8, 13, 13));
    };
    expectCentred(QSize(800, 600));
    window.resize(1001, 700);
    // There is no wait after resize(): sheet and content must have followed by the time it
    // returns. The content is now expected at (350, 274).
    expectCentred(QSize(1001, 700));
    // The content is on the stack and outlives the sheet, so it must not be left as a child for
    // the sheet to delete.
    sheet.finish();
}

TEST_F(SheetTest, ShortcutsDoNotFireWhileTheSheetIsUp)
{
    QShortcut shortcut(QKeySequence(QStringLiteral("Ctrl+K")), &window);
    QSignalSpy activated(&shortcut, &QShortcut::activated);
    // Shows that the shortcut works without a sheet; otherwise the unchanged count below would
    // prove nothing.
    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
    ASSERT_EQ(activated.count(), 1);

    QDialog dialog;
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    // A button box does not close its dialog by itself, so OK needs this connection to end the
    // sheet.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    whenSheetShown([](Sheet* sheet) {
        QTest::keyClick(sheet->content(), Qt::Key_K, Qt::ControlModifier);
        clickButton(sheet, "OK");
    });
    EXPECT_EQ(Sheet::exec(&dialog, &window), QDialog::Accepted);
    EXPECT_EQ(activated.count(), 1);

    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(activated.count(), 2);
}

// The veil is black at alpha 190 over the window; after exec the content is
// back with its parent, the kind of window it was.
TEST_F(SheetTest, VeilDimsTheWindowAndTheContentGoesBackAfterwards)
{
    auto* dialog = new QDialog(&window);
    dialog->resize(200, 100);
    whenSheetShown([this](Sheet* sheet) {
        const QImage image = window.grab().toImage();
        const int dimmed = 255 - 190; // white under black at 190 of 255
        // The point (5, 5) lies far outside the centred 200 by 100 content, so only window and
        // veil show there. White under the veil gives 255 - 190 = 65, with 2 allowed for rounding.
        const QColor corner = image.pixelColor(5, 5);
        EXPECT_NEAR(corner.red(), dimmed, 2);
        EXPECT_NEAR(corner.green(), dimmed, 2);
        qobject_cast<QDialog*>(sheet->content())->accept();
    });
    EXPECT_EQ(Sheet::exec(dialog, &window), QDialog::Accepted);
    EXPECT_EQ(dialog->parentWidget(), &window);
    EXPECT_EQ(dialog->windowType(), Qt::Dialog);
    EXPECT_FALSE(dialog->isVisible());
    // The dialog went back to the window as its child, so deleting it here also takes it off the
    // window's list.
    delete dialog;
}

TEST_F(SheetTest, ShowMessageBoxDoesNotWaitAndGoesWithItsButton)
{
    EXPECT_FALSE(Sheet::showMessageBox(QMessageBox::Warning, QStringLiteral("Upload failed."), nullptr));
    ASSERT_TRUE(Sheet::showMessageBox(QMessageBox::Warning, QStringLiteral("Upload failed."), &window));
    // A QPointer turns null when its object is destroyed, which is how the wait below sees the
    // sheet go. The sheet is looked up without waiting, so it must be up when showMessageBox()
    // returns.
    QPointer<Sheet> sheet = shownSheet();
    ASSERT_TRUE(sheet);
    clickButton(sheet, "OK");
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 5000));
}

TEST_F(SheetTest, WidgetContentEndsWithItsSignalOrTheCloseButton)
{
    QDialog content;
    content.resize(200, 80);
    whenSheetShown([&content](Sheet*) { content.done(5); });
    // The named signal ends the sheet, and its int argument becomes the result: done(5) gives 5.
    EXPECT_EQ(Sheet::exec(&content, &window, SIGNAL(finished(int))), 5);

    QWidget plain;
    plain.resize(200, 80);
    Sheet sheet(&window);
    // A plain widget has no signal of its own to end the sheet, so the close button is connected
    // here. qOverload<>() picks the finish() without arguments, and exec() then returns 0.
    QObject::connect(&sheet, &Sheet::closeButtonClicked, &sheet, qOverload<>(&Sheet::finish));
    whenSheetShown([](Sheet* shown) { clickCloseButton(shown); });
    EXPECT_EQ(sheet.exec(&plain), 0);
    EXPECT_FALSE(plain.isVisible());
}

TEST_F(SheetTest, SheetWithoutParentShowsNothing)
{
    QWidget content;
    Sheet orphan(nullptr);
    EXPECT_FALSE(orphan.show(&content));
    // With no window to cover, exec() must return at once instead of waiting for an end that
    // cannot come.
    EXPECT_EQ(orphan.exec(&content), 0);
    EXPECT_EQ(Sheet::parentWindow(nullptr), nullptr);
}

TEST_F(SheetTest, ParentWindowIsTheNearestModalAncestorElseTheTopmost)
{
    QWidget inner(&window);
    QWidget innermost(&inner);
    EXPECT_EQ(Sheet::parentWindow(&innermost), &window);
    // Modality alone moves the answer from the topmost window to the inner widget, although inner
    // is still an ordinary child.
    inner.setWindowModality(Qt::WindowModal);
    EXPECT_EQ(Sheet::parentWindow(&innermost), &inner);
}

} // namespace
} // namespace kivo::test
