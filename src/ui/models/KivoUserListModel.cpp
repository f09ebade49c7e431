/*
 * Holds users in the order given and offers each under several roles, from the display name to the
 * text a completer matches. m_users and m_completionTexts run in parallel by row, so every change
 * to one has to be made to the other. The slots for changed and removed users and for arriving
 * avatars find their row by kivo id and ignore ids that are not listed, so a change never adds a
 * user.
 */
#include "ui/models/KivoUserListModel.h"

#include "gui/connect/models/AvatarProvider.h"
#include "ui/models/RowAvatar.h"
#include "ui/models/UserListModel.h"

KivoUserListModel::KivoUserListModel(QObject* parent) : QAbstractListModel(parent)
{
    // There may be no provider; the model then works the same but hears of no avatars that arrive
    // later.
    if (AvatarProvider* avatars = AvatarProvider::instance())
        connect(avatars, &AvatarProvider::avatarAvailable, this, &KivoUserListModel::onAvatarAvailable);
}

KivoUserListModel::~KivoUserListModel() = default;

void KivoUserListModel::setUsers(const QList<KivoUser>& users)
{
    beginResetModel();
    m_users = users;
    m_completionTexts.clear();
    m_completionTexts.reserve(m_users.size());
    for (const KivoUser& user : qAsConst(m_users)) {
        // Computed once; matching a typed name compares against it again and again.
        user.storedDisplayName = user.displayName();
        m_completionTexts.append(completionText(user));
    }
    endResetModel();
}

// The row must exist, as it is not checked here. Nothing is signalled either: the caller emits
// dataChanged, as onUsersChanged() does.
void KivoUserListModel::setUserAt(int row, const KivoUser& user)
{
    m_users[row] = user;
    m_users[row].storedDisplayName = user.displayName();
    m_completionTexts[row] = completionText(user);
}

// Collects the orders in which a name may be typed. For Ann Lee without a middle name, the
// first-last and first-middle-last forms both come out as "Ann Lee" and are kept once, and the
// last form adds "Lee Ann".
QString KivoUserListModel::completionText(const KivoUser& user)
{
    const auto joined = [](const QStringList& words) {
        QStringList kept;
        for (const QString& word : words) {
            // Blank parts are dropped before joining, since an empty middle name would otherwise
            // leave two blanks in a row and the form would not match what is typed.
            if (!word.trimmed().isEmpty())
                kept << word.trimmed();
        }
        return kept.join(QLatin1Char(' '));
    };
    const QStringList forms = {user.displayNameLastFirst(),
                               user.displayNameFirstLast(),
                               joined({user.firstName, user.lastName}),
                               joined({user.firstName, user.middleName, user.lastName}),
                               joined({user.lastName, user.firstName, user.middleName})};
    QStringList distinct;
    for (const QString& form : forms) {
        if (!form.isEmpty() && !distinct.contains(form))
            distinct << form;
    }
    // A line break between the forms: a typed blank never spans two of them.
    return distinct.join(QLatin1Char('\n'));
}

void KivoUserListModel::setUnofferedIds(const QSet<QString>& kivoIds)
{
    if (kivoIds == m_unoffered)
        return;
    m_unoffered = kivoIds;
    // Any row's flags may have changed, so all are reported. An empty list has no first and last
    // row to name.
    if (!m_users.isEmpty())
        emit dataChanged(index(0), index(m_users.size() - 1));
}

Qt::ItemFlags KivoUserListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_users.size())
        return Qt::NoItemFlags;
    // An unoffered user stays visible and enabled but cannot be selected.
    if (m_unoffered.contains(m_users.at(index.row()).kivoId))
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// A row out of range yields a default-constructed user, so callers can pass -1.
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
        // Storing a user has already filled this in, so the name is computed again only for a user
        // whose display name came out empty.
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
    case CompletionTextRole:
        return m_completionTexts.value(index.row());
    default:
        return QVariant();
    }
}

// A linear search that returns -1 for an unknown id. setUsers() does not weed out duplicates; if
// an id occurs twice, the first row is the one found.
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
        // Looked up anew for each id, because every removal shifts the rows below it.
        const int row = firstRowOf(kivoId);
        if (row < 0)
            continue;
        beginRemoveRows(QModelIndex(), row, row);
        m_users.removeAt(row);
        m_completionTexts.removeAt(row);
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
        // Stored before the signal, since views read the row back while dataChanged is being
        // delivered.
        setUserAt(row, user);
        const QModelIndex changed = index(row);
        emit dataChanged(changed, changed);
    }
}

// Stores nothing: the signal makes the views ask for the row again, and data() then fetches the
// picture through RowAvatar.
void KivoUserListModel::onAvatarAvailable(const QString& kivoId)
{
    const int row = firstRowOf(kivoId);
    if (row < 0)
        return;
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
}
