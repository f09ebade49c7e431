#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class CredentialsDialog;
}

// The user name and password a proxy demands. It checks nothing and
// stores nothing; the opener hands what was typed to the proxy.
class CredentialsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CredentialsDialog(QWidget* parent = nullptr);
    ~CredentialsDialog() override;

    void setMessage(const QString& message);
    QString message() const;
    // Trimmed.
    QString userName() const;
    // As typed: blanks at either end belong to a password.
    QString password() const;

private:
    std::unique_ptr<Ui::CredentialsDialog> ui;
};
