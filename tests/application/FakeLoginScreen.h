/*
 * Keeps a log, as lines of text, of calls the application makes on its login screen, and answers
 * its questions from fields that a test sets beforehand. In the other direction, a test emits this
 * class's signals to play the user, and the constructor has already wired them to the object that
 * events() returns. Some setters store their value in a field instead of logging it, so a test
 * looks either in calls or in the field. The class is a real QWidget, so the two methods that show
 * a form really change its visibility.
 */
#pragma once

#include "ui/LoginScreen.h"

#include <QStringList>
#include <QWidget>

// A login window that only records what the application asks of it.
class FakeLoginScreen : public QWidget, public LoginScreen
{
    Q_OBJECT

public:
    // The signals below stand for the window's: the application hears them
    // as the screen's events.
    FakeLoginScreen()
    {
        // Fetched once, so the connections stay with the object that events() returns during
        // construction.
        LoginScreenEvents* to = events();
        connect(this, &FakeLoginScreen::loginClicked, to, &LoginScreenEvents::loginClicked);
        connect(this, &FakeLoginScreen::passwordResetRequested, to, &LoginScreenEvents::passwordResetRequested);
        connect(this, &FakeLoginScreen::settingsClicked, to, &LoginScreenEvents::settingsClicked);
        connect(this, &FakeLoginScreen::reportErrorClicked, to, &LoginScreenEvents::reportErrorClicked);
        connect(this, &FakeLoginScreen::unlockClicked, to, &LoginScreenEvents::unlockClicked);
        connect(this, &FakeLoginScreen::switchUserClicked, to, &LoginScreenEvents::switchUserClicked);
    }

    QWidget* window() override { return this; }
    void setUserName(const QString& userName) override { calls << "setUserName " + userName; }
    void setPassword(const QString& password) override { calls << "setPassword " + password; }
    // The names "ann" and "bob" are logged as "setUserList ann,bob".
    void setUserList(const QStringList& userNames) override { calls << "setUserList " + userNames.join(','); }
    // A bool is logged as 1 or 0, for example "setRememberMeChecked 1"; tests must compare with
    // the digit.
    void setRememberMeChecked(bool checked) override { calls << QStringLiteral("setRememberMeChecked %1").arg(checked); }
    void setRememberMeVisible(bool visible) override { calls << QStringLiteral("setRememberMeVisible %1").arg(visible); }
    void setAutoStartChecked(bool checked) override
    {
        // Kept as well as logged, so that isAutoStartChecked() gives back what the application
        // last set.
        autoStartChecked = checked;
        calls << QStringLiteral("setAutoStartChecked %1").arg(checked);
    }
    void setAutoStartEnabled(bool enabled) override { calls << QStringLiteral("setAutoStartEnabled %1").arg(enabled); }
    bool isAutoStartChecked() const override { return autoStartChecked; }
    void setTesterModeChecked(bool checked) override { calls << QStringLiteral("setTesterModeChecked %1").arg(checked); }
    void onLoginClicked() override { calls << QStringLiteral("onLoginClicked"); }
    void showLoginDialog() override
    {
        calls << QStringLiteral("showLoginDialog");
        // Cleared before the window shows, so anything that reacts to the showing already sees the
        // login form as the current one.
        unlockForm = false;
        show();
    }
    void setExtraAlert(const QString& text) override { calls << "setExtraAlert " + text; }
    void setVersionText(const QString& text) override { calls << "setVersionText " + text; }
    void setProgressText(const QString& text) override { calls << "setProgressText " + text; }
    void showErrorMessage(const QString& text) override { calls << "showErrorMessage " + text; }
    bool execQuestion(const QString& text, const QString& primaryText, const QString& secondaryText) override
    {
        // The parts are split by bars, as in "execQuestion Leave?|Yes|No". The call returns at
        // once, so a test must set answer before the application asks.
        calls << "execQuestion " + text + '|' + primaryText + '|' + secondaryText;
        return answer;
    }
    void setVerboseWindowTitles(bool verbose) override
    {
        calls << QStringLiteral("setVerboseWindowTitles %1").arg(verbose);
    }

    // Read from a field that setRememberMeChecked() does not touch: a test that wants the box
    // ticked sets the field itself.
    bool isRememberMeChecked() const override { return rememberMeChecked; }
    bool isRememberMeVisible() const override { return rememberMeVisible; }
    bool isTesterModeChecked() const override { return false; }
    void setSpinnerVisible(bool visible) override { calls << QStringLiteral("setSpinnerVisible %1").arg(visible); }
    void execErrorMessage(const QString& text) override { calls << "execErrorMessage " + text; }
    void showInvalidCredentialsMessageBox(const QString& message, bool plain, const QString& actionLabel,
                                          const QString& actionUrl) override
    {
        calls << QStringLiteral("showInvalidCredentialsMessageBox %1 %2 %3 %4")
                     .arg(message)
                     .arg(plain)
                     .arg(actionLabel, actionUrl);
    }

    int execChoice(const QString& text, bool richText, const QStringList& buttons, bool lastIsEscape) override
    {
        calls << QStringLiteral("execChoice %1|%2|%3|%4").arg(text).arg(richText).arg(buttons.join(',')).arg(lastIsEscape);
        // The match is exact and gives the position: with the buttons "Retry" and "Quit" and the
        // choice "Quit" the result is 1. A text that is not among the buttons gives -1.
        return buttons.indexOf(choice);
    }
    void showUpdateDialog() override { calls << QStringLiteral("showUpdateDialog"); }
    void setUpdateDownloadId(int id) override { downloadId = id; }
    int updateDownloadId() const override { return downloadId; }
    void setUpdateLabel(const QString& text) override { calls << "setUpdateLabel " + text; }
    void onDownloadUrlProgress(qint64 bytesTransferred, qint64 bytesTotal, int id) override
    {
        // Progress for another download is dropped, and a total of zero or less would make the
        // percentage meaningless or divide by zero. Multiplying before dividing keeps the integer
        // result useful: 50 of 200 bytes gives 5000 / 200 = 25, where 50 / 200 would give 0.
        if (id == downloadId && bytesTotal > 0)
            progress << int(bytesTransferred * 100 / bytesTotal);
    }
    void showDeviceLockedMessageBoxWithTimer(const QString& text, const QDateTime& until) override
    {
        calls << "showDeviceLockedMessageBoxWithTimer " + text + ' ' + until.toString(Qt::ISODate);
    }
    void setDeviceLockedNote(const QString& note) override { calls << "setDeviceLockedNote " + note; }
    void showIdleLockDialog(bool show) override
    {
        calls << QStringLiteral("showIdleLockDialog %1").arg(show);
        // Set even when show is false: the flag tells which form was asked for last, not whether
        // the window is visible.
        unlockForm = true;
        setVisible(show);
    }
    // Never the password itself: the calls are compared in tests.
    void setUnlockPassword(const QString& password) override { unlockPassword = password; }
    void setFullName(const QString& fullName) override { calls << "setFullName " + fullName; }
    // Kept in a field only, like the two button states below, so these calls leave no trace in the
    // log's order.
    void setAvatar(const QPixmap& picture) override { avatar = picture; }
    void setSettingsButtonEnabled(bool enabled) override { settingsButtonEnabled = enabled; }
    void setReportErrorButtonEnabled(bool enabled) override { reportErrorButtonEnabled = enabled; }
    void setUnreadBadge(int count) override { calls << QStringLiteral("setUnreadBadge %1").arg(count); }
    void setHideOnClose(bool hide) override { calls << QStringLiteral("setHideOnClose %1").arg(hide); }
    void showDeviceLockedMessageBox(const QString& text) override { calls << "showDeviceLockedMessageBox " + text; }

    // In the order of the calls. Nothing in this class empties it, so a test interested in a later
    // stretch clears it first.
    QStringList calls;
    QPixmap avatar;
    // The button execChoice answers with, by its text; none: the box closed.
    QString choice;
    int downloadId = 0;
    // Whole percentages in the order they came; a repeated value is added again.
    QList<int> progress;
    bool unlockForm = false;
    QString unlockPassword;
    bool rememberMeChecked = false;
    bool rememberMeVisible = true;
    bool autoStartChecked = false;
    bool settingsButtonEnabled = true;
    bool reportErrorButtonEnabled = true;
    // The answer to every question.
    bool answer = false;

signals:
    // Nothing in this class emits these; a test does, with the values the user would have typed.
    void loginClicked(const QString& userName, const QString& password);
    void passwordResetRequested(const QString& email);
    void settingsClicked();
    void reportErrorClicked(const QString& userName, const QString& password);
    void unlockClicked(const QString& userName, const QString& password);
    void switchUserClicked();
};
