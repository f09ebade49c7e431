// The popup sheets of the login window: errors, a question, the failed login
// with its password reset or the server's custom action, the device-locked
// notice and the lock-out countdown.

#include "ui/LoginDialog.h"

#include "qslog/QsLog.h"
#include "widget/PopupSheet.h"
#include "widget/RichText.h"
#include "widget/Sheet.h"

#include <QMessageBox>
#include <QPushButton>

#include <QTimer>
#include <QUrl>

#include <climits>

namespace {

const char LockIcon[] = "qrc:///gfx/widgets/lock.png";

// Whatever the caller gives for a button (a server's word) is shown as
// written: a button's label renders what looks like markup. The sheet's own
// text is plain already.
QString buttonLabel(const QString& text)
{
    return RichText::fromPlainText(text);
}

// Runs a sheet and destroys it, unless something took it down while it ran.
int execAndDelete(PopupSheet* built)
{
    QPointer<PopupSheet> sheet(built);
    const int code = sheet->exec();
    delete sheet;
    return code;
}

PopupSheet* deviceLockedSheet(QWidget* parent, const QString& text)
{
    PopupSheet* sheet = PopupSheet::warningPopup(parent, QString(), text);
    sheet->setSecondaryActionText(QStringLiteral("Close"));
    sheet->setPrimaryActionText(QStringLiteral("Unlock"));
    return sheet;
}

// A custom action is a web page of the service; nothing else is handed to
// the system's URL handler.
bool isWebUrl(const QUrl& url)
{
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
        && !url.host().isEmpty();
}

} // namespace

void LoginDialog::execErrorMessage(const QString& text)
{
    setFailedWindowTitle();
    PopupSheet::execWarning(this, text);
    setSpinnerVisible(false);
    setRetryWindowTitle();
}

void LoginDialog::showErrorMessage(const QString& text)
{
    setSpinnerVisible(false);
    PopupSheet* sheet = PopupSheet::warningPopup(this, QString(), text);
    sheet->setIconSource(QLatin1String(LockIcon));
    execAndDelete(sheet);
}

bool LoginDialog::execQuestion(const QString& text, const QString& primaryText, const QString& secondaryText)
{
    setFailedWindowTitle();
    PopupSheet* sheet = PopupSheet::questionPopup(this, text);
    sheet->setPrimaryActionText(buttonLabel(primaryText));
    sheet->setSecondaryActionText(buttonLabel(secondaryText));
    const int result = execAndDelete(sheet);
    setSpinnerVisible(false);
    setRetryWindowTitle();
    return result == 1;
}

int LoginDialog::execChoice(const QString& text, bool richText, const QStringList& buttons, bool lastIsEscape)
{
    QPointer<QMessageBox> box(new QMessageBox(QMessageBox::Information, QString(), QString(), QMessageBox::NoButton, this));
    // A server's text is shown as it came unless the caller escaped it.
    box->setTextFormat(richText ? Qt::RichText : Qt::PlainText);
    box->setText(text);
    QList<QAbstractButton*> added;
    for (int i = 0; i < buttons.size(); ++i) {
        const bool escape = lastIsEscape && i == buttons.size() - 1;
        added.append(box->addButton(buttons.at(i), escape ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
        if (escape)
            box->setEscapeButton(added.last());
    }
    if (!lastIsEscape) {
        // Qt makes a lone button the escape button: closing the box must
        // choose nothing, so Escape and the close icon press one of no size
        // (the box shows every button it holds, a hidden one too).
        QPushButton* none = box->addButton(QString(), QMessageBox::RejectRole);
        none->setFixedSize(0, 0);
        none->setFocusPolicy(Qt::NoFocus);
        none->setFlat(true);
        box->setEscapeButton(none);
    }
    Sheet::exec(box.data(), this);
    const int index = box ? added.indexOf(box->clickedButton()) : -1;
    delete box;
    setSpinnerVisible(false);
    return index;
}

void LoginDialog::showInvalidCredentialsMessageBox(const QString& message, bool offerPasswordReset,
    const QString& actionText, const QString& actionUrl)
{
    auto* sheet = new PopupSheet(this);
    sheet->setTitleText(QStringLiteral("Login failed"));
    sheet->setInfoText(message);
    sheet->setIconSource(QLatin1String(LockIcon));
    sheet->setPrimaryActionText(QStringLiteral("Retry"));

    // The second button's own action tells it from Escape, which ends the
    // sheet with the same code: leaving the sheet starts nothing.
    bool secondChosen = false;
    sheet->setSecondaryAction([&secondChosen] { secondChosen = true; });

    const QUrl url = QUrl(actionUrl, QUrl::TolerantMode);
    if (offerPasswordReset) {
        sheet->setSecondaryActionText(QStringLiteral("Forgot password"));
        execAndDelete(sheet);
        if (secondChosen) {
            const QString address = userName().trimmed();
            if (showResetPasswordDialog(this, address))
                emit passwordResetRequested(address);
        }
    } else if (!actionText.isEmpty() && !actionUrl.isEmpty() && isWebUrl(url)) {
        QLOG_SUPPO() << "Showing failed login dialog with custom action:" << actionText << actionUrl;
        sheet->setSecondaryActionText(buttonLabel(actionText));
        execAndDelete(sheet);
        if (secondChosen)
            m_openUrl(url);
    } else {
        if (!actionText.isEmpty() && !actionUrl.isEmpty())
            QLOG_WARN() << "Not offering the failed login's custom action: not a web address:" << actionUrl;
        execAndDelete(sheet);
    }
    setSpinnerVisible(false);
}

bool LoginDialog::showResetPasswordDialog(QWidget* parent, const QString& email)
{
    PopupSheet* sheet = PopupSheet::infoPopup(parent, QString(),
        QStringLiteral("An email will be sent to ") + email
            + QStringLiteral(" with password reset instructions. Check your inbox and spam folder.\n\n"
                             "Once the password is changed, login."));
    sheet->setPrimaryActionText(QStringLiteral("Reset password"));
    sheet->setSecondaryActionText(QStringLiteral("Cancel"));
    return execAndDelete(sheet) == 1;
}

void LoginDialog::startBusyAndRequestUnlock()
{
    setSpinnerVisible(true);
    setProgressText(QStringLiteral("Checking device status..."));
    emit unlockClicked(userName(), password());
}

void LoginDialog::showDeviceLockedMessageBox(const QString& text)
{
    m_deviceLocked = true;
    setSpinnerVisible(false);
    PopupSheet* sheet = deviceLockedSheet(this, text);
    setFailedWindowTitle();
    // The countdown already says the device is locked; no second sheet over it.
    if (m_deviceLockedSheet && m_deviceLockedSheet->isVisible()) {
        delete sheet;
        return;
    }
    if (execAndDelete(sheet) == 1)
        startBusyAndRequestUnlock();
}

void LoginDialog::showDeviceLockedMessageBoxWithTimer(const QString& text, const QDateTime& until)
{
    m_deviceLocked = true;
    setSpinnerVisible(false);

    // One countdown at a time: a sheet and timer of an earlier call go first
    // (its exec() then returns as dismissed).
    endCountdown(m_deviceLockedSheet, m_deviceLockedTimer);
    QPointer<PopupSheet> sheet = deviceLockedSheet(this, QString());
    m_deviceLockedSheet = sheet;
    setFailedWindowTitle();

    QPointer<QTimer> timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("deviceLockedTimer"));
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, &LoginDialog::onDeviceLockedMessageBoxTimerTimedout);
    timer->start();
    m_deviceLockedTimer = timer;

    m_deviceLockedMessage = text;
    m_deviceLockedNote.clear();
    m_lockedUntil = until;
    onDeviceLockedMessageBoxTimerTimedout();

    // A lock-out that has already ended shows nothing.
    const int result = lockOutSecondsLeft() > 0 ? sheet->exec() : 0;
    const bool unlock = sheet && result == 1;
    endCountdown(sheet, timer);
    setRetryWindowTitle();
    if (unlock)
        startBusyAndRequestUnlock();
}

void LoginDialog::endCountdown(PopupSheet* sheet, QTimer* timer)
{
    if (timer) {
        timer->stop();
        delete timer;
    }
    if (sheet) {
        if (m_deviceLockedSheet == sheet)
            m_deviceLockedSheet = nullptr;
        delete sheet;
    }
}

int LoginDialog::lockOutSecondsLeft() const
{
    return static_cast<int>(qBound<qint64>(INT_MIN, m_clock().secsTo(m_lockedUntil) + 1, INT_MAX));
}

QString LoginDialog::lockOutTimeText(int remainingSeconds)
{
    const int hours = remainingSeconds / 3600;
    const int rest = remainingSeconds % 3600;
    const int minutes = rest / 60;
    const int seconds = rest % 60;
    QString text = QStringLiteral("%1 second%2").arg(seconds).arg(seconds > 1 ? QStringLiteral("s") : QString());
    if (minutes != 0)
        text.prepend(QStringLiteral("%1 minute%2 ").arg(minutes).arg(minutes != 1 ? QStringLiteral("s") : QString()));
    if (hours != 0)
        text.prepend(QStringLiteral("%1 hour%2 ").arg(hours).arg(hours != 1 ? QStringLiteral("s") : QString()));
    return text;
}

void LoginDialog::onDeviceLockedMessageBoxTimerTimedout()
{
    if (!m_deviceLockedSheet)
        return;
    const int remaining = lockOutSecondsLeft();
    if (remaining <= 0) {
        // Ends as dismissed: nothing is emitted.
        m_deviceLockedSheet->reject();
        return;
    }
    QString text = QStringLiteral("%1\nPlease wait %2 to try again.")
                       .arg(m_deviceLockedMessage, lockOutTimeText(remaining));
    if (!m_deviceLockedNote.isEmpty())
        text += QLatin1Char('\n') + m_deviceLockedNote;
    m_deviceLockedSheet->setInfoText(text);
}

void LoginDialog::setDeviceLockedNote(const QString& note)
{
    m_deviceLockedNote = note;
    onDeviceLockedMessageBoxTimerTimedout();
}
