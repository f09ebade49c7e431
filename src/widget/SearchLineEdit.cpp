#include "widget/SearchLineEdit.h"

#include <QResizeEvent>
#include <QToolButton>

SearchLineEdit::SearchLineEdit(QWidget* parent)
    : QLineEdit(parent)
    , m_clearButton(new QToolButton(this))
{
    m_clearButton->setCursor(Qt::ArrowCursor);
    m_clearButton->setMouseTracking(true);
    m_clearButton->hide();
    connect(m_clearButton, &QToolButton::clicked, this, &SearchLineEdit::onButtonClicked);
    // Every change of the text counts, not only typed keys: a paste from the
    // context menu, an undo or a drop shows or hides the button as well.
    connect(this, &QLineEdit::textChanged, this, &SearchLineEdit::updateClearButtonVisibility);
}

void SearchLineEdit::setClearButtonAlwaysVisible(bool alwaysVisible)
{
    m_clearButtonAlwaysVisible = alwaysVisible;
    if (alwaysVisible)
        m_clearButton->show();
    else
        updateClearButtonVisibility();
}

void SearchLineEdit::updateClearButtonVisibility()
{
    if (!m_clearButtonAlwaysVisible)
        m_clearButton->setVisible(!text().isEmpty());
}

void SearchLineEdit::clear()
{
    QLineEdit::clear();
    updateClearButtonVisibility();
}

void SearchLineEdit::setText(const QString& text)
{
    QLineEdit::setText(text);
    updateClearButtonVisibility();
}

void SearchLineEdit::onButtonClicked()
{
    clear();
    // The owner filters on textEdited; an emptied field must reach it as an
    // empty search before it hears of the button.
    emit textEdited(QString());
    emit clearButtonClicked();
}

void SearchLineEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    placeClearButton();
}

void SearchLineEdit::placeClearButton()
{
    const QSize hint = m_clearButton->sizeHint();
    m_clearButton->resize(hint);
    m_clearButton->move(width() - hint.width() - 5, (height() - hint.height()) / 2);
}
