/*
 * Holds two texts: the full one in QLabel and a shortened copy that paintEvent draws. The copy is
 * rebuilt from the full text whenever the text, the mode or the size changes, so a label made
 * wider shows more again. With ElideNone, painting is left to QLabel.
 */
#include "widget/ElidedLabel.h"

#include "widget/DisplayText.h"
#include "widget/LabelClicks.h"

#include <QMouseEvent>
#include <QPainter>

ElidedLabel::ElidedLabel(QWidget* parent, Qt::WindowFlags flags)
    : ElidedLabel(QString(), Qt::ElideRight, parent, flags)
{
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent, Qt::WindowFlags flags)
    : ElidedLabel(text, Qt::ElideRight, parent, flags)
{
}

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent, Qt::WindowFlags flags)
    : QLabel(parent, flags)
    , m_elideMode(mode)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // It shows names and subjects others chose, and draws its elided text as
    // plain text: shown whole, it is plain text too.
    setTextFormat(Qt::PlainText);
    if (!text.isEmpty())
        setText(text);
}

void ElidedLabel::setText(const QString& text)
{
    // Only the horizontal policy follows the mode; a vertical policy set by the owner survives.
    QSizePolicy policy = sizePolicy();
    policy.setHorizontalPolicy(m_elideMode == Qt::ElideNone ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    setSizePolicy(policy);
    QLabel::setText(text);
    updateElidedText(width());
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    if (mode == m_elideMode)
        return;
    m_elideMode = mode;
    setText(text());
    // The full text is unchanged, so the repaint is asked for here rather than left to QLabel.
    update();
}

void ElidedLabel::setEmitClickedSignal(bool emitClicked)
{
    m_emitClicked = emitClicked;
}

void ElidedLabel::updateElidedText(int width)
{
    const QFontMetrics metrics(font());
    QStringList lines = text().split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = DisplayText::elided(line, metrics, width, m_elideMode);
    m_elidedText = lines.join(QLatin1Char('\n'));
}

void ElidedLabel::mousePressEvent(QMouseEvent* event)
{
    if (!m_emitClicked) {
        QLabel::mousePressEvent(event);
        return;
    }
    // Accepting the press keeps the matching release coming to this label; an ignored press would
    // go on to the parent.
    event->accept();
}

void ElidedLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_emitClicked) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    if (LabelClicks::isLeftReleaseInside(this, event))
        emit clicked();
}

void ElidedLabel::paintEvent(QPaintEvent* event)
{
    if (m_elideMode == Qt::ElideNone) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // The lines were measured against the full width, so they are drawn in the full rect(),
    // without QLabel's margin or indent.
    painter.drawText(rect(), static_cast<int>(alignment()), m_elidedText);
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    updateElidedText(event->size().width());
}
