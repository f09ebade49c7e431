/*
 * Keeps the prompt as real text in the document, with m_promptVisible telling whether that text is
 * the prompt or the user's. setPlainText() and the insert functions hide the prompt before new
 * text goes in, and focus and keys use the same switch, setPromptVisible(). Edits made past the
 * class arrive as document signals: onContentsChange() marks them, then onTextChanged() cuts the
 * prompt out. m_changingPrompt keeps the class's own edits off that path.
 */
#include "widget/PlaceHolderTextEdit.h"

#include <QKeyEvent>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>

namespace {

bool isReturnKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

// One sheet for every field: the user's text dark grey at 9 points, the prompt light grey.
const QString& PlaceHolderTextEdit::promptStyleSheet()
{
    // The second rule's selector is more specific, so its colour wins while the prompt shows; the
    // size still comes from the first.
    static const QString sheet = QStringLiteral("QTextEdit {\n"
                                                "    font-size: 9pt;\n"
                                                "    color: #656565;\n"
                                                "}\n"
                                                "QTextEdit[isPromptVisible=\"true\"] {\n"
                                                "    color: #AAAAAA;\n"
                                                "}");
    return sheet;
}

PlaceHolderTextEdit::PlaceHolderTextEdit(QWidget* parent)
    : QTextEdit(parent)
{
    setStyleSheet(promptStyleSheet());
    // Before anyone else hears of a change, so they read the field as it is meant.
    connect(document(), &QTextDocument::contentsChange, this, &PlaceHolderTextEdit::onContentsChange);
    connect(this, &QTextEdit::textChanged, this, &PlaceHolderTextEdit::onTextChanged);
    // The flag starts false, so this passes the early return. A subclass is not constructed yet,
    // so its promptShown() override misses this first call.
    setPromptVisible(true);
}

void PlaceHolderTextEdit::setPlaceholderText(const QString& text)
{
    m_promptText = text;
    if (m_promptVisible)
        showPromptText(m_promptText);
}

void PlaceHolderTextEdit::setPromptVisible(bool visible)
{
    if (visible == m_promptVisible)
        return;
    m_promptVisible = visible;
    setProperty("isPromptVisible", visible);
    if (visible) {
        promptShown(true);
        showPromptText(m_promptText);
    } else {
        // Hiding empties the document, so text meant to stay has to go in afterwards.
        showPromptText(QString());
        promptShown(false);
    }
    repolish();
}

void PlaceHolderTextEdit::promptShown(bool) {}

void PlaceHolderTextEdit::showPromptText(const QString& text)
{
    m_changingPrompt = true;
    QTextEdit::setPlainText(text);
    m_changingPrompt = false;
}

void PlaceHolderTextEdit::onContentsChange(int, int, int)
{
    if (m_promptVisible && !m_changingPrompt)
        m_changedPastPrompt = true;
}

void PlaceHolderTextEdit::onTextChanged()
{
    if (m_changingPrompt)
        return;
    if (m_changedPastPrompt) {
        m_changedPastPrompt = false;
        const QString shown = QTextEdit::toPlainText();
        // A change of format only: the prompt is still all there is.
        if (shown == m_promptText)
            return;
        // Text went in beside the prompt (at the cursor, which the prompt
        // leaves at its start, or at the end) or in its place: the text stays.
        m_changingPrompt = true;
        // With the prompt "Name", "Bob" put in at the start gives "BobName": positions 3 to 7 are
        // removed and "Bob" stays. "NameBob" loses 0 to 4. Text matching neither end replaced the
        // prompt and is kept whole.
        const int promptLength = m_promptText.size();
        QTextCursor cursor(document());
        if (promptLength > 0 && shown.startsWith(m_promptText)) {
            cursor.setPosition(0);
            cursor.setPosition(promptLength, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        } else if (promptLength > 0 && shown.endsWith(m_promptText)) {
            cursor.movePosition(QTextCursor::End);
            cursor.setPosition(cursor.position() - promptLength, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        m_changingPrompt = false;
        // Set by hand, because setPromptVisible(false) would empty the document and lose the new
        // text. If the change left nothing, the check at the end brings the prompt back in an
        // unfocused field.
        m_promptVisible = false;
        setProperty("isPromptVisible", false);
        promptShown(false);
        repolish();
    }
    // Emptied from outside while another widget has the focus.
    if (!m_promptVisible && !hasFocus() && document()->isEmpty())
        setPromptVisible(true);
}

void PlaceHolderTextEdit::repolish()
{
    // A style sheet does not follow a changed dynamic property by itself; polishing anew makes its
    // selectors match again.
    style()->unpolish(this);
    style()->polish(this);
}

void PlaceHolderTextEdit::setPlainText(const QString& text)
{
    if (!text.isEmpty()) {
        setPromptVisible(false);
        QTextEdit::setPlainText(text);
    } else if (hasFocus()) {
        QTextEdit::setPlainText(QString());
    } else {
        // Putting the prompt in replaces the whole document, so old text needs no clearing first.
        setPromptVisible(true);
    }
}

QString PlaceHolderTextEdit::toPlainText() const
{
    return m_promptVisible ? QString() : QTextEdit::toPlainText();
}

QString PlaceHolderTextEdit::toHtml() const
{
    return m_promptVisible ? QString() : QTextEdit::toHtml();
}

void PlaceHolderTextEdit::clear()
{
    setPlainText(QString());
}

void PlaceHolderTextEdit::insertPlainText(const QString& text)
{
    if (text.isEmpty())
        return;
    setPromptVisible(false);
    QTextEdit::insertPlainText(text);
}

void PlaceHolderTextEdit::insertHtml(const QString& text)
{
    if (text.isEmpty())
        return;
    setPromptVisible(false);
    QTextEdit::insertHtml(text);
}

void PlaceHolderTextEdit::keyPressEvent(QKeyEvent* event)
{
    // Any other key hides the prompt, even an arrow or a lone Shift. Return leaves it to
    // onTextChanged(): the inserted break makes "\nName", which is cut to "\n". The keypad flag is
    // masked out so that Shift with the keypad's Enter counts too.
    if (!isReturnKey(event->key()))
        setPromptVisible(false);
    else if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier)
        emit returnPressed();
    // A subclass may have marked the key ignored before handing it on.
    if (event->isAccepted())
        QTextEdit::keyPressEvent(event);
}

void PlaceHolderTextEdit::focusInEvent(QFocusEvent* event)
{
    QTextEdit::focusInEvent(event);
    setPromptVisible(false);
}

void PlaceHolderTextEdit::focusOutEvent(QFocusEvent* event)
{
    if (toPlainText().isEmpty())
        setPromptVisible(true);
    QTextEdit::focusOutEvent(event);
}
