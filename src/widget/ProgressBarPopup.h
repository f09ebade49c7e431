#pragma once

#include <QFrame>

#include <memory>

namespace Ui {
class ProgressBarPopup;
}
class QProgressBar;

// The small popup that shows how far a file download has come, with a title
// bar and a close button. It closes on a click outside it, on its button, and
// with auto-hide on when the bar reaches its maximum.
class ProgressBarPopup : public QFrame
{
public:
    explicit ProgressBarPopup(QWidget* parent = nullptr);
    ~ProgressBarPopup() override;

    void reset();
    void setAutoHide(bool autoHide);
    bool autoHide() const { return m_autoHide; }
    void setValue(int value);
    int value() const;

    QProgressBar* progressBar() const;

private:
    std::unique_ptr<Ui::ProgressBarPopup> ui;
    bool m_autoHide = false;
};
