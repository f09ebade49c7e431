#pragma once

#include "models/KivoUser.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class QMovie;
class WebClient;

namespace Ui {
class InviteDialog;
}

namespace core::connect {
class RiruDodevar;
}

// Inviting a person by e-mail address and/or mobile number, with optional
// names: the local database is asked first (an active contact or any stored
// invitation with that address ends it), then the server's contact lookup,
// then the creation of the invitation. The dialog stays open until the
// invitation exists or the user cancels; every message is a popup sheet over
// the main window. GUI thread only; it reads the database through the
// default connection.
class InviteDialog : public QDialog
{
    Q_OBJECT
public:
    // No request of this dialog is out (-1), the lookup is (0), or the
    // creation with the number the web client gave it (> 0).
    static constexpr int NoRequest = -1;
    static constexpr int LookingUp = 0;

    InviteDialog(WebClient* webClient, core::connect::RiruDodevar* riruDodevar, QWidget* parent = nullptr);
    ~InviteDialog() override;

    int requestNumber() const { return m_requestNumber; }
    const KivoUser& invitee() const { return m_invitee; }

    // Where the sheets show: the main window (the top window of the parent)
    // unless set; tests and screens set their own.
    void setSheetParent(QWidget* parent) { m_sheetParent = parent; }

public slots:
    // OK: checks, then asks the server. Never closes the dialog itself.
    void accept() override;
    void onGotContactInfo(const QString& kivoId, const QString& email, const QString& mobile,
                          const KivoUser& user, int error);
    void onInvitationCreated(int requestNumber, const KivoUser& user, const QString& connectionState,
                             const QString& invitationUrl);
    void onInvitationCreationFailed(int requestNumber, const QString& email, const QString& errorText);
    // Back to the form, OK enabled.
    void onProgressFinished();
    // Closed either way: replies still on their way change nothing.
    void done(int result) override;

private:
    // False when the reply answers another lookup than the one pending.
    bool isOwnLookup(const QString& email, const QString& mobile) const;
    // The text of the first local reason not to invite; empty when none.
    // Sets the title too.
    QString localRefusal(const QString& email, const QString& mobile, QString* title) const;
    void createInvitation(const KivoUser& invitee);
    // Modal; false when the dialog went meanwhile.
    bool warn(const QString& title, const QString& text);
    QWidget* sheetParent() const;
    void setOkEnabled(bool enabled);

    std::unique_ptr<Ui::InviteDialog> ui;
    QPointer<WebClient> m_webClient;
    int m_requestNumber = NoRequest;
    KivoUser m_invitee;
    QMovie* m_movie = nullptr;
    QPointer<QWidget> m_sheetParent;
};
