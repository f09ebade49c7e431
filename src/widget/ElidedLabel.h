#pragma once

#include <QLabel>

// A label that shortens its text with an ellipsis to fit its width, each line
// on its own; the layout, not the text, decides its width. It may also emit
// clicked() itself. Its text is plain text.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr,
        Qt::WindowFlags flags = Qt::WindowFlags());

    // Hides QLabel::setText: the elided text is computed for the current width.
    void setText(const QString& text);
    // Off: presses and releases get QLabel's own handling, so on a plain text
    // label they reach the parent widget.
    void setEmitClickedSignal(bool emitClicked);

    // ElideNone shows the whole text and lets the label ask for its width.
    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return m_elideMode; }
    QString elidedText() const { return m_elidedText; }

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateElidedText(int width);

    Qt::TextElideMode m_elideMode = Qt::ElideRight;
    bool m_emitClicked = true;
    QString m_elidedText;
};
