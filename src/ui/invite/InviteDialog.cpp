/*
 * Invites a person by email or mobile number in two server steps. accept() checks the local
 * database and asks the server who the person is; onGotContactInfo() turns the answer into a
 * createInvitation() request, whose outcome arrives in onInvitationCreated() or
 * onInvitationCreationFailed(). m_requestNumber carries the state: NoRequest when idle, LookingUp
 * during the first step, then the number of the creation request. Replies that do not fit the
 * state are ignored. Each message runs an event loop, so the code after it first checks that the
 * dialog still exists.
 */
#include "ui/invite/InviteDialog.h"

#include "ui_InviteDialog.h"

#include "dao/InvitationDao.h"
#include "dao/KivoUserDao.h"
#include "qslog/QsLog.h"
#include "ui/invite/DialogSheets.h"
#include "ui/UiResources.h"
#include "webclient/WebClient.h"
#include "widget/PopupSheet.h"

#include <QMovie>
#include <QSqlDatabase>

namespace {

const char busyAnimation[] = ":/gfx/utils/ajax-loader.gif";
// What the stored invitee's row says it came from.
const char createInvitationPath[] = "/services/create_invitation";
// The server knows no such person: invited as typed.
constexpr int UnknownContact = 103;
// Treated like UnknownContact: the person is invited.
constexpr int NotAContact = 104;

// Qt's default connection, which must have been opened before the dialog is used.
QSqlDatabase mainDatabase()
{
    return QSqlDatabase::database();
}

} // namespace

InviteDialog::InviteDialog(WebClient* webClient, core::connect::RiruDodevar* riruDodevar, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::InviteDialog>()), m_webClient(webClient)
{
    // The engine is part of the opener's contract; invitations go through
    // the web client alone.
    Q_UNUSED(riruDodevar)
    UiResources::ensureRegistered();
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // A child of the dialog, which deletes it; the label does not take ownership of its movie.
    m_movie = new QMovie(QLatin1String(busyAnimation), QByteArray(), this);
    ui->progressIndicatorLabel->setText(QString());
    ui->progressIndicatorLabel->setMovie(m_movie);
    m_movie->start();
    ui->stackedWidget->setCurrentWidget(ui->fieldsPage);
    // OK reaches the accept() below, which starts the work and leaves the dialog open.
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &InviteDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &InviteDialog::reject);
    // Queued: the lookup's signal may come from the database thread, and a
    // reply's sheet runs a loop of its own, which must not run inside the
    // web client's handling of the reply.
    if (webClient) {
        // Queued arguments are copied into an event, so their types, KivoUser among them, must be
        // known to Qt's metatype system.
        connect(webClient, &WebClient::gotContactInfo, this, &InviteDialog::onGotContactInfo, Qt::QueuedConnection);
        connect(webClient, &WebClient::invitationCreated, this, &InviteDialog::onInvitationCreated,
                Qt::QueuedConnection);
        connect(webClient, &WebClient::invitationCreationFailed, this, &InviteDialog::onInvitationCreationFailed,
                Qt::QueuedConnection);
    }
}

// Defined where Ui::InviteDialog is complete, as its unique_ptr requires.
InviteDialog::~InviteDialog() = default;

// Starts the invitation instead of closing the dialog; only a created invitation closes it as
// accepted. OK is disabled first, so a second click cannot start another request, and is enabled
// again after a refusal.
void InviteDialog::accept()
{
    const QString email = ui->emailLineEdit->text().trimmed();
    const QString mobile = ui->mobileLineEdit->text().trimmed();
    setOkEnabled(false);
    QString title;
    const QString refusal = localRefusal(email, mobile, &title);
    if (!refusal.isEmpty()) {
        // False means the dialog was destroyed during the warning, so no member may be touched.
        if (warn(title, refusal))
            setOkEnabled(true);
        return;
    }
    if (!m_webClient) {
        if (warn(QStringLiteral("Error"), QStringLiteral("You are not signed in")))
            setOkEnabled(true);
        return;
    }
    QLOG_SUPPO() << "Invitation: looking the person up";
    ui->stackedWidget->setCurrentWidget(ui->progressPage);
    // For now just the typed values, against which isOwnLookup() compares the reply.
    // createInvitation() replaces them with the person actually invited.
    m_invitee = KivoUser();
    m_invitee.email = email;
    m_invitee.mobile = mobile;
    // Set before the request goes out, so that its reply is recognised.
    m_requestNumber = LookingUp;
    WebClient::GetContactInfoRequest request;
    request.email = email;
    request.mobile = mobile;
    request.reason = QStringLiteral("creating invitation");
    // The empty callback is enough, since the answer is taken from the gotContactInfo signal.
    m_webClient->getContactInfo(request, WebClient::Callback(), nullptr);
}

// Returns the reason not to ask the server, with its title in *title, or an empty string when the
// invitation may go on. `title` must not be null.
QString InviteDialog::localRefusal(const QString& email, const QString& mobile, QString* title) const
{
    if (email.isEmpty() && mobile.isEmpty()) {
        *title = QStringLiteral("Missing values");
        return QStringLiteral("You need to enter at least an email or a mobile number");
    }
    const QSqlDatabase db = mainDatabase();
    *title = QStringLiteral("Already a contact");
    // A user found by the e-mail decides alone, whatever their status: the
    // mobile number is then not looked at.
    const KivoUser byEmail =
        email.isEmpty() ? KivoUser() : KivoUserDao::selectOneByEmailNotDeleted(email, db);
    // A user found by email who is not active passes this check, but an existing invitation can
    // still refuse them below.
    if (!byEmail.kivoId.isEmpty()) {
        if (byEmail.accountStatus == KivoUser::Active)
            return QStringLiteral("User with this email is already in your contact list");
    } else if (!mobile.isEmpty()) {
        const KivoUser byMobile = KivoUserDao::selectOneBy(KivoUserDao::Mobile, mobile, db);
        if (!byMobile.kivoId.isEmpty() && byMobile.accountStatus == KivoUser::Active)
            return QStringLiteral("User with this mobile is already in your contact list");
    }
    // Any invitation, sent or received, in any state.
    Invitation invitation;
    if (!email.isEmpty())
        invitation = InvitationDao::selectOneBy(InvitationDao::Email, email, db);
    // The mobile number is tried only when the email found no invitation, so either one is enough
    // to refuse.
    if (invitation.uuid.isEmpty() && !mobile.isEmpty())
        invitation = InvitationDao::selectOneBy(InvitationDao::Mobile, mobile, db);
    if (!invitation.uuid.isEmpty()) {
        *title = QStringLiteral("Invitation exists");
        return QStringLiteral("An invitation for this user has been sent already");
    }
    // Undoes the title set ahead of the checks.
    title->clear();
    return QString();
}

// The signal carries no request number, so a reply is recognised by its address or number; one
// match is enough. The mobile number must match character for character.
bool InviteDialog::isOwnLookup(const QString& email, const QString& mobile) const
{
    // The server spells an address as it stored it; an empty value names
    // nobody, so two empty mobile numbers do not make a match.
    return (!email.isEmpty() && email.compare(m_invitee.email, Qt::CaseInsensitive) == 0) ||
           (!mobile.isEmpty() && mobile == m_invitee.mobile);
}

void InviteDialog::onGotContactInfo(const QString& kivoId, const QString& email, const QString& mobile,
                                    const KivoUser& user, int error)
{
    // Drops replies to lookups made elsewhere and those that come after the dialog has moved on or
    // closed.
    if (m_requestNumber != LookingUp || !isOwnLookup(email, mobile))
        return;
    if (error == 0) {
        // The web client stored the person before it told of them.
        KivoUser known = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, mainDatabase());
        // Falls back on the user in the signal when the database has no such row.
        if (known.kivoId.isEmpty())
            known = user;
        createInvitation(known);
        return;
    }
    if (error == UnknownContact || error == NotAContact) {
        // Names the server sent win over typed ones; the email and mobile number are those the
        // user typed, not the reply's spelling. kivoId stays empty, so this person is not stored
        // as a user later.
        KivoUser invitee;
        invitee.firstName =
            !user.firstName.isEmpty() ? user.firstName : ui->firstNameLineEdit->text().trimmed();
        invitee.lastName = !user.lastName.isEmpty() ? user.lastName : ui->lastNameLineEdit->text().trimmed();
        invitee.email = m_invitee.email;
        invitee.mobile = m_invitee.mobile;
        createInvitation(invitee);
        return;
    }
    QLOG_ERROR() << "Invitation: the lookup failed with" << error;
    // Back to idle before the warning, whose event loop may deliver further replies.
    m_requestNumber = NoRequest;
    if (warn(QStringLiteral("Error"), QStringLiteral("Cannot get contact's details, error: %1").arg(error)))
        onProgressFinished();
}

void InviteDialog::createInvitation(const KivoUser& invitee)
{
    // Kept for onInvitationCreated(), which may have to store this person.
    m_invitee = invitee;
    // The number that both outcome slots compare with. They ignore values up to LookingUp, so a
    // real request number has to lie above it.
    m_requestNumber = m_webClient ? m_webClient->createInvitation(invitee) : NoRequest;
    QLOG_SUPPO() << "Invitation: creating, request" << m_requestNumber;
}

void InviteDialog::onInvitationCreated(int requestNumber, const KivoUser& user, const QString& connectionState,
                                       const QString& invitationUrl)
{
    Q_UNUSED(user)
    Q_UNUSED(connectionState)
    Q_UNUSED(invitationUrl)
    if (m_requestNumber <= LookingUp || requestNumber != m_requestNumber)
        return;
    // Reset before the sheet below opens, so a repeated signal during its event loop is ignored.
    m_requestNumber = NoRequest;
    const QSqlDatabase db = mainDatabase();
    // Only a person with a kivoId and no row yet is stored. A failed insert is just logged,
    // because the invitation already exists on the server.
    if (!m_invitee.kivoId.isEmpty() &&
        KivoUserDao::selectOneBy(KivoUserDao::KivoId, m_invitee.kivoId, db).kivoId.isEmpty()) {
        m_invitee.lastUpdateReason = QLatin1String(createInvitationPath);
        if (!KivoUserDao::insert(m_invitee, db))
            QLOG_ERROR() << "Invitation: the invitee could not be stored";
    }
    // The dialog may be deleted while the sheet is open; `self` tells.
    const QPointer<InviteDialog> self(this);
    PopupSheet::execInformation(sheetParent(), QStringLiteral("Success"), QStringLiteral("The invitation was sent"),
                                QStringLiteral("invitation sent"));
    if (!self)
        return;
    onProgressFinished();
    // The base class version on purpose: this class's accept() would start another invitation.
    QDialog::accept();
}

void InviteDialog::onInvitationCreationFailed(int requestNumber, const QString& email, const QString& errorText)
{
    Q_UNUSED(email)
    if (m_requestNumber <= LookingUp || requestNumber != m_requestNumber)
        return;
    // Idle again before the warning, so that a repeated signal finds no request to match.
    m_requestNumber = NoRequest;
    // Nothing was created: the form stays for another try.
    if (warn(QStringLiteral("Server error"),
             QStringLiteral("Cannot create invitation: ") + errorText))
        onProgressFinished();
}

// Returns to the fields with the typed values intact and OK enabled.
void InviteDialog::onProgressFinished()
{
    setOkEnabled(true);
    ui->stackedWidget->setCurrentWidget(ui->fieldsPage);
}

// QDialog's accept() and reject() both end here, so a reply that arrives after closing finds no
// request and is ignored.
void InviteDialog::done(int result)
{
    m_requestNumber = NoRequest;
    QDialog::done(result);
}

// False when the dialog was destroyed meanwhile. Only the title goes into the log description; the
// text may quote a server error.
bool InviteDialog::warn(const QString& title, const QString& text)
{
    return DialogSheets::warn(this, sheetParent(), title, text, QStringLiteral("invitation: ") + title);
}

QWidget* InviteDialog::sheetParent() const
{
    return DialogSheets::parentFor(this, m_sheetParent);
}

void InviteDialog::setOkEnabled(bool enabled)
{
    DialogSheets::setOkEnabled(this, enabled);
}
