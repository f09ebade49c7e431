/*
 * Moves a progress bar at a bounded rate. setValue() stores each new value and either writes it
 * through showValue() or leaves it to m_trailing, whose timeout calls showValue() too. Each write
 * starts a new throttle window, measured on m_clock.
 */
#include "widget/ProgressWidget.h"

#include "ui_ProgressWidget.h"

#include "util/platform/Clock.h"

namespace {

qint64 steadyMs()
{
    return qint64(platform::monotonicSeconds() * 1000);
}

} // namespace

ProgressWidget::ProgressWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::ProgressWidget>()), m_clock(steadyMs)
{
    ui->setupUi(this);
    // A plain QWidget paints its style-sheet background only when asked to.
    setAttribute(Qt::WA_StyledBackground);
    ui->progressBar->setValue(0);
    ui->pushButton->setCursor(Qt::ArrowCursor);
    connect(ui->pushButton, &QPushButton::clicked, this, &ProgressWidget::buttonClicked);
    m_trailing.setSingleShot(true);
    connect(&m_trailing, &QTimer::timeout, this, &ProgressWidget::showValue);
}

ProgressWidget::~ProgressWidget() = default;

void ProgressWidget::setMaximum(int maximum)
{
    ui->progressBar->setMaximum(maximum);
    // A value set right after a new maximum waits out a full window.
    restartThrottle();
}

void ProgressWidget::setButtonVisible(bool visible)
{
    ui->pushButton->setVisible(visible);
}

void ProgressWidget::setButtonText(const QString& text)
{
    ui->pushButton->setText(text);
}

void ProgressWidget::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

QProgressBar* ProgressWidget::progressBar() const
{
    return ui->progressBar;
}

QPushButton* ProgressWidget::button() const
{
    return ui->pushButton;
}

void ProgressWidget::setValue(int value)
{
    if (value == m_value)
        return;
    m_value = value;
    // A throttle not started yet counts as just started, so the first burst
    // is held back like any other.
    const qint64 elapsed = m_throttleStart < 0 ? 0 : m_clock() - m_throttleStart;
    if (elapsed < throttleMs) {
        // A running timer is left alone, since restarting it for each value would put the write
        // off while values keep coming. At 40 ms into the window it is started for 110 ms and then
        // shows the latest value.
        if (!m_trailing.isActive())
            m_trailing.start(int(throttleMs - qMax<qint64>(elapsed, 0)));
        return;
    }
    showValue();
}

void ProgressWidget::showValue()
{
    // A pending timer would write the same value again.
    m_trailing.stop();
    ui->progressBar->setValue(m_value);
    restartThrottle();
}

void ProgressWidget::restartThrottle()
{
    m_throttleStart = m_clock();
}
