/*
 * Keeps a progress window back with a single-shot timer: showAfter() starts it, its timeout shows
 * the window, and a hide that comes first stops it.
 */
#include "widget/ProgressSheet.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

ProgressSheet::ProgressSheet(const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_label(new QLabel(text, this)),
      m_bar(new QProgressBar(this)),
      m_delay(new QTimer(this))
{
    setObjectName(QStringLiteral("ProgressSheet"));
    // The text may name a file a peer named.
    m_label->setTextFormat(Qt::PlainText);
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_bar);
    m_delay->setSingleShot(true);
    connect(m_delay, &QTimer::timeout, this, &QWidget::show);
}

void ProgressSheet::showAfter(int ms)
{
    if (ms <= 0) {
        show();
        return;
    }
    // A second call restarts a running timer, so the delay counts from the latest call.
    m_delay->start(ms);
}

void ProgressSheet::setVisible(bool visible)
{
    // hide() ends here even for a window not shown yet, which is the case the timer matters for.
    if (!visible)
        m_delay->stop();
    QDialog::setVisible(visible);
}

void ProgressSheet::setValue(int percent)
{
    m_bar->setValue(percent);
}

int ProgressSheet::value() const
{
    return m_bar->value();
}
