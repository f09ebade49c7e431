// The "General" page of the settings window: start at login, minimise after
// login, what closing the main window does, high-DPI scaling, the send key
// and the contact refresh. Every control stores its value at once.

#include "ui/settings/SettingsWidget.h"

#include "core/connect/RiruDodevar.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/settings/DeviceSettingsHost.h"
#include "ui_SettingsGeneralPage.h"
#include "ui_SettingsWidget.h"
#include "util/Settings.h"
#include "widget/PopupSheet.h"
#include "widget/Toast.h"

#include <QPointer>

namespace {

// The button's text doubles as the state of the refresh: syncText means idle, any other text means
// one is under way. The click and finish handlers compare against it, so a caption set elsewhere,
// for example by the form, would read as a running refresh.
const QString syncText = QStringLiteral("Sync");
const QString workingText = QStringLiteral("Working");

} // namespace

// Builds the page and loads the stored values before any signal is connected, so that filling in
// the controls does not run the handlers that write to the settings.
void SettingsWidget::setupGeneralPage()
{
    generalUi = std::make_unique<Ui::SettingsGeneralPage>();
    auto* page = new QWidget(ui->generalPage);
    generalUi->setupUi(page);
    ui->generalPage->layout()->addWidget(page);
    generalUi->syncContactsButton->setText(syncText);
    loadGeneralSettings();

    connect(generalUi->autoStartSwitch, &QAbstractButton::toggled, this, &SettingsWidget::onAutoStartToggled);
    // clicked comes only from the user, while toggled also follows setChecked.
    // loadSecuritySettings sets this switch from the server's policy, and with toggled that would
    // be stored as a choice of the user.
    connect(generalUi->securityMinimizeAfterLoginSwitch, &QAbstractButton::clicked, this,
            &SettingsWidget::onMinimizeAfterLoginClicked);
    for (QPushButton* button :
         {generalUi->askOnCloseButton, generalUi->closeOnCloseButton, generalUi->minimizeOnCloseButton})
        connect(button, &QPushButton::clicked, this, &SettingsWidget::onCloseActionButtonClicked);
    connect(generalUi->scaleForHighDpiSwitch, &QAbstractButton::clicked, this,
            &SettingsWidget::onScaleForHighDpiClicked);
    for (QRadioButton* button : {generalUi->sendOnShiftEnterRadioButton, generalUi->sendOnEnterRadioButton})
        connect(button, &QRadioButton::toggled, this, &SettingsWidget::onSendOnKeyRadioButtonToggled);
    connect(generalUi->syncContactsButton, &QPushButton::clicked, this, &SettingsWidget::onSyncContactsClicked);
    // Keeps the three buttons in step when the stored action changes by another way than a click
    // here. setChecked emits no clicked, so following the change does not store it again.
    if (Settings* settings = Settings::instance())
        connect(settings, &Settings::actionOnCloseChanged, this, [this](int value) { onActionOnCloseChanged(value); });
}

// Both the general and the security page must be set up before this call, because the two
// refreshes reach into their controls. A null host is accepted: it turns the autostart switch off
// and disables it, along with the two delete buttons.
void SettingsWidget::setDeviceSettingsHost(DeviceSettingsHost* host)
{
    m_deviceSettingsHost = host;
    loadAutoStart();
    enableDeviceActions();
}

// Runs at setup and again after a failed write, when it puts the controls back to what is stored.
void SettingsWidget::loadGeneralSettings()
{
    onActionOnCloseChanged(int(Settings::actionOnClose()));
    // Any option other than SendOnShiftEnter shows as Enter, so one of the two buttons ends up
    // checked whatever is stored.
    if (ChatWidget::sendKeyOption() != ChatWidget::SendOnShiftEnter)
        generalUi->sendOnEnterRadioButton->setChecked(true);
    else
        generalUi->sendOnShiftEnterRadioButton->setChecked(true);
    loadAutoStart();
    // The stored value is a text that also names who chose it, such as "user-true", so the switch
    // looks for "true" inside it instead of comparing the whole.
    if (const Settings* settings = Settings::instance())
        generalUi->securityMinimizeAfterLoginSwitch->setChecked(
            settings->minimizeAfterLogin().contains(QLatin1String("true")));
    generalUi->scaleForHighDpiSwitch->setChecked(Settings::scaleForHighDpi());
}

// Reads the login entry afresh through the host. Without a host the row stays visible, with the
// switch off and disabled.
void SettingsWidget::loadAutoStart()
{
    const bool machineWide = m_deviceSettingsHost && m_deviceSettingsHost->isMachineWideAutoStartEnabled();
    // The installer's entry for every user decides: the row is not the user's.
    for (QWidget* row : {static_cast<QWidget*>(generalUi->autoStartLabel),
                         static_cast<QWidget*>(generalUi->autoStartSwitch),
                         static_cast<QWidget*>(generalUi->autoStartLine)})
        row->setVisible(!machineWide);
    // Shown without being written back: the entry is what it says.
    const QSignalBlocker blocker(generalUi->autoStartSwitch);
    generalUi->autoStartSwitch->setEnabled(m_deviceSettingsHost != nullptr);
    generalUi->autoStartSwitch->setChecked(m_deviceSettingsHost && m_deviceSettingsHost->isAutoStartEnabled());
}

void SettingsWidget::onAutoStartToggled(bool checked)
{
    if (!m_deviceSettingsHost)
        return;
    // The host gets the wish first and is then asked for the result. The signal blocker in
    // loadAutoStart keeps a switch that is put back from calling this handler again.
    m_deviceSettingsHost->setAutoStartEnabled(checked, false);
    // The entry, not the click, says whether the program starts at login: a
    // write that failed puts the switch back.
    loadAutoStart();
}

void SettingsWidget::onMinimizeAfterLoginClicked(bool checked)
{
    // The "user" in the stored text matters beyond this page: loadSecuritySettings looks for it
    // and then leaves the switch alone instead of applying the server's policy.
    Settings* settings = Settings::instance();
    if (settings && !settings->setMinimizeAfterLogin(checked ? QStringLiteral("user-true")
                                                             : QStringLiteral("user-false")))
        sayNotSaved(Settings::notSavedText(QStringLiteral("Minimize after login")),
                    [this] { loadGeneralSettings(); });
}

void SettingsWidget::onCloseActionButtonClicked(bool checked)
{
    // A click that leaves the button unchecked chooses nothing; the button that became checked
    // carries the choice.
    if (!checked)
        return;
    Settings* settings = Settings::instance();
    const QObject* button = sender();
    if (!settings)
        return;
    // Quit stands for closeOnCloseButton, which has no branch of its own. The last branch turns
    // away any other sender, so that an unrelated button connected here cannot store Quit.
    Settings::ActionOnCloseValue action = Settings::Quit;
    if (button == generalUi->askOnCloseButton)
        action = Settings::AskUser;
    else if (button == generalUi->minimizeOnCloseButton)
        action = Settings::KeepRunningInBackground;
    else if (button != generalUi->closeOnCloseButton)
        return;
    if (!settings->setActionOnClose(action, QStringLiteral("user")))
        sayNotSaved(Settings::notSavedText(QStringLiteral("What closing the main window does")),
                    [this] { loadGeneralSettings(); });
}

// Takes a plain int because the value comes from a signal as well as from loadGeneralSettings. A
// value without a case leaves the buttons as they were.
void SettingsWidget::onActionOnCloseChanged(int value)
{
    switch (value) {
    case Settings::Quit:
        generalUi->closeOnCloseButton->setChecked(true);
        break;
    case Settings::KeepRunningInBackground:
        generalUi->minimizeOnCloseButton->setChecked(true);
        break;
    case Settings::AskUser:
        generalUi->askOnCloseButton->setChecked(true);
        break;
    default:
        break;
    }
}

void SettingsWidget::onScaleForHighDpiClicked(bool checked)
{
    Settings* settings = Settings::instance();
    if (settings && !settings->setScaleForHighDpi(checked, QStringLiteral("user"))) {
        // Nothing changes at a restart: no question about one.
        sayNotSaved(Settings::notSavedText(QStringLiteral("High DPI scaling")),
                    [this] { loadGeneralSettings(); });
        return;
    }
    // The question runs its own event loop, in which this window may be deleted. The guard is
    // therefore tested before the signal is emitted on it.
    const QPointer<SettingsWidget> self(this);
    const bool quitNow = PopupSheet::execQuestion(
        this, QStringLiteral("You must restart the application for this setting to take effect.\nDo you want to quit now?"),
        QStringLiteral("high DPI restart question"));
    // "No" keeps the stored value for the next start.
    if (self && quitNow)
        emit needToRestartApp();
}

void SettingsWidget::onSendOnKeyRadioButtonToggled(bool checked)
{
    // Moving from one radio button to the other emits toggled twice, once for the button switched
    // off and once for the one switched on. Only the second stores, so one choice makes one write.
    if (!checked)
        return;
    if (!ChatWidget::setSendKeyOption(sender() == generalUi->sendOnEnterRadioButton
                                          ? ChatWidget::SendOnEnter
                                          : ChatWidget::SendOnShiftEnter))
        sayNotSaved(Settings::notSavedText(QStringLiteral("The send key")),
                    [this] { loadGeneralSettings(); });
}

void SettingsWidget::onSyncContactsClicked()
{
    // A click while the button says "Working" only resets the text. The refresh then ends without
    // a toast, since onGotAllContacts finds syncText and returns; the next click asks for a new
    // refresh.
    if (generalUi->syncContactsButton->text() != syncText) {
        // A refresh under way goes on; the button is usable again.
        generalUi->syncContactsButton->setText(syncText);
        return;
    }
    // The text is not changed here: the button says "Working" once onSyncContactsStarted runs.
    // Without an engine the click does nothing.
    if (m_riruDodevar) {
        QLOG_SUPPO() << "Contact refresh asked for in the settings";
        m_riruDodevar->syncContacts(false);
    }
}

void SettingsWidget::onSyncContactsStarted()
{
    generalUi->syncContactsButton->setText(workingText);
}

// Reports a result only while the button shows a refresh under way. The text is reset before the
// visibility test, so a hidden window also gets its button back and merely skips the toast.
void SettingsWidget::onGotAllContacts(const QString& kivoId, bool error)
{
    Q_UNUSED(kivoId);
    if (generalUi->syncContactsButton->text() == syncText)
        return;
    generalUi->syncContactsButton->setText(syncText);
    if (!isVisible())
        return;
    if (error)
        Toast::showWarning(QStringLiteral("An error occurred while downloading contact list"));
    else
        Toast::showInformation(QStringLiteral("Successfully synced contacts"));
}
