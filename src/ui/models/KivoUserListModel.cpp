#include "ui/models/KivoUserListModel.h"

#include "gui/connect/models/AvatarProvider.h"
#include "ui/models/RowAvatar.h"
#include "ui/models/UserListModel.h"

KivoUserListModel::KivoUserListModel(QObject* parent) : QAbstractListModel(parent)
{
    if (AvatarProvider* avatars = AvatarProvider::instance())
        connect(avatars, &AvatarProvider::avatarAvailable, this, &KivoUserListModel::onAvatarAvailable);
}

KivoUserListModel::~KivoUserListModel() = default;

void KivoUserListModel::setUsers(const QList<KivoUser>& users)
{
    beginResetModel();
    m_users = users;
    endResetModel();
}

KivoUser KivoUserListModel::at(int row) const
{
    if (row < 0 || row >= m_users.size())
        return KivoUser();
    return m_users.at(row);
}

int KivoUserListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_users.size();
}

QVariant KivoUserListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() != 0 || index.row() >= m_users.size())
        return QVariant();
    const KivoUser& user = m_users.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        if (user.storedDisplayName.isEmpty())
            user.storedDisplayName = user.displayName();
        return user.storedDisplayName;
    case Qt::UserRole:
        return user.kivoId;
    case Qt::UserRole + 1:
        return QVariant::fromValue(UserListModel::userToRowData(user));
    case AvatarRole:
        return RowAvatar::avatar(user.kivoId, user.avatarUrl);
    case KivoUserRole:
        return QVariant::fromValue(user);
    default:
        return QVariant();
    }
}

int KivoUserListModel::firstRowOf(const QString& kivoId) const
{
    for (int row = 0; row < m_users.size(); ++row) {
        if (m_users.at(row).kivoId == kivoId)
            return row;
    }
    return -1;
}

void KivoUserListModel::onUsersRemoved(const QList<QString>& kivoIds)
{
    for (const QString& kivoId : kivoIds) {
        const int row = firstRowOf(kivoId);
        if (row < 0)
            continue;
        beginRemoveRows(QModelIndex(), row, row);
        m_users.removeAt(row);
        endRemoveRows();
    }
}

void KivoUserListModel::onUsersChanged(const QList<KivoUser>& users, int changeReason)
{
    Q_UNUSED(changeReason)
    for (const KivoUser& user : users) {
        const int row = firstRowOf(user.kivoId);
        if (row < 0)
            continue;
        m_users[row] = user;
        // The stored form computes its display name afresh.
        m_users[row].storedDisplayName.clear();
        const QModelIndex changed = index(row);
        emit dataChanged(changed, changed);
    }
}

void KivoUserListModel::onAvatarAvailable(const QString& kivoId)
{
    const int row = firstRowOf(kivoId);
    if (row < 0)
        return;
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
}
