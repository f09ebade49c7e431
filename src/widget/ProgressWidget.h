#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class ProgressWidget;
}
class QProgressBar;
class QPushButton;

// A panel with a message, a progress bar and a "Skip waiting" button. Values
// may come much faster than a bar is worth repainting: the bar moves at most
// once per throttle interval, and the last value given always reaches it.
class ProgressWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int throttleMs = 150;
    // Milliseconds on a clock that only moves forward.
    using Clock = std::function<qint64()>;

    explicit ProgressWidget(QWidget* parent = nullptr);
    ~ProgressWidget() override;

    void setMaximum(int maximum);
    // The last value given, whether or not the bar shows it yet.
    int value() const { return m_value; }
    void setButtonVisible(bool visible);
    void setButtonText(const QString& text);

    // For tests: the clock the throttle reads.
    void setClock(Clock clock);
    QProgressBar* progressBar() const;
    QPushButton* button() const;

signals:
    void buttonClicked();

public slots:
    void setValue(int value);

private:
    void showValue();
    void restartThrottle();

    std::unique_ptr<Ui::ProgressWidget> ui;
    int m_value = 0;
    Clock m_clock;
    // Negative while the throttle has not been started.
    qint64 m_throttleStart = -1;
    // Brings the last value to the bar when the window it came in ends.
    QTimer m_trailing;
};
