#include "duvoz/duvoz/controller/KxLoginTask.h"

#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/web/KxGetKeyPairWebService.h"
#include "duvoz/duvoz/web/KxGetUserConfigWebService.h"

namespace kx {

using web::KivoWebError;
using web::LoginWebService;

class LoginTask::Private : public std::enable_shared_from_this<Private>
{
public:
    explicit Private(web::WebClient* webClient)
        : loginService(webClient), keyPairService(webClient), userConfigService(webClient)
    {}

    // Refuses the replies of every login but the one numbered `login`, and
    // all of them once the task is gone.
    web::WebClient::IsCancelled olderThan(unsigned login)
    {
        return [weak = weak_from_this(), login] {
            const std::shared_ptr<Private> self = weak.lock();
            return !self || self->generation != login;
        };
    }

    // The one report of the current login: the callback is dropped first,
    // so a caller may start the next login from inside it.
    void report(const KivoWebError& error, Result result)
    {
        Callback callback = std::move(this->callback);
        this->callback = nullptr;
        if (callback)
            callback(error, result);
    }

    void onLoginReply(const KivoWebError& error, const LoginWebService::Response& reply);
    void onKeyPairReply(const KivoWebError& error);
    void onUserConfigReply(const KivoWebError& error);

    // The task while `login` is still its current login; null otherwise.
    // Checked again when a reply is handed over: a listener told of the
    // login's device status may have started another login meanwhile.
    static std::shared_ptr<Private> current(const std::weak_ptr<Private>& weak, unsigned login)
    {
        std::shared_ptr<Private> self = weak.lock();
        return self && self->generation == login ? self : nullptr;
    }

    unsigned generation = 0;
    bool keyPairPending = true;
    bool userConfigPending = true;
    Callback callback;
    LoginWebService::Response response;

    LoginWebService loginService;
    web::GetKeyPairWebService keyPairService;
    web::GetUserConfigWebService userConfigService;
};

void LoginTask::Private::onLoginReply(const KivoWebError& error, const LoginWebService::Response& reply)
{
    if (error.jsonError() != 0) {
        const Result result = error.jsonError() == LoginWebService::InvalidCredentialsError
                                  ? InvalidCredentials
                              : error.jsonError() == LoginWebService::UpdateRequiredError ? UpdateRequired
                                                                                          : Error;
        report(error, result);
        return;
    }
    if (!error.isSuccess()) {
        report(error, Error);
        return;
    }
    response = reply;
    if (response.deviceStatus.shouldWipe()) {
        report(error, DeviceWipe);
        return;
    }
    if (response.deviceStatus.shouldLock()) {
        report(error, DeviceLock);
        return;
    }

    if (!response.appFeatures.save())
        KXLOG_ERROR("Cannot store the feature switches of the login");
    if (!response.securitySettings.save())
        KXLOG_ERROR("Cannot store the security settings of the login");
    // A reply that names no SIP server must not erase the one stored.
    if (response.sipServerInfo.isEmpty())
        KXLOG_ERROR("Login reply without a SIP server, keeping the stored one");
    else if (!response.sipServerInfo.save())
        KXLOG_ERROR("Cannot store the SIP server of the login");

    if (!userConfigPending)
        userConfigPending = response.configChanged;
    const unsigned login = generation;
    // Both flags are read when either reply arrives, so both requests are
    // decided before either is sent: a reply may come back at once.
    const bool fetchKeyPair = keyPairPending;
    const bool fetchUserConfig = userConfigPending;
    const std::weak_ptr<Private> weak = weak_from_this();
    if (fetchKeyPair) {
        keyPairService.call(
            [weak, login](const KivoWebError& error, const std::string&, const std::string&) {
                if (const std::shared_ptr<Private> self = current(weak, login))
                    self->onKeyPairReply(error);
            },
            olderThan(login));
    }
    if (fetchUserConfig && generation == login) {
        userConfigService.call(
            false,
            [weak, login](const KivoWebError& error) {
                if (const std::shared_ptr<Private> self = current(weak, login))
                    self->onUserConfigReply(error);
            },
            olderThan(login));
    }
    if (!fetchKeyPair && !fetchUserConfig)
        report(KivoWebError(200), Success);
}

void LoginTask::Private::onKeyPairReply(const KivoWebError& error)
{
    if (!error.isSuccess()) {
        // The flag stays set: the next login fetches the pair again.
        report(error, Error);
        return;
    }
    keyPairPending = false;
    if (!userConfigPending)
        report(KivoWebError(200), Success);
}

void LoginTask::Private::onUserConfigReply(const KivoWebError& error)
{
    if (!error.isSuccess()) {
        report(error, Error);
        return;
    }
    userConfigPending = false;
    if (!keyPairPending)
        report(KivoWebError(200), Success);
}

LoginTask::LoginTask(web::WebClient* webClient) : d(std::make_shared<Private>(webClient)) {}

LoginTask::~LoginTask() = default;

void LoginTask::login(const LoginWebService::Request& request, Callback callback)
{
    const unsigned login = ++d->generation;
    d->response = LoginWebService::Response();
    d->callback = std::move(callback);
    d->loginService.call(
        request,
        [weak = std::weak_ptr<Private>(d), login](const KivoWebError& error,
                                                  const LoginWebService::Response& reply) {
            if (const std::shared_ptr<Private> self = Private::current(weak, login))
                self->onLoginReply(error, reply);
        },
        d->olderThan(login));
}

SecuritySettings LoginTask::securitySettings() const
{
    return d->response.securitySettings;
}

DeviceStatus LoginTask::deviceStatus() const
{
    return d->response.deviceStatus;
}

} // namespace kx
