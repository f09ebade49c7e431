#pragma once

#include "ui/LoginScreen.h"

#include <QStringList>
#include <QWidget>

// A login window that only records what the application asks of it.
class FakeLoginScreen : public QWidget, public LoginScreen
{
    Q_OBJECT

public:
    QWidget* window() override { return this; }
    void setUserName(const QString& userName) override { calls << "setUserName " + userName; }
    void setPassword(const QString& password) override { calls << "setPassword " + password; }
    void onLoginClicked() override { calls << QStringLiteral("onLoginClicked"); }
    void showLoginDialog() override
    {
        calls << QStringLiteral("showLoginDialog");
        show();
    }
    void setExtraAlert(const QString& text) override { calls << "setExtraAlert " + text; }
    void setVersionText(const QString& text) override { calls << "setVersionText " + text; }
    void setProgressText(const QString& text) override { calls << "setProgressText " + text; }
    void showErrorMessage(const QString& text) override { calls << "showErrorMessage " + text; }
    void setVerboseWindowTitles(bool verbose) override
    {
        calls << QStringLiteral("setVerboseWindowTitles %1").arg(verbose);
    }

    QStringList calls;

signals:
    void loginClicked(const QString& userName, const QString& password);
};
