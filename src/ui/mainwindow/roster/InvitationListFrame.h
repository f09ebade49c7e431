#pragma once

#include "models/Invitation.h"
#include "ui/models/UserListModel.h"

#include <QFrame>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

#include <memory>

class QListWidget;
class QListWidgetItem;

namespace Ui {
class InvitationListFrame;
}

// The roster's page of the user's contact invitations, those received or
// those sent, newest first: one row per invitation painted as a contact row,
// with the invitation's status as its third line, coloured by status.
// Clicking a row announces the invitation's uuid. The page reloads from the
// local invitation table (on the GUI thread's connection) when invitations of
// the shown kind are created or received, or any invitation changes status.
// GUI thread only.
class InvitationListFrame : public QFrame
{
    Q_OBJECT

public:
    enum Category : int { Received = 0, Sent = 1 };

    // One list row: the contact as the contact list paints them, with the
    // invitation it stands for.
    struct InvitationRowData : UserListModel::RowData
    {
        QString uuid;
        Invitation::Status status = Invitation::NoStatus;
    };

    class InvitationItemDelegate;

    explicit InvitationListFrame(QWidget* parent = nullptr);
    ~InvitationListFrame() override;

    void setCategory(Category category);
    Category category() const { return m_category; }
    void setTitle(const QString& title);
    QString title() const;

    static InvitationRowData invitationToRowData(const Invitation& invitation);

    // Row i of the list is rows()[i].
    const QVector<InvitationRowData>& rows() const { return m_rows; }
    QListWidget* listWidget() const;

public slots:
    void populate();
    void onInvitationStatusChanged(const QString& uuid);
    void onInvitationCreated();
    void onInvitationReceived();
    void onAvatarAvailable(const QString& kivoId);

signals:
    void invitationClicked(QString uuid);
    void backClicked();

private slots:
    void onListItemClicked(QListWidgetItem* item);

private:
    static QSqlDatabase database();

    std::unique_ptr<Ui::InvitationListFrame> m_ui;
    Category m_category = Received;
    QVector<InvitationRowData> m_rows;
};
