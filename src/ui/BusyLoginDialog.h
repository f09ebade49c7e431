#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class BusyLoginDialog;
}

// Shown while a second start of the program hands its request to the
// instance already running: the login window's look, a spinner and the
// version. The start-up code opens it without blocking, and closes and
// deletes it when the hand-over is done.
class BusyLoginDialog : public QDialog
{
    Q_OBJECT

public:
    explicit BusyLoginDialog(QWidget* parent = nullptr);
    ~BusyLoginDialog() override;

protected:
    // Closing ends the running event loops, and so the program; before any
    // loop runs (during start-up) it has no effect.
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::BusyLoginDialog> m_ui;
};
