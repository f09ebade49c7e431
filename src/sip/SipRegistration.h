#pragma once

#include "sip/SipAccountConfig.h"
#include "sip/SipRegistrationInfo.h"
#include "sip/SipRegistrationReport.h"

#include <belle-sip/belle-sip.h>

#include <QString>

#include <functional>

// The REGISTER of a stack's account and the belle-sip refresher that keeps
// it: refreshes at 90 % of the granted expiry, answers 401 and 407 with the
// account's credentials, and retries after failures on our schedule (the
// first interval after a success, the other one after that). Worker thread
// only.
class SipRegistration
{
public:
    using Report = std::function<void(const SipRegistrationReport&)>;

    SipRegistration(belle_sip_provider_t* provider, belle_sip_uri_t* proxyRoute,
                    const SipAccountConfig& config, const QByteArray& userAgent, const QByteArray& allow,
                    Report report);
    ~SipRegistration();

    SipRegistration(const SipRegistration&) = delete;
    SipRegistration& operator=(const SipRegistration&) = delete;

    // A new REGISTER now; an earlier refresher (and a REGISTER of it still
    // unanswered) is dropped, so an explicit registration is never refused
    // as busy.
    bool renew(QString* error);
    // The refresher goes, with a REGISTER of it still unanswered and the
    // retry it would schedule after a transport error: nothing of it is
    // sent again. The next renew counts CSeq on.
    void abandon();
    // An un-REGISTER of the current registration; the refresher stops.
    bool unregister(QString* error);
    // A REGISTER or un-REGISTER awaits its answer.
    bool isPending() const { return m_pending; }
    // An un-REGISTER was sent since the last renew.
    bool isUnregistering() const { return m_unregistering; }
    SipRegistrationInfo info() const { return m_info; }

private:
    static void onRefresherReport(belle_sip_refresher_t* refresher, void* data, unsigned int statusCode,
                                  const char* reason, int willRetry);
    void handleReport(int statusCode, const QByteArray& reason, bool willRetry);
    belle_sip_request_t* buildRegister() const;
    int grantedExpires() const;
    void releaseRefresher();

    belle_sip_provider_t* m_provider;
    belle_sip_uri_t* m_proxyRoute;
    SipAccountConfig m_config;
    QByteArray m_userAgent;
    QByteArray m_allow;
    Report m_report;

    QByteArray m_callId;
    unsigned int m_nextCseq = 20;
    belle_sip_refresher_t* m_refresher = nullptr;
    bool m_pending = false;
    bool m_unregistering = false;
    int m_retryDelayMs;
    int m_failuresInRow = 0;
    SipRegistrationInfo m_info;
};
