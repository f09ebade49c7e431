#pragma once

#include "models/KivoUser.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

// A list of users held in memory: the candidates of the recipient field's
// completion. Its rows serve the contact list's RowData, so the popup paints
// them as the contact list does, with the picture and the record itself.
//
// GUI thread only.
class KivoUserListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // Beyond the display role (display name), Qt::UserRole (kivo id) and
    // Qt::UserRole + 1 (UserListModel::RowData).
    enum Role { AvatarRole = Qt::UserRole + 2, KivoUserRole = Qt::UserRole + 3 };

    explicit KivoUserListModel(QObject* parent = nullptr);
    ~KivoUserListModel() override;

    void setUsers(const QList<KivoUser>& users);
    QList<KivoUser> users() const { return m_users; }
    // An empty user for a row out of range.
    KivoUser at(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

public slots:
    // Each id removes the first row that has it.
    void onUsersRemoved(const QList<QString>& kivoIds);
    // Each user replaces the first row with its id, so a new name or presence shows.
    void onUsersChanged(const QList<KivoUser>& users, int changeReason);
    void onAvatarAvailable(const QString& kivoId);

private:
    int firstRowOf(const QString& kivoId) const;

    QList<KivoUser> m_users;
};
