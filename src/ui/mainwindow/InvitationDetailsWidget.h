#pragma once

#include "models/Invitation.h"

#include <QDateTime>
#include <QFrame>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class WebClient;

namespace Ui {
class InvitationDetailsWidget;
}

// The details of one contact invitation the user sent or received: the
// contact's name, profession, e-mail, phone and avatar, the date with its
// age, and the actions that fit its status (Accept and Reject a pending
// received one, Remind and Revoke a pending sent one, Clear any other). An
// action goes to the server through the web client; the pane waits for the
// answer with its buttons disabled, then emits closed(), or shows the
// server's refusal and stays open. Close always emits closed().
// The main window makes one pane per invitation opened and shows it in a
// sheet that closed() ends. GUI thread only.
class InvitationDetailsWidget : public QFrame
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    explicit InvitationDetailsWidget(WebClient* webClient, QWidget* parent = nullptr);
    ~InvitationDetailsWidget() override;

    void setInvitation(const Invitation& invitation);
    const Invitation& invitation() const { return m_invitation; }

    // "Now" for the age of the invitation; tests set a fixed one.
    void setClock(Clock clock);

    // " (1 day ago)", " (5 days ago)", or empty for a time today or later.
    static QString ageSuffix(const QDateTime& invitedAt, const QDateTime& now);

    // The action waiting for the server's answer, empty when none.
    QString pendingAction() const { return m_pendingAction; }

signals:
    void closed();

private slots:
    void onAcceptClicked();
    void onRejectClicked();
    void onRemindClicked();
    void onCancelClicked();
    void onClearClicked();
    void onInvitationActionFinished(const QString& uuid, const QString& action, const QString& errorText);
    void onAvatarAvailable(const QString& kivoId);

private:
    void resetUi();
    void showAvatar();
    void runAction(const QString& action);
    void setActionsEnabled(bool enabled);

    std::unique_ptr<Ui::InvitationDetailsWidget> m_ui;
    QPointer<WebClient> m_webClient;
    Clock m_clock;
    Invitation m_invitation;
    QString m_pendingAction;
};
