#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QPushButton;

// A notice with one OK button and "Do not show again". Once the user pressed
// OK with the box ticked, the notice for that settings key is never shown
// again: exec() answers Accepted at once. The state is kept in the per-user
// settings, group "ConfirmationMessageBox", one bool per key.
//
// Without a settings key nothing can be remembered: such a box is shown
// every time with the check box hidden, and OK stores nothing.
//
// Opener's order: construct, setMessage, setCheckBoxSettingsKey, exec().
class ConfirmationMessageBox : public QDialog
{
    Q_OBJECT

public:
    static constexpr char SettingsGroup[] = "ConfirmationMessageBox";

    explicit ConfirmationMessageBox(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~ConfirmationMessageBox() override;

    // Rich text is allowed: a caller escapes what it puts in.
    void setMessage(const QString& text);
    QString checkBoxSettingsKey() const { return m_settingsKey; }
    // Loads the state stored under the key. A key of blanks is refused
    // (logged), and the box keeps no key.
    void setCheckBoxSettingsKey(const QString& key);

    QCheckBox* checkBox() const { return m_checkBox; }

public slots:
    int exec() override;
    void onOkClicked();

private:
    QLabel* m_messageLabel;
    QCheckBox* m_checkBox;
    QPushButton* m_okPushButton;
    QString m_settingsKey;
};
