/*
 * Takes one recipient field, works out whether it holds an e-mail address or a mobile number, and
 * sends the text along one of two routes. accept() checks the form, looks the recipient up in the
 * local database and picks the route. The member route finishes within the same call, while the
 * other one waits for a callback with OK disabled. Failures leave the form as it is for another
 * try, except where the server already has the text.
 */
#include "ui/invite/SendToNonKivoContactDialog.h"

#include "ui_SendToNonKivoContactDialog.h"

#include "core/connect/RiruDodevar.h"
#include "core/connect/WebNonMemberMessageSender.h"
#include "dao/KivoUserDao.h"
#include "duvoz/duvoz/web/KxKivoWebError.h"
#include "qslog/QsLog.h"
#include "ui/invite/DialogSheets.h"
#include "ui/LoginViewModel.h"
#include "webclient/WebClient.h"

#include <QSqlDatabase>

using core::connect::RiruDodevar;
using core::connect::WebNonMemberMessageSender;

SendToNonKivoContactDialog::SendToNonKivoContactDialog(WebClient* webClient, RiruDodevar* riruDodevar,
                                                       QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::SendToNonKivoContactDialog>()), m_webClient(webClient),
      m_engine(riruDodevar)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->messagePlainTextEdit->setPlaceholderText(QStringLiteral("Message Text"));
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &SendToNonKivoContactDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &SendToNonKivoContactDialog::reject);
}

SendToNonKivoContactDialog::~SendToNonKivoContactDialog() = default;

// The checks run from the form outward: recipient, text, then engine and web client, so a mistake
// in the form is reported before a missing sign-in. An empty subject is allowed. The later steps
// use m_engine without testing it again and rely on the check made here.
void SendToNonKivoContactDialog::accept()
{
    const QString recipient = ui->emailOrMobileLineEdit->text().trimmed();
    const QString subject = ui->subjectLineEdit->text().trimmed();
    const QString text = ui->messagePlainTextEdit->toPlainText().trimmed();
    // Both are cleared first, because a retry may switch from an address to a number and the
    // lookup below prefers m_email whenever it is set.
    m_email.clear();
    m_mobile.clear();
    if (LoginViewModel::isValidEmail(recipient))
        m_email = recipient;
    else if (LoginViewModel::isValidPhone(recipient))
        m_mobile = recipient;
    if (m_email.isEmpty() && m_mobile.isEmpty()) {
        warn(QStringLiteral("Missing values"), QStringLiteral("You need to enter a valid email or mobile number"));
        return;
    }
    if (text.isEmpty()) {
        warn(QStringLiteral("Missing values"), QStringLiteral("You need to enter a message text"));
        return;
    }
    // Both are QPointers and turn null when their objects are destroyed, which can happen while
    // the dialog is open.
    if (!m_engine || !m_webClient) {
        warn(QStringLiteral("Error"), QStringLiteral("Cannot send message:\nyou are not signed in"));
        return;
    }
    // A member is found by the number they gave as their mobile.
    const QSqlDatabase db = QSqlDatabase::database();
    const KivoUser member = !m_email.isEmpty() ? KivoUserDao::selectOneByEmailNotDeleted(m_email, db)
                                               : KivoUserDao::selectOneBy(KivoUserDao::Mobile, m_mobile, db);
    // An empty kivoId means the lookup found nobody. An inactive member is found but still takes
    // the non-member route.
    if (!member.kivoId.isEmpty() && member.accountStatus != KivoUser::Inactive)
        sendToMember(member.kivoId, subject, text);
    else
        sendToNonMember(subject, text);
}

// sendMessage answers at once: a null message means failure, with the reason in error. Only a
// message that was made closes the dialog.
void SendToNonKivoContactDialog::sendToMember(const QString& kivoId, const QString& subject, const QString& text)
{
    QLOG_SUPPO() << "Secure text: to member" << kivoId << "as a chat message";
    core::connect::SendMessageParams params;
    params.to = kivoId;
    params.text = text;
    params.subject = subject;
    QString error;
    const std::shared_ptr<core::connect::ChatMessage> message = m_engine->sendMessage(params, &error);
    if (!message) {
        // Nothing was stored: the text is still in the form for another try.
        warn(QStringLiteral("Error"), QStringLiteral("Cannot send message:\n") + error);
        return;
    }
    // Emitted before the dialog closes, so directly connected slots run while it is still open.
    emit messageSent(message->id);
    QDialog::accept();
}

void SendToNonKivoContactDialog::sendToNonMember(const QString& subject, const QString& text)
{
    QLOG_SUPPO() << "Secure text: to a person without an account";
    core::connect::NonMemberMessageSender::Request request;
    request.email = m_email;
    request.mobile = m_mobile;
    request.subject = subject;
    request.body = text;
    if (!m_sender)
        m_sender = std::make_unique<WebNonMemberMessageSender>(m_webClient.data());
    // Disabled before sendNew, so that a callback arriving at once would still find its
    // setOkEnabled(true) coming last.
    setOkEnabled(false);
    // The callback can run after the dialog is destroyed; the guarded pointer is null by then and
    // the result is dropped.
    const QPointer<SendToNonKivoContactDialog> self(this);
    m_sender->sendNew(request, m_engine->messageCreator(), [self](const kx::web::KivoWebError& error) {
        if (self)
            self->onNonMemberSendFinished(error);
    });
}

// Success closes the dialog, an application error closes it after a warning, and other errors
// return to the form with OK enabled.
void SendToNonKivoContactDialog::onNonMemberSendFinished(const kx::web::KivoWebError& error)
{
    setOkEnabled(true);
    if (error.isSuccess()) {
        QDialog::accept();
        return;
    }
    const QString reason = QString::fromStdString(error.toString());
    // An error of the application comes only after the server took the
    // text (the person gets it): another OK would send it twice.
    if (error.status() == kx::web::KivoWebError::ApplicationErrorStatus) {
        // warn() is modal and returns false if the dialog was destroyed while the sheet was open;
        // calling accept() then would touch a deleted object.
        if (warn(QStringLiteral("Error"),
                 QStringLiteral("The message was sent, but it could not be kept here:\n") + reason))
            QDialog::accept();
        return;
    }
    warn(QStringLiteral("Error"), QStringLiteral("Cannot send message:\n") + reason);
}

bool SendToNonKivoContactDialog::warn(const QString& title, const QString& text)
{
    return DialogSheets::warn(this, sheetParent(), title, text, QStringLiteral("secure text: ") + title);
}

QWidget* SendToNonKivoContactDialog::sheetParent() const
{
    return DialogSheets::parentFor(this, m_sheetParent);
}

void SendToNonKivoContactDialog::setOkEnabled(bool enabled)
{
    DialogSheets::setOkEnabled(this, enabled);
}
