#include "application/LoginFailureAnswer.h"

#include "qslog/QsLog.h"
#include "session/LoginFailure.h"
#include "ui/LoginScreen.h"
#include "ui/helpers/SslErrorUiHelper.h"

void LoginFailureAnswer::answer(LoginScreen* screen, const LoginFailure& failure, const TlsProblem& tls,
                                const Actions& actions)
{
    // The password of a refused attempt is typed again; the retry after a
    // wipe alone submits the form as it is.
    if (failure.reaction != LoginFailure::Reaction::RetryAfterWipe)
        screen->setPassword(QString());
    switch (failure.reaction) {
    case LoginFailure::Reaction::InvalidCredentials:
        screen->showInvalidCredentialsMessageBox(failure.text, failure.plain, failure.actionLabel,
                                                 failure.actionUrl);
        break;
    case LoginFailure::Reaction::RetryAfterWipe:
        screen->execErrorMessage(failure.text);
        QLOG_SUPPO() << "Retrying the login after the device was wiped";
        actions.retryAfterWipe();
        break;
    case LoginFailure::Reaction::UpgradeRequired:
        actions.offerUpgrade();
        screen->setSpinnerVisible(false);
        break;
    case LoginFailure::Reaction::SslDialog: {
        // Most often a hotspot answering in the service's place: after the
        // user signed in to it, the same login goes again. Nothing is trusted
        // here; the next attempt checks the certificate anew.
        screen->setSpinnerVisible(false);
        const QString details = tls.text.isEmpty() ? failure.text : tls.text;
        if (SslErrorUiHelper::modalErrorDialog(screen->window(), tls.certificatePem, details))
            actions.retryLogin();
        break;
    }
    case LoginFailure::Reaction::NewVersion:
        actions.offerRequiredUpdate();
        break;
    case LoginFailure::Reaction::ErrorMessage:
        screen->execErrorMessage(failure.text);
        break;
    }
}
