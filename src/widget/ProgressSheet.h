#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QTimer;

// A window-modal progress window for work that runs elsewhere (a pool job),
// shown only when the work lasts longer than a short delay. Unlike
// QProgressDialog, setValue() never processes events: a modal
// QProgressDialog does, so the continuation that ends the work could run,
// and delete the dialog or its owner, inside the call that reports progress.
// Nothing here runs an event loop; show it and let the caller's loop go on.
class ProgressSheet : public QDialog
{
public:
    ProgressSheet(const QString& title, const QString& text, QWidget* parent);

    // Shows the window after `ms` unless finished before; 0 shows it at once.
    void showAfter(int ms);
    void setValue(int percent);
    int value() const;
    QLabel* label() const { return m_label; }

    // The work cannot be cancelled from here: Escape leaves the window up.
    void reject() override {}
    // Hidden means finished: a delayed show still pending must not bring a
    // stale window up later, above whatever the caller shows next.
    void setVisible(bool visible) override;

private:
    QLabel* m_label;
    QProgressBar* m_bar;
    QTimer* m_delay;
};
