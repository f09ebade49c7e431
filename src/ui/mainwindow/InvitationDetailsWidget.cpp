/*
 * Fills a form from one invitation and runs at most one action on it at a time. setInvitation()
 * picks the buttons by direction and status; their slots pass an action word to runAction(), which
 * keeps it in m_pendingAction and sends it with the invitation's uuid.
 * onInvitationActionFinished() takes only the answer that matches both. A picture that arrives
 * later comes in through onAvatarAvailable().
 */
#include "ui/mainwindow/InvitationDetailsWidget.h"

#include "ui_InvitationDetailsWidget.h"

#include "gui/connect/models/AvatarProvider.h"
#include "webclient/WebClient.h"

#include <QLabel>
#include <QSqlDatabase>

InvitationDetailsWidget::InvitationDetailsWidget(WebClient* webClient, QWidget* parent)
    : QFrame(parent), m_ui(std::make_unique<Ui::InvitationDetailsWidget>()), m_webClient(webClient)
{
    m_ui->setupUi(this);
    // Until setInvitation() runs there is nothing to act on, so the action buttons start hidden.
    resetUi();
    connect(m_ui->acceptButton, &QPushButton::clicked, this, &InvitationDetailsWidget::onAcceptClicked);
    connect(m_ui->rejectButton, &QPushButton::clicked, this, &InvitationDetailsWidget::onRejectClicked);
    connect(m_ui->remindButton, &QPushButton::clicked, this, &InvitationDetailsWidget::onRemindClicked);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &InvitationDetailsWidget::onCancelClicked);
    connect(m_ui->clearButton, &QPushButton::clicked, this, &InvitationDetailsWidget::onClearClicked);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &InvitationDetailsWidget::closed);
    if (webClient) {
        connect(webClient, &WebClient::invitationActionFinished, this,
                &InvitationDetailsWidget::onInvitationActionFinished);
    }
    if (AvatarProvider* avatars = AvatarProvider::instance())
        connect(avatars, &AvatarProvider::avatarAvailable, this, &InvitationDetailsWidget::onAvatarAvailable);
}

InvitationDetailsWidget::~InvitationDetailsWidget() = default;

void InvitationDetailsWidget::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

QString InvitationDetailsWidget::ageSuffix(const QDateTime& invitedAt, const QDateTime& now)
{
    // daysTo() counts calendar days, not spans of 24 hours: 23:50 yesterday seen at 00:10 today is
    // already 1 day. An invalid time gives 0 and so no suffix.
    const qint64 days = invitedAt.daysTo(now);
    if (days <= 0)
        return QString();
    return days == 1 ? tr(" (1 day ago)") : tr(" (%1 days ago)").arg(days);
}

void InvitationDetailsWidget::resetUi()
{
    for (QLabel* label : {m_ui->nameLabel, m_ui->professionLabel, m_ui->organizationLabel, m_ui->emailLabel,
                          m_ui->phoneLabel, m_ui->invitatedOnLabel, m_ui->errorLabel})
        label->setText(QString());
    for (QPushButton* button :
         {m_ui->acceptButton, m_ui->rejectButton, m_ui->remindButton, m_ui->cancelButton, m_ui->clearButton})
        button->hide();
}

void InvitationDetailsWidget::setInvitation(const Invitation& invitation)
{
    resetUi();
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    const QString date =
        invitation.invitedAt.toString(QStringLiteral("MM-dd-yyyy")) + ageSuffix(invitation.invitedAt, now);
    if (invitation.isReceived()) {
        m_ui->titleLabel->setText(tr("Received Invitation"));
        m_ui->invitatedOnLabel->setText(tr("Received on ") + date);
        const bool pending = invitation.status == Invitation::ReceivedPending;
        m_ui->acceptButton->setVisible(pending);
        m_ui->rejectButton->setVisible(pending);
        m_ui->clearButton->setVisible(!pending);
    } else {
        m_ui->titleLabel->setText(tr("Sent Invitation"));
        m_ui->invitatedOnLabel->setText(tr("Sent on ") + date);
        const bool pending = invitation.status == Invitation::SentPending;
        m_ui->remindButton->setVisible(pending);
        m_ui->cancelButton->setVisible(pending);
        m_ui->clearButton->setVisible(!pending);
    }
    // Stored before showAvatar(), which reads the contact from m_invitation and not from the
    // argument.
    m_invitation = invitation;
    showAvatar();

    const QString name = invitation.contact.displayName();
    // A display name that fell back to the e-mail address is no name.
    if (!name.contains(QLatin1Char('@')))
        m_ui->nameLabel->setText(name);
    m_ui->professionLabel->setText(invitation.contact.profession);
    if (!invitation.contact.email.isEmpty())
        m_ui->emailLabel->setText(tr("E-mail: ") + invitation.contact.email);
    if (!invitation.contact.mobile.isEmpty())
        m_ui->phoneLabel->setText(tr("Phone: ") + invitation.contact.mobile);

    // Runs after all the texts are set, so a row without a value takes no space; the empty error
    // label goes the same way.
    for (QLabel* label : findChildren<QLabel*>())
        label->setVisible(!label->text().trimmed().isEmpty());
    // This label carries a picture and no text, so the loop above has just hidden it.
    m_ui->avatarLabel->show();
    updateGeometry();
}

void InvitationDetailsWidget::showAvatar()
{
    // Without an avatar provider the form's default picture stays.
    if (AvatarProvider* provider = AvatarProvider::instance()) {
        const KivoUser& contact = m_invitation.contact;
        m_ui->avatarLabel->setPixmap(AvatarProvider::avatarCircular(
            provider->avatar(contact.kivoId, contact.avatarUrl, QSqlDatabase()), false, AvatarProvider::avatarSize()));
    }
}

void InvitationDetailsWidget::onAvatarAvailable(const QString& kivoId)
{
    // The signal tells of any contact's picture. The empty check keeps a contact without an id
    // from matching an empty id.
    if (!kivoId.isEmpty() && kivoId == m_invitation.contact.kivoId)
        showAvatar();
}

void InvitationDetailsWidget::onAcceptClicked()
{
    runAction(QStringLiteral("accept"));
}

void InvitationDetailsWidget::onRejectClicked()
{
    // The word sent for Reject is "deny", and the answer must carry the same word to be matched.
    runAction(QStringLiteral("deny"));
}

void InvitationDetailsWidget::onRemindClicked()
{
    runAction(QStringLiteral("remind"));
}

void InvitationDetailsWidget::onCancelClicked()
{
    runAction(QStringLiteral("cancel"));
}

void InvitationDetailsWidget::onClearClicked()
{
    runAction(QStringLiteral("clear"));
}

void InvitationDetailsWidget::setActionsEnabled(bool enabled)
{
    for (QPushButton* button :
         {m_ui->acceptButton, m_ui->rejectButton, m_ui->remindButton, m_ui->cancelButton, m_ui->clearButton})
        button->setEnabled(enabled);
}

void InvitationDetailsWidget::runAction(const QString& action)
{
    // Refuses a second action while one waits, and any action before an invitation with a uuid is
    // set.
    if (!m_pendingAction.isEmpty() || m_invitation.uuid.isEmpty())
        return;
    m_ui->errorLabel->clear();
    m_ui->errorLabel->hide();
    // The guarded pointer is also null once the client has been deleted. Nothing is marked as
    // pending here, so the buttons stay usable for another try.
    if (!m_webClient) {
        m_ui->errorLabel->setText(tr("Not connected: the invitation was not changed."));
        m_ui->errorLabel->show();
        return;
    }
    // Recorded before the request goes out, so the pane is ready for the answer however soon it
    // comes.
    m_pendingAction = action;
    setActionsEnabled(false);
    m_webClient->invitationAction(m_invitation.uuid, action);
}

void InvitationDetailsWidget::onInvitationActionFinished(const QString& uuid, const QString& action,
                                                         const QString& errorText)
{
    // The client's signal is not addressed to one pane: a pane waiting for "remind" must ignore an
    // answer to "cancel", or one for another uuid.
    if (m_pendingAction.isEmpty() || uuid != m_invitation.uuid || action != m_pendingAction)
        return;
    // Cleared before either outcome is handled: after a refusal the user can try again at once.
    m_pendingAction.clear();
    setActionsEnabled(true);
    if (errorText.isEmpty()) {
        emit closed();
        return;
    }
    m_ui->errorLabel->setText(tr("The invitation was not changed: %1").arg(errorText));
    m_ui->errorLabel->show();
    updateGeometry();
}
