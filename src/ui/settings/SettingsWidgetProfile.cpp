// The "My Profile" page of the settings window: who is signed in, the avatar
// actions of the main window's profile button, and the presence. Online and
// Do Not Disturb go to the server at once; Away, and every edit of its
// message and forwarding colleague, go when the page is left, so that they
// can be filled in first.

#include "ui/settings/SettingsWidget.h"

#include "dao/KivoUserDao.h"
#include "models/KivoContact.h"
#include "ui_SettingsProfilePage.h"
#include "ui_SettingsWidget.h"
#include "util/Settings.h"
#include "webclient/WebClient.h"

#include <QLayout>
#include <QSqlDatabase>

#include <algorithm>

namespace {

// The web client's change reason of a presence change.
constexpr int presenceChangeReason = 2;

} // namespace

// Fills the page before connecting its controls. The web client is attached separately by
// connectProfileToWebClient, which needs profileUi from here.
void SettingsWidget::setupProfilePage()
{
    profileUi = std::make_unique<Ui::SettingsProfilePage>();
    auto* page = new QWidget(ui->profilePage);
    profileUi->setupUi(page);
    ui->profilePage->layout()->addWidget(page);

    ContactTextEdit* forwarding = profileUi->presenceContactTextEdit;
    forwarding->setMaxContactCount(1);
    forwarding->setPlaceholderText(tr("Enter recipient"));
    forwarding->setMiniMode(false);

    const Settings* settings = Settings::instance();
    // Without settings the switch shows off and is disabled, as there is nowhere to store a
    // change.
    profileUi->useAvatarAsWindowIconSwitch->setChecked(settings && settings->useAvatarAsWindowIcon());
    profileUi->useAvatarAsWindowIconSwitch->setEnabled(settings != nullptr);
    // The load goes ahead only if the untouched page reads the same as the initial
    // m_shownPresence. Keep the two equal when changing the form's preset buttons or the defaults
    // of PresenceForm.
    loadPresenceSettings();
    populateMyInfo();

    // clicked, not toggled: loadPresenceSettings checks these buttons itself, and toggled would
    // send the presence just read back to the server.
    for (QRadioButton* presence : {profileUi->presenceOnlnieRadioButton, profileUi->presenceDndRadioButton,
                                   profileUi->presenceAwayRadioButton})
        connect(presence, &QRadioButton::clicked, this, &SettingsWidget::onPresenceStatusRadioButtonToggled);
    connect(profileUi->profileCreateAvatarButton, &QPushButton::clicked, this,
            &SettingsWidget::chooseAvatarClicked);
    connect(profileUi->profileRemoveAvatarButton, &QPushButton::clicked, this,
            &SettingsWidget::removeAvatarClicked);
    connect(profileUi->useAvatarAsWindowIconSwitch, &QAbstractButton::clicked, this,
            &SettingsWidget::onUseAvatarAsWindowIconSwitchClicked);
}

// May be called again with the same client: the unique connections keep a signal from running its
// slot twice. They need member functions as slots, because Qt cannot compare lambdas. A null
// client still reaches the contact field, but nothing is connected.
void SettingsWidget::connectProfileToWebClient(WebClient* webClient)
{
    profileUi->presenceContactTextEdit->setWebClient(webClient);
    if (!webClient)
        return;
    connect(webClient, &WebClient::usersChanged, this, &SettingsWidget::onUsersChanged, Qt::UniqueConnection);
    connect(webClient, &WebClient::gotUserConfig, this, &SettingsWidget::loadUserSettings,
            Qt::UniqueConnection);
}

void SettingsWidget::loadUserSettings()
{
    loadPresenceSettings();
    populateEscalatedCallSettings();
    populateMyInfo();
}

// Reloads only when the signed-in user is among the changed ones, so a change that concerns
// colleagues alone costs no database read here. An empty own id matches nobody and ends the call
// too.
void SettingsWidget::onUsersChanged(const QList<KivoUser>& users, int changeReason)
{
    const QString myKivoId = KivoUserDao::myKivoId();
    if (myKivoId.isEmpty() || std::none_of(users.cbegin(), users.cend(),
                                           [&](const KivoUser& user) { return user.kivoId == myKivoId; }))
        return;
    // A presence change touches only the presence part. Any other reason refreshes the name, mail
    // and escalated call parts and leaves the presence controls alone.
    if (changeReason == presenceChangeReason) {
        loadPresenceSettings();
    } else {
        populateEscalatedCallSettings();
        populateMyInfo();
    }
}

void SettingsWidget::populateMyInfo()
{
    const KivoUser me = KivoUserDao::me(QSqlDatabase::database());
    profileUi->myDisplayNameLabel->setText(me.displayName());
    profileUi->myEmailLabel->setText(me.email);
    profileUi->myKivoIdLabel->setText(me.kivoId);
}

// Reads the controls into a value that can be compared with m_shownPresence. With no button
// checked it stays a default PresenceForm.
SettingsWidget::PresenceForm SettingsWidget::presenceForm() const
{
    PresenceForm form;
    if (profileUi->presenceOnlnieRadioButton->isChecked()) {
        form.status = KivoUser::Online;
    } else if (profileUi->presenceDndRadioButton->isChecked()) {
        form.status = KivoUser::DoNotDisturb;
    } else if (profileUi->presenceAwayRadioButton->isChecked()) {
        // Message and colleague count only for Away. Text left over in the hidden fields thus does
        // not make an Online form look edited. Trimming has the same aim: "Lunch " equals "Lunch".
        form.status = KivoUser::Away;
        form.message = profileUi->awayPresenceMessageLineEdit->text().trimmed();
        form.forwardingKivoId = profileUi->presenceContactTextEdit->firstKivoId();
    }
    return form;
}

// m_shownPresence is what the page held after the last load or send; a form that differs from it
// has unsent edits. Example: Online is stored and the user picks Away. The form now says Away
// against Online, so an incoming user change returns here and does not undo the choice.
void SettingsWidget::loadPresenceSettings()
{
    // Edits the page holds and has not sent (an Away chosen, its message or
    // colleague changed) stay until the page is left and sends them.
    if (presenceForm() != m_shownPresence)
        return;
    const QSqlDatabase db = QSqlDatabase::database();
    const KivoUser me = KivoUserDao::me(db);
    switch (me.presenceStatus) {
    case KivoUser::Online:
        profileUi->presenceOnlnieRadioButton->setChecked(true);
        break;
    case KivoUser::DoNotDisturb:
        profileUi->presenceDndRadioButton->setChecked(true);
        break;
    case KivoUser::Away: {
        profileUi->presenceAwayRadioButton->setChecked(true);
        profileUi->awayPresenceMessageLineEdit->setText(me.presenceMessage);
        ContactTextEdit* forwarding = profileUi->presenceContactTextEdit;
        // The field takes one contact, so the old one has to go before the stored one is added.
        forwarding->clear();
        // No id means no lookup, and an id the database does not know leaves contact.kivoId empty.
        // Either way the field stays empty.
        const KivoUser contact = me.forwardingKivoId.isEmpty()
                                     ? KivoUser()
                                     : KivoUserDao::selectOneBy(KivoUserDao::KivoId, me.forwardingKivoId, db);
        if (!contact.kivoId.isEmpty())
            forwarding->addContact(KivoContact(contact));
        break;
    }
    default:
        break;
    }
    // setChecked emits no clicked, so the handler that normally shows or hides the Away details
    // does not run and it is done here.
    profileUi->presenceAwayDetailsWidget->setVisible(profileUi->presenceAwayRadioButton->isChecked());
    // What the page shows now is the stored presence, as the form reads it (a
    // colleague no longer known shows, and counts, as none).
    m_shownPresence = presenceForm();
}

void SettingsWidget::onPresenceStatusRadioButtonToggled(bool)
{
    profileUi->presenceAwayDetailsWidget->setVisible(profileUi->presenceAwayRadioButton->isChecked());
    const PresenceForm form = presenceForm();
    // Away only opens its details here; sendEditedPresence sends it later.
    if (form.status == KivoUser::Online || form.status == KivoUser::DoNotDisturb) {
        if (!m_webClient)
            return;
        m_webClient->setPresenceStatus(KivoUser::PresenceStatus(form.status), QString(), QString(), true);
        // Recording the form as shown marks it as sent. Without this the next loadPresenceSettings
        // would take it for an unsent edit and skip the reload.
        m_shownPresence = form;
    }
}

// Sends an Away that differs from the one shown. Example: with "Lunch" shown, "Lunch " sends
// nothing because the form trims it, while "Meeting" is sent. Without a web client m_shownPresence
// keeps its old value, so the edit still counts as unsent at the next call.
void SettingsWidget::sendEditedPresence()
{
    const PresenceForm form = presenceForm();
    if (form.status != KivoUser::Away || form == m_shownPresence || !m_webClient)
        return;
    m_webClient->setPresenceStatus(KivoUser::Away, form.message, form.forwardingKivoId, true);
    // A second call without further edits finds the forms equal and sends nothing.
    m_shownPresence = form;
}

void SettingsWidget::onUseAvatarAsWindowIconSwitchClicked(bool checked)
{
    Settings* settings = Settings::instance();
    if (settings && !settings->setUseAvatarAsWindowIcon(checked))
        sayNotSaved(Settings::notSavedText(QStringLiteral("The avatar as window icon")), [this, settings] {
            profileUi->useAvatarAsWindowIconSwitch->setChecked(settings->useAvatarAsWindowIcon());
        });
}
