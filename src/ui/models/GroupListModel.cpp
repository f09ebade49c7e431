/*
 * Reads the groups of one category into memory and serves them as rows. A count of -1 means not
 * read yet: the next rowCount() then runs the category's loader, which fills m_rows and sets the
 * count. setCategory() only marks the rows as unread, while reset(), which setFilter() and the
 * change slots also use, reads at once. Loading happens inside const methods, so the count and the
 * rows are mutable.
 */
#include "ui/models/GroupListModel.h"

#include "dao/ContactListDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/OnCallGroupsDao.h"
#include "db/DebugSqlQuery.h"
#include "duvoz/duvoz/dao/KxPersonalGroupDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"

#include <QSqlDatabase>

#include <algorithm>

namespace {

// Ignores case, so "cardiology" and "Cardiology" compare as equal; std::sort gives no fixed order
// to such names.
bool rowDataNameLessThen(const UserListModel::RowData& a, const UserListModel::RowData& b)
{
    return a.displayName.compare(b.displayName, Qt::CaseInsensitive) < 0;
}

// The filter (lower case) begins the name or a word of it after a blank.
bool nameMatches(const QString& name, const QString& filter)
{
    // setFilter() has already lower-cased the filter, so only the name is folded here. The filter
    // "car" finds "Intensive Care" through " car", but not "Oscar".
    const QString lower = name.toLower();
    return lower.startsWith(filter) || lower.contains(QLatin1Char(' ') + filter);
}

} // namespace

GroupListModel::GroupListModel(QObject* parent) : QAbstractListModel(parent) {}

GroupListModel::~GroupListModel() = default;

void GroupListModel::setCategory(Category category)
{
    if (category == m_category)
        return;
    beginResetModel();
    m_category = category;
    // The old category's rows stay in m_rows until the next load; with the count at -1 data()
    // answers for none of them.
    m_count = -1;
    endResetModel();
}

int GroupListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    if (m_count == -1)
        load();
    // A loader may leave a count below zero, which the views must not see. If it is -1, the next
    // call loads again.
    return std::max(m_count, 0);
}

QVariant GroupListModel::data(const QModelIndex& index, int role) const
{
    // The count of regular groups comes from a statement of its own, so rows
    // may be fewer when the row statement failed: only rows read answer.
    if (!index.isValid() || index.column() != 0 || index.row() >= m_count || index.row() >= m_rows.size())
        return QVariant();
    const UserListModel::RowData& row = m_rows.at(index.row());
    if (role == Qt::DisplayRole)
        return row.displayName;
    if (role == Qt::UserRole)
        return row.kivoId;
    if (role == Qt::UserRole + 1)
        return QVariant::fromValue(row);
    return QVariant();
}

void GroupListModel::reset()
{
    beginResetModel();
    m_count = -1;
    // Loading between begin and end means the views find the new rows in place when they are told
    // of the reset.
    load();
    endResetModel();
}

void GroupListModel::setFilter(const QString& text)
{
    // Normalised before the comparison, so typing a trailing blank or changing the case alone
    // causes no new read.
    const QString filter = text.trimmed().toLower();
    if (filter == m_filter)
        return;
    m_filter = filter;
    reset();
}

// The users passed in are not examined: whatever category is shown is read again in full.
void GroupListModel::onUsersChanged(const QList<KivoUser>& users, int changeReason)
{
    Q_UNUSED(users)
    Q_UNUSED(changeReason)
    reset();
}

void GroupListModel::onUsersAdded(const QList<KivoUser>& users)
{
    Q_UNUSED(users)
    reset();
}

void GroupListModel::onUsersRemoved(const QList<QString>& kivoIds)
{
    Q_UNUSED(kivoIds)
    reset();
}

void GroupListModel::onOnCallGroupsChanged()
{
    // Nothing is lost by ignoring this while another category is shown: switching to the on-call
    // groups marks the rows as unread, so they are read afresh.
    if (m_category == OnCallGroups)
        reset();
}

void GroupListModel::onGroupAddedChangedOrRemoved(const QString& kivoId)
{
    Q_UNUSED(kivoId)
    if (m_category == RegularGroups)
        reset();
}

void GroupListModel::load() const
{
    switch (m_category) {
    case RegularGroups:
        loadRegularGroups();
        break;
    case OnCallGroups:
        loadOnCallGroups();
        break;
    case PersonalGroups:
        loadPersonalGroups();
        break;
    }
}

void GroupListModel::loadRegularGroups() const
{
    const QSqlDatabase db = QSqlDatabase::database();
    const QString me = KivoUserDao::myKivoId();
    m_count = ContactListDao::countMyGroups(me, m_filter, db);
    m_rows.clear();
    // Rows are cleared before this return, so an empty or failed count leaves none of the previous
    // rows behind.
    if (m_count <= 0)
        return;
    m_rows.reserve(m_count);
    DebugSqlQuery query(db);
    if (!ContactListDao::selectMyGroups(me, m_filter, &query))
        return;
    while (query.next()) {
        KivoGroup group;
        // Column 1 supplies the group's id, and the id is the one field set before the pager
        // check, so the order of the columns in the row statement matters here.
        group.kivoId = query.value(1).toString();
        m_rows.append(UserListModel::queryToRowData(query, true, KivoGroupDao::hasPagerOnlyUser(group, db)));
    }
}

void GroupListModel::loadOnCallGroups() const
{
    const QSqlDatabase db = QSqlDatabase::database();
    const QList<OnCallGroup> groups = OnCallGroupsDao::selectAll(db);
    m_rows.clear();
    m_rows.reserve(groups.size());
    for (const OnCallGroup& group : groups) {
        // Filtered here and not in the select, and before displayName(db), so that name is built
        // only for the groups that are kept.
        if (!m_filter.isEmpty() && !nameMatches(group.name, m_filter))
            continue;
        UserListModel::RowData row;
        row.type = UserListModel::GroupRow;
        row.kivoId = group.kivoId;
        row.displayName = group.displayName(db);
        row.belongs = group.belongs;
        row.canBroadcast = group.canBroadcast;
        row.canMessage = group.canMessage;
        m_rows.append(row);
    }
    // The rows are sorted by the name they show, which displayName(db) supplies.
    std::sort(m_rows.begin(), m_rows.end(), rowDataNameLessThen);
    m_count = m_rows.size();
}

void GroupListModel::loadPersonalGroups() const
{
    kx::dao::Query query;
    query.orderBy.push_back({kx::PersonalGroupDao::Name, 0});
    if (!m_filter.isEmpty()) {
        // Escaped so that a typed % or _ stands for itself and not for a LIKE wildcard.
        const std::string escaped = kx::dao::Query::escapeLikeText(m_filter.toStdString());
        kx::dao::Query::ConditionsInParenthesis name;
        name.conditions.emplace_back("personal_group", "name", escaped + "%", kx::dao::Query::And,
                                     kx::dao::Query::LikeEscaped);
        // With the first pattern this is the counterpart of nameMatches(): the filter begins the
        // name, or follows a blank in it. The parenthesis keeps the Or between these two patterns.
        name.conditions.emplace_back("personal_group", "name", "% " + escaped + "%", kx::dao::Query::Or,
                                     kx::dao::Query::LikeEscaped);
        query.conditionsInParenthesis.push_back(name);
    }
    const KxDatabase::Connection connection = KxDatabase::database();
    const std::vector<kx::PersonalGroup> groups = KxBaseDao<kx::PersonalGroup>::select(query, *connection);
    m_rows.clear();
    m_rows.reserve(int(groups.size()));
    for (const kx::PersonalGroup& group : groups) {
        UserListModel::RowData row;
        row.type = UserListModel::GroupRow;
        // Personal groups have a numeric id, which travels as decimal text in the field that holds
        // the kivo id for the other categories.
        row.kivoId = QString::number(group.id);
        row.displayName = QString::fromStdString(group.name);
        row.belongs = true;
        row.canMessage = true;
        m_rows.append(row);
    }
    m_count = m_rows.size();
}
