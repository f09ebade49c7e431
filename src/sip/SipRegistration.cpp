/*
 * Keeps one account registered: renew builds a REGISTER, sends it through the proxy route and
 * makes a belle-sip refresher from its transaction, which then does the refreshing and retrying.
 * Final answers come back through the refresher's listener into handleReport, which updates the
 * state, sets the delay for a later retry and passes a report on. A refresher lives until the next
 * renew, abandon or the destructor, while the Call-ID and the CSeq count outlive it, so the
 * registrar sees one continuing sequence. unregister works only on a refresher left by an earlier
 * renew.
 */
#include "sip/SipRegistration.h"

namespace {

const int kTimeoutRetryMs = 2000; // belle-sip's own delay after a time-out

} // namespace

SipRegistration::SipRegistration(belle_sip_provider_t* provider, belle_sip_uri_t* proxyRoute,
                                 const SipAccountConfig& config, const QByteArray& userAgent,
                                 const QByteArray& allow, Report report)
    : m_provider(provider), m_proxyRoute(proxyRoute), m_config(config), m_userAgent(userAgent),
      m_allow(allow), m_report(std::move(report)), m_retryDelayMs(config.firstRetryIntervalMs)
{
    // Our own reference keeps the route valid for later renewals, whatever the caller does with
    // its own; the destructor gives it back.
    belle_sip_object_ref(m_proxyRoute);
    // One Call-ID for every REGISTER of this account, as registrars expect.
    m_callId = belle_sip_header_call_id_get_call_id(belle_sip_provider_create_call_id(m_provider));
    m_info.hasAccount = true;
}

SipRegistration::~SipRegistration()
{
    // The refresher has to go with this object, because its listener holds a bare pointer to it.
    releaseRefresher();
    belle_sip_object_unref(m_proxyRoute);
}

// The listener is cleared before the reference is given up, so no late report can reach this
// object even if belle-sip holds the refresher a little longer. The answer m_pending stood for
// will not be reported any more, so the flag falls too.
void SipRegistration::releaseRefresher()
{
    if (!m_refresher)
        return;
    belle_sip_refresher_stop(m_refresher);
    belle_sip_refresher_set_listener(m_refresher, nullptr, nullptr);
    belle_sip_object_unref(m_refresher);
    m_refresher = nullptr;
    m_pending = false;
}

// Returns a request that nobody owns yet, or null when one of the two URIs does not parse. It only
// reads m_nextCseq; counting it on is left to renew.
belle_sip_request_t* SipRegistration::buildRegister() const
{
    belle_sip_uri_t* requestUri = belle_sip_uri_parse(m_config.registrarUri.constData());
    belle_sip_uri_t* accountUri = belle_sip_uri_parse(m_config.accountUri.constData());
    if (!requestUri || !accountUri)
        return nullptr;
    belle_sip_header_address_t* from = belle_sip_header_address_create(nullptr, accountUri);
    // To gets a clone, so that From and To do not share one URI object.
    belle_sip_header_address_t* to = belle_sip_header_address_create(
        nullptr, BELLE_SIP_URI(belle_sip_object_clone(BELLE_SIP_OBJECT(accountUri))));
    belle_sip_header_call_id_t* callId = belle_sip_header_call_id_new();
    belle_sip_header_call_id_set_call_id(callId, m_callId.constData());

    belle_sip_request_t* request = belle_sip_request_create(
        requestUri, "REGISTER", callId, belle_sip_header_cseq_create(m_nextCseq, "REGISTER"),
        belle_sip_header_from_create(from, BELLE_SIP_RANDOM_TAG), belle_sip_header_to_create(to, nullptr),
        belle_sip_header_via_new(), 70);
    belle_sip_message_t* message = BELLE_SIP_MESSAGE(request);
    belle_sip_message_add_header(
        message, BELLE_SIP_HEADER(belle_sip_header_expires_create(m_config.registrationExpirySeconds)));

    // The stack fills in address, port and transport from the connection and
    // corrects them from what the registrar saw (received/rport).
    belle_sip_header_contact_t* contact = belle_sip_header_contact_new();
    belle_sip_header_address_set_uri(
        BELLE_SIP_HEADER_ADDRESS(contact),
        belle_sip_uri_parse(QByteArray("sip:" + m_config.username + "@127.0.0.1").constData()));
    belle_sip_header_contact_set_automatic(contact, 1);
    // The parameter's value is a quoted string, so the quotes are part of what is set.
    if (!m_config.instanceId.isEmpty())
        belle_sip_parameters_set_parameter(BELLE_SIP_PARAMETERS(contact), "+sip.instance",
                                           QByteArray("\"" + m_config.instanceId + "\"").constData());
    belle_sip_message_add_header(message, BELLE_SIP_HEADER(contact));

    if (!m_userAgent.isEmpty())
        belle_sip_message_add_header(message, belle_sip_header_create("User-Agent", m_userAgent.constData()));
    if (!m_allow.isEmpty())
        belle_sip_message_add_header(message, belle_sip_header_create("Allow", m_allow.constData()));
    for (const auto& header : m_config.registrationHeaders)
        belle_sip_message_add_header(
            message, belle_sip_header_create(header.first.constData(), header.second.constData()));
    return request;
}

void SipRegistration::abandon()
{
    if (!m_refresher)
        return;
    // The refresher counted CSeq on; the next REGISTER goes above it.
    belle_sip_transaction_t* last = BELLE_SIP_TRANSACTION(belle_sip_refresher_get_transaction(m_refresher));
    belle_sip_header_cseq_t* cseq = belle_sip_message_get_header_by_type(
        BELLE_SIP_MESSAGE(belle_sip_transaction_get_request(last)), belle_sip_header_cseq_t);
    // A registrar does not accept a lower CSeq under the same Call-ID. If the first REGISTER had
    // 20, its repeat with credentials 21 and a refresh 22, the next renew sends 23.
    if (cseq)
        m_nextCseq = belle_sip_header_cseq_get_seq_number(cseq) + 1;
    // Released only now, because the transaction read above is the refresher's.
    releaseRefresher();
}

// A failure at any step leaves no refresher behind: nothing is retried by itself, and unregister
// refuses until a later renew succeeds.
bool SipRegistration::renew(QString* error)
{
    abandon();
    belle_sip_request_t* request = buildRegister();
    if (!request) {
        if (error)
            *error = QStringLiteral("Invalid account or registrar URI");
        return false;
    }
    // The number counts as used even if sending fails below: after a failed 20 the next attempt
    // carries 21.
    ++m_nextCseq;
    belle_sip_client_transaction_t* transaction =
        belle_sip_provider_create_client_transaction(m_provider, request);
    // The new transaction is unowned. This reference holds it through the send and until the
    // refresher is made from it; the failure path and the normal path each give it back.
    belle_sip_object_ref(transaction);
    if (belle_sip_client_transaction_send_request_to(transaction, m_proxyRoute) != 0) {
        belle_sip_object_unref(transaction);
        if (error)
            *error = QStringLiteral("Cannot send REGISTER");
        return false;
    }
    m_refresher = belle_sip_client_transaction_create_refresher(transaction);
    belle_sip_object_unref(transaction);
    if (!m_refresher) {
        if (error)
            *error = QStringLiteral("Cannot keep the registration");
        return false;
    }
    belle_sip_refresher_set_listener(m_refresher, &SipRegistration::onRefresherReport, this);
    // The delay carries over from the refresher before: after a failure a new renew still starts
    // with the later interval, and only a 2xx brings back the first one.
    belle_sip_refresher_set_retry_after(m_refresher, m_retryDelayMs);
    m_pending = true;
    m_unregistering = false;
    return true;
}

bool SipRegistration::unregister(QString* error)
{
    if (!m_refresher) {
        if (error)
            *error = QStringLiteral("Currently not registered");
        return false;
    }
    // Set before sending, so that a report made during the call already counts as the
    // un-REGISTER's; taken back when nothing was sent.
    m_unregistering = true;
    // An expiry of 0 asks the registrar to remove the binding. The refresher object is kept, since
    // its listener has to deliver the answer.
    if (belle_sip_refresher_refresh(m_refresher, 0) != 0) {
        m_unregistering = false;
        if (error)
            *error = QStringLiteral("Cannot send un-REGISTER");
        return false;
    }
    m_pending = true;
    return true;
}

// Needs m_refresher. The Contact's own expires goes before the Expires header, and the requested
// expiry is the last resort: a Contact with 300 beside an Expires of 3600 gives 300. A result of 0
// means that no binding is held.
int SipRegistration::grantedExpires() const
{
    belle_sip_transaction_t* transaction =
        BELLE_SIP_TRANSACTION(belle_sip_refresher_get_transaction(m_refresher));
    belle_sip_response_t* response = belle_sip_transaction_get_response(transaction);
    if (!response)
        return 0;
    belle_sip_message_t* message = BELLE_SIP_MESSAGE(response);
    // A registrar lists the bindings it keeps; none means none was kept.
    belle_sip_header_contact_t* contact = belle_sip_refresher_get_contact(m_refresher);
    if (!contact)
        contact = belle_sip_message_get_header_by_type(message, belle_sip_header_contact_t);
    if (!contact)
        return 0;
    // A negative value means that the Contact has no expires parameter.
    const int contactExpires = belle_sip_header_contact_get_expires(contact);
    if (contactExpires >= 0)
        return contactExpires;
    belle_sip_header_expires_t* expires =
        belle_sip_message_get_header_by_type(message, belle_sip_header_expires_t);
    return expires ? belle_sip_header_expires_get_expires(expires) : m_config.registrationExpirySeconds;
}

// belle-sip takes a plain C callback, so the object travels as the data pointer given with the
// listener. A null reason becomes an empty array.
void SipRegistration::onRefresherReport(belle_sip_refresher_t* /*refresher*/, void* data,
                                        unsigned int statusCode, const char* reason, int willRetry)
{
    static_cast<SipRegistration*>(data)->handleReport(static_cast<int>(statusCode), QByteArray(reason),
                                                      willRetry != 0);
}

// The report function is called last, when m_pending, m_info and the retry delay are up to date,
// so a receiver that asks for them sees the new state.
void SipRegistration::handleReport(int statusCode, const QByteArray& reason, bool willRetry)
{
    if (statusCode < 200)
        return; // belle-sip's "about to expire" notice of manual mode
    m_pending = false;
    SipRegistrationReport report;
    report.statusCode = statusCode;
    report.reason = reason;
    report.unregistration = m_unregistering;
    if (statusCode < 300) {
        // The answer to an un-REGISTER may still list bindings of other devices, so its Contacts
        // are not looked at.
        const int expires = m_unregistering ? 0 : grantedExpires();
        report.registered = expires > 0;
        report.expiresSeconds = report.registered ? expires : -1;
        m_failuresInRow = 0;
        m_retryDelayMs = m_config.firstRetryIntervalMs;
    } else {
        report.willRetry = willRetry && !m_unregistering;
        if (report.willRetry) {
            // The refresher scheduled its retry before telling us, with the
            // delay set after the previous report; only its two fixed cases
            // differ: at once after the first transport error, 2 s after a
            // time-out.
            if (statusCode == 408)
                report.retryDelayMs = kTimeoutRetryMs;
            else if (statusCode == 503 && reason == "io error" && m_failuresInRow == 0)
                report.retryDelayMs = 0;
            else
                report.retryDelayMs = m_retryDelayMs;
        }
        // Counted after the choice above, which needs the failures before this one. With a first
        // interval of 1000 and a later one of 5000, two 500 answers after a success report 1000
        // and then 5000.
        ++m_failuresInRow;
        m_retryDelayMs = m_config.retryIntervalMs;
    }
    if (m_refresher)
        belle_sip_refresher_set_retry_after(m_refresher, m_retryDelayMs);
    m_info.statusCode = statusCode;
    m_info.reason = reason;
    m_info.expiresSeconds = report.expiresSeconds;
    if (m_report)
        m_report(report);
}
