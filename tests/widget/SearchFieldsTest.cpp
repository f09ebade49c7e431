/*
 * Exercises two text entry fields in shown windows: a search line with a clear button, and a
 * message field that displays a prompt while it is empty and unfocused. The search tests compare
 * the button's visibility with the text after several kinds of change, then record the order of
 * the signals a click sends. The message tests share a fixture with a second field, so that focus
 * can move away and back. Calls qualified with QTextEdit:: or QLineEdit:: go straight to the base
 * class: they read what the document really holds, or change the text without passing through the
 * field's own functions.
 */
#include "widget/PlaceHolderTextEdit.h"
#include "widget/SearchLineEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include <functional>

namespace kivo::test {
namespace {

TEST(SearchLineEditTest, TheClearButtonShowsExactlyWhileThereIsText)
{
    SearchLineEdit field;
    field.resize(200, 30);
    field.show();
    // isVisible() is true only when the ancestors are shown too, so the checks on the button mean
    // nothing until the window is up.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    QToolButton* button = field.clearButton();
    EXPECT_FALSE(button->isVisible());

    QTest::keyClick(&field, Qt::Key_J);
    EXPECT_TRUE(button->isVisible()) << "one typed character";
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_FALSE(button->isVisible()) << "the last character deleted";

    field.setText(QStringLiteral("jones"));
    EXPECT_TRUE(button->isVisible());
    field.setText(QString());
    EXPECT_FALSE(button->isVisible());

    // A change that is no key press (an undo, a paste from the menu) counts too.
    field.QLineEdit::setText(QStringLiteral("pasted"));
    EXPECT_TRUE(button->isVisible());
    // The qualified clear() bypasses any function of that name in SearchLineEdit, so the button
    // has to follow the text change itself.
    field.QLineEdit::clear();
    EXPECT_FALSE(button->isVisible());

    // In the right end, vertically centred.
    const QSize hint = button->sizeHint();
    // The button keeps its size hint and leaves 5 pixels free on the right. A 16 by 16 hint, for
    // example, would give x = 200 - 16 - 5 = 179 and y = (30 - 16) / 2 = 7.
    EXPECT_EQ(button->geometry(), QRect(QPoint(200 - hint.width() - 5, (30 - hint.height()) / 2), hint));
}

TEST(SearchLineEditTest, ClickingClearEmptiesThenTellsAnEmptySearchBeforeTheButton)
{
    SearchLineEdit field;
    field.resize(200, 30);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    QStringList heard;
    // The handler reads the field while the signal is being delivered, so the record shows whether
    // the text was already gone when listeners heard of the edit.
    QObject::connect(&field, &QLineEdit::textEdited, [&](const QString& text) {
        heard << QStringLiteral("textEdited(%1) with field \"%2\"").arg(text, field.text());
    });
    QObject::connect(&field, &SearchLineEdit::clearButtonClicked, [&] { heard << QStringLiteral("clear"); });

    field.setText(QStringLiteral("smith"));
    QTest::mouseClick(field.clearButton(), Qt::LeftButton);
    // Exactly two entries are expected, in this order. The setText() above must leave none, since
    // text set by code does not count as an edit by the user.
    EXPECT_EQ(heard, (QStringList{QStringLiteral("textEdited() with field \"\""), QStringLiteral("clear")}));
    EXPECT_TRUE(field.text().isEmpty());
    EXPECT_FALSE(field.clearButton()->isVisible());

    // Always visible: the button stays on an empty field, after a click too.
    field.setClearButtonAlwaysVisible(true);
    EXPECT_TRUE(field.clearButton()->isVisible());
    QTest::mouseClick(field.clearButton(), Qt::LeftButton);
    EXPECT_TRUE(field.clearButton()->isVisible());
    // Switching the mode off must hide the button at once, because the field is empty and no later
    // text change would do it.
    field.setClearButtonAlwaysVisible(false);
    EXPECT_FALSE(field.clearButton()->isVisible());
}

// A prompt field beside a plain one, to move the focus away and back.
class PlaceHolderTextEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        edit = new PlaceHolderTextEdit(&window);
        other = new QTextEdit(&window);
        layout->addWidget(edit);
        layout->addWidget(other);
        edit->setPlaceholderText(QStringLiteral("Type a message"));
        // The window's focus goes to the plain field: the prompt field starts never focused.
        other->setFocus();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // Focus arrives through events after the window is activated, hence the wait. A failed
        // ASSERT in SetUp() makes GoogleTest skip the test body, so no test starts with the wrong
        // focus.
        ASSERT_TRUE(QTest::qWaitFor([this] { return other->hasFocus(); }, 5000));
    }

    // Reads the document through the base class, so the prompt is included. The field's own
    // toPlainText() is expected to be empty in that state, and comparing the two tells a prompt
    // from real text.
    QString shownText() const { return edit->QTextEdit::toPlainText(); }
    QColor textColour() const { return edit->palette().color(QPalette::Text); }

    // Asks for the focus and waits up to 5 seconds for it. The result is false when the focus does
    // not arrive, so callers wrap it in ASSERT_TRUE.
    bool focus(QWidget* widget)
    {
        widget->setFocus(Qt::OtherFocusReason);
        return QTest::qWaitFor([widget] { return widget->hasFocus(); }, 5000);
    }

    QWidget window;
    // Both fields are children of the window, which deletes them; the fixture must not.
    PlaceHolderTextEdit* edit = nullptr;
    QTextEdit* other = nullptr;
};

TEST_F(PlaceHolderTextEditTest, ANeverFocusedFieldShowsThePromptButHoldsNoText)
{
    EXPECT_TRUE(edit->isPromptVisible());
    EXPECT_EQ(shownText(), QStringLiteral("Type a message"));
    EXPECT_EQ(edit->toPlainText(), QString());
    EXPECT_EQ(edit->property("isPromptVisible").toBool(), true);
    EXPECT_EQ(textColour(), QColor(QStringLiteral("#AAAAAA")));

    edit->insertPlainText(QString());
    edit->insertHtml(QString());
    EXPECT_TRUE(edit->isPromptVisible()) << "an empty insertion keeps the prompt";

    edit->setPlaceholderText(QStringLiteral("Reply"));
    EXPECT_EQ(shownText(), QStringLiteral("Reply")) << "a new prompt shows at once";

    edit->insertPlainText(QStringLiteral("On my way"));
    EXPECT_FALSE(edit->isPromptVisible());
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("On my way"));
    EXPECT_EQ(textColour(), QColor(QStringLiteral("#656565")));
    // Real text is present, so the new prompt must not replace it. It is kept for later: the field
    // emptied below shows "Later", not "Reply".
    edit->setPlaceholderText(QStringLiteral("Later"));
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("On my way")) << "only the stored prompt changes";

    edit->setPlainText(QString());
    EXPECT_TRUE(edit->isPromptVisible()) << "an empty text without the focus shows the prompt";
    EXPECT_EQ(shownText(), QStringLiteral("Later"));
}

TEST_F(PlaceHolderTextEditTest, FocusHidesThePromptAndLeavingEmptyBringsItBack)
{
    ASSERT_TRUE(focus(edit));
    EXPECT_FALSE(edit->isPromptVisible());
    EXPECT_EQ(shownText(), QString());

    QTest::keyClicks(edit, QStringLiteral("ok"));
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("ok"));
    // The same call brought the prompt back in the test above. Here the field has the focus, and
    // that alone changes the outcome.
    edit->setPlainText(QString());
    EXPECT_FALSE(edit->isPromptVisible()) << "an empty text while focused empties the field only";
    EXPECT_EQ(shownText(), QString());

    // Typing and deleting leaves the document empty while the field is focused, so it is the loss
    // of focus that brings the prompt back, not a setter.
    QTest::keyClicks(edit, QStringLiteral("x"));
    QTest::keyClick(edit, Qt::Key_Backspace);
    ASSERT_TRUE(focus(other));
    EXPECT_TRUE(edit->isPromptVisible());
    EXPECT_EQ(shownText(), QStringLiteral("Type a message"));
    EXPECT_EQ(textColour(), QColor(QStringLiteral("#AAAAAA")));

    ASSERT_TRUE(focus(edit));
    QTest::keyClicks(edit, QStringLiteral("kept"));
    ASSERT_TRUE(focus(other));
    EXPECT_FALSE(edit->isPromptVisible()) << "text keeps the prompt away";
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("kept"));
}

// Owners reach the document past the field too (QTextEdit's own setters, a
// text cursor): what they put in takes the prompt's place, and the prompt
// never reads as text.
TEST_F(PlaceHolderTextEditTest, TextPutInPastTheFieldTakesThePromptsPlace)
{
    ASSERT_TRUE(edit->isPromptVisible());
    EXPECT_EQ(edit->toHtml(), QString()) << "the prompt is no text to send";

    // The base setter is not the field's own, so the prompt state and the colour have to follow
    // from the change in the document.
    edit->QTextEdit::setPlainText(QStringLiteral("Bed 4"));
    EXPECT_FALSE(edit->isPromptVisible());
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("Bed 4"));
    EXPECT_EQ(textColour(), QColor(QStringLiteral("#656565")));

    // Each row writes into a document that still holds the prompt. The expected text is the
    // written part alone: "labs", not "Type a message" with "labs" joined to it.
    const struct
    {
        const char* name;
        std::function<void()> put;
        QString expected;
    } cases[] = {
        {"at the prompt's cursor", [this] { edit->textCursor().insertText(QStringLiteral("labs")); },
         QStringLiteral("labs")},
        {"at the end", [this] {
             // textCursor() returns a copy, but edits through it still change the document. Moving
             // the copy to the end puts the insertion behind the prompt's last character.
             QTextCursor cursor = edit->textCursor();
             cursor.movePosition(QTextCursor::End);
             cursor.insertHtml(QStringLiteral("<b>labs</b>"));
         }, QStringLiteral("labs")},
        {"as HTML in its place", [this] { edit->QTextEdit::setHtml(QStringLiteral("<p>vitals</p>")); },
         QStringLiteral("vitals")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings the prompt back before each row, since the previous one left real text behind.
        edit->clear();
        ASSERT_TRUE(edit->isPromptVisible()) << "emptied without the focus";
        c.put();
        EXPECT_FALSE(edit->isPromptVisible());
        EXPECT_EQ(edit->toPlainText(), c.expected);
        EXPECT_EQ(shownText(), c.expected);
    }

    edit->QTextEdit::clear();
    EXPECT_TRUE(edit->isPromptVisible()) << "emptied past the field without the focus";
    EXPECT_EQ(shownText(), QStringLiteral("Type a message"));
}

TEST_F(PlaceHolderTextEditTest, OnlyShiftReturnIsReportedAndItStillBreaksTheLine)
{
    ASSERT_TRUE(focus(edit));
    QSignalSpy returned(edit, &PlaceHolderTextEdit::returnPressed);
    struct Case
    {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int emitted;
    };
    // Control alongside Shift suppresses the signal, while the keypad modifier makes no
    // difference.
    const Case cases[] = {
        {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, 1},
        {"Shift+Enter on the keypad", Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, 1},
        {"Ctrl+Shift+Return", Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, 0},
        {"Return", Qt::Key_Return, Qt::NoModifier, 0},
        {"Enter", Qt::Key_Enter, Qt::KeypadModifier, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        returned.clear();
        // One known character makes the size check below exact: "a" plus one line break is 2.
        edit->setPlainText(QStringLiteral("a"));
        edit->moveCursor(QTextCursor::End);
        QTest::keyClick(edit, c.key, c.modifiers);
        EXPECT_EQ(returned.count(), c.emitted);
        if (c.emitted) {
            EXPECT_EQ(edit->toPlainText().size(), 2) << "the line break still goes in";
        }
    }
}

} // namespace
} // namespace kivo::test
