#pragma once

#include "ui/LoginScreen.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// A plain sign-in form (e-mail or mobile number, password, "Sign me in"),
// the window the program starts to until the full login window takes its
// place behind the same LoginScreen calls. It checks nothing itself: what the
// user typed (trimmed) goes out with loginClicked. Closing it ends the
// program.
class SignInWindow : public QDialog, public LoginScreen
{
    Q_OBJECT

public:
    explicit SignInWindow(QWidget* parent = nullptr);

    QWidget* window() override { return this; }
    void setUserName(const QString& userName) override;
    void setPassword(const QString& password) override;
    void showLoginDialog() override;
    void setExtraAlert(const QString& text) override;
    void setVersionText(const QString& text) override;
    void setProgressText(const QString& text) override;
    void showErrorMessage(const QString& text) override;
    void setVerboseWindowTitles(bool verbose) override;

    QString userName() const;
    QString password() const;

public slots:
    void onLoginClicked() override;

signals:
    void loginClicked(const QString& userName, const QString& password);

protected:
    // Closing the window or Escape: the program has no other window yet.
    void reject() override;

private:
    QLineEdit* m_userName;
    QLineEdit* m_password;
    QPushButton* m_loginButton;
    QLabel* m_progress;
    QLabel* m_error;
    QLabel* m_version;
    QLabel* m_extraAlert;
    bool m_verboseWindowTitles = false;
};
