#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class LoginScreen;
struct LoginFailure;

// How the login window answers a login the service refused, as LoginFailure
// reads it: the refused password goes from the form (the retry after a wipe
// alone submits the form as it is), and the message, box or dialog the
// failure calls for is shown over the window. What the answer leads to
// beyond the window (a retry, an update) is the application's. GUI thread only.
class LoginFailureAnswer
{
public:
    struct Actions
    {
        // After the wipe's message: the form submitted again.
        std::function<void()> retryAfterWipe;
        // The download page offered for a version the service no longer takes.
        std::function<void()> offerUpgrade;
        // The update the failure names, offered without Skip.
        std::function<void()> offerRequiredUpdate;
        // The certificate question's Continue: the same login again. Called
        // after a nested loop; guarded by whoever gives it.
        std::function<void()> retryLogin;
    };
    // The TLS failure the certificate question shows: the web client's text
    // (none: the failure's) and the server's certificate (PEM).
    struct TlsProblem
    {
        QString text;
        QByteArray certificatePem;
    };

    static void answer(LoginScreen* screen, const LoginFailure& failure, const TlsProblem& tls,
                       const Actions& actions);
};
