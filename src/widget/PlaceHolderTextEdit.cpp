#include "widget/PlaceHolderTextEdit.h"

#include <QKeyEvent>
#include <QStyle>

namespace {

// One sheet for every field: the user's text dark grey at 9 points, the prompt light grey.
const QString& promptStyleSheet()
{
    static const QString sheet = QStringLiteral("QTextEdit {\n"
                                                "    font-size: 9pt;\n"
                                                "    color: #656565;\n"
                                                "}\n"
                                                "QTextEdit[isPromptVisible=\"true\"] {\n"
                                                "    color: #AAAAAA;\n"
                                                "}");
    return sheet;
}

bool isReturnKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

PlaceHolderTextEdit::PlaceHolderTextEdit(QWidget* parent)
    : QTextEdit(parent)
{
    setStyleSheet(promptStyleSheet());
    setPromptVisible(true);
}

void PlaceHolderTextEdit::setPlaceholderText(const QString& text)
{
    m_promptText = text;
    if (m_promptVisible)
        QTextEdit::setPlainText(m_promptText);
}

void PlaceHolderTextEdit::setPromptVisible(bool visible)
{
    if (visible == m_promptVisible)
        return;
    m_promptVisible = visible;
    setProperty("isPromptVisible", visible);
    QTextEdit::setPlainText(visible ? m_promptText : QString());
    repolish();
}

void PlaceHolderTextEdit::repolish()
{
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
        setPromptVisible(true);
    }
}

QString PlaceHolderTextEdit::toPlainText() const
{
    return m_promptVisible ? QString() : QTextEdit::toPlainText();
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
