/*
 * Feeds contact lists from the user table one page at a time, with an optional section of checked
 * users on top. A change of filter, condition or group rebuilds the count and select statements
 * inside a model reset; rowCount then counts when asked, and data reads a page when a row is not
 * cached. Views number rows with the section included, while the page cache uses database rows, so
 * code crossing between the two subtracts sectionRows(). Checked users are kept as a set of ids
 * plus display copies, and both survive a rebuild, unlike the caches. Change notices patch the
 * copies in place, then repaint or reset.
 */
#include "ui/models/UserListModel.h"

#include "dao/ContactListDao.h"
#include "dao/KivoUserDao.h"
#include "db/DebugSqlQuery.h"
#include "qslog/QsLog.h"

#include <QCache>
#include <QPointer>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QThread>

#include <algorithm>

namespace {

// One slot for the process, holding a guarded pointer: it turns null by itself when the registered
// model is destroyed, so instance() returns no dangling one.
QPointer<UserListModel>& registered()
{
    static QPointer<UserListModel> model;
    return model;
}

// Registering at start-up lets queued signals carry a RowData. The constructor mentions the
// constant only so that it counts as used.
const int registeredMetaType = qRegisterMetaType<UserListModel::RowData>("UserListModel::RowData");

// A caption row has no kivo id, so Qt::UserRole gives an empty string for it.
UserListModel::RowData separator(const QString& label, const char* fallback)
{
    UserListModel::RowData row;
    row.type = UserListModel::SeparatorRow;
    row.displayName = label.isEmpty() ? QString::fromLatin1(fallback) : label;
    return row;
}

// The last line stands for Qt::UserRole + 1 alone, because data() turns the other roles away
// before calling this.
QVariant byRole(const UserListModel::RowData& row, int role)
{
    if (role == Qt::DisplayRole)
        return row.displayName;
    if (role == Qt::UserRole)
        return row.kivoId;
    return QVariant::fromValue(row);
}

// Has to agree with queryToRowData, which applies the same pager rule to the table's columns;
// otherwise a row would change its status between a change notice and the next read.
KivoUser::PresenceStatus shownPresence(const KivoUser& user)
{
    return user.isPagerOnlyUser ? KivoUser::Pager : user.presenceStatus;
}

// Writes through a const reference, which works because the field is mutable in KivoUser: the name
// is worked out once, and movesRow and applyUser then share it.
QString displayNameOf(const KivoUser& user)
{
    if (user.storedDisplayName.isEmpty())
        user.storedDisplayName = user.displayName();
    return user.storedDisplayName;
}

// A change that can move the user in the list, or out of it.
bool movesRow(const UserListModel::RowData& row, const KivoUser& user)
{
    return row.displayName != displayNameOf(user) || row.accountStatus != user.accountStatus;
}

// Leaves type, kivoId and checked alone, so a change notice does not untick a row; userToRowData
// sets the type and id itself.
void applyUser(UserListModel::RowData* row, const KivoUser& user)
{
    row->displayName = displayNameOf(user);
    row->profession = user.profession;
    row->presenceStatus = shownPresence(user);
    row->avatarUrl = user.avatarUrl;
    // The text of the status shown: "Pager Only" for a pager-only user, as
    // the rows read from the table have it.
    row->presenceText = KivoUser::presenceToString(row->presenceStatus, user.presenceMessage);
    row->accountStatus = user.accountStatus;
}

bool sortsBefore(const UserListModel::RowData& a, const UserListModel::RowData& b)
{
    return a.displayName.compare(b.displayName, Qt::CaseInsensitive) < 0;
}

} // namespace

// Holds the configuration, the statements made from it and the two caches. Nothing here emits a
// signal: the model's methods put the reset or dataChanged around their calls.
class UserListModel::Private
{
public:
    explicit Private(UserListModel* model) : q(model) {}

    // Hidden is not the same as empty: selectedRows stays filled while words are typed, and the
    // section returns when they are cleared.
    bool sectionShown() const { return filterWords.isEmpty() && !selectedRows.isEmpty(); }
    // The two extra rows are the separators: with 3 checked users the section takes 5 rows, and
    // database row 0 appears as view row 5.
    int sectionRows() const { return sectionShown() ? selectedRows.size() + 2 : 0; }

    ContactListDao::UserCriteria criteria() const
    {
        ContactListDao::UserCriteria c;
        c.filterWords = filterWords;
        c.extraWhere = extraWhere;
        c.extraValues = extraValues;
        c.groupKivoId = groupKivoId;
        // The id goes into the criteria only when it restricts. A personal group that does not
        // narrow the list gives 0 here, while its id stays stored for loading its members.
        c.personalGroupId = restrictToPersonalGroup && personalGroupId > 0 ? personalGroupId : 0;
        return c;
    }

    // Call inside a model reset, except from the constructor, where no view is attached yet. The
    // caches go too, because under new statements the same row number can belong to another user.
    // The checked set and the section's rows stay.
    void buildStatements()
    {
        statements = ContactListDao::userStatements(criteria());
        count = -1;
        query.reset();
        indexCache.clear();
        rowCache.clear();
    }

    // Reads the page that begins at the database row; false when it could
    // not be read (logged).
    bool loadPage(int row)
    {
        Q_ASSERT(QThread::currentThread() == q->thread());
        const int databaseRows = q->rowCount() - sectionRows();
        // The page starts at the requested row, not at a multiple of 30. Of 95 rows, row 40 reads
        // 40 to 69 and row 90 reads 90 to 94.
        const int last = std::max(0, std::min(databaseRows - 1, row + pageSize - 1));
        rowCache.clear();
        // Each page is its own text; the connection keeps it compiled.
        query = std::make_unique<DebugSqlQuery>(QSqlDatabase::database());
        if (!query->prepare(ContactListDao::pageOf(statements.select, row, std::max(1, last - row + 1)))) {
            query.reset();
            QLOG_ERROR() << "Query or seek failed, startRow" << row << "rowCount" << databaseRows;
            return false;
        }
        ContactListDao::bind(query.get(), statements.values);
        if (!query->exec() || !query->next()) {
            QLOG_ERROR() << "Query or seek failed, startRow" << row << "rowCount" << databaseRows;
            query->finish();
            return false;
        }
        // Past the counted end: with 3 rows counted, row 5 gives last = 2, and a record that the
        // table returned anyway is not cached.
        if (last < row) {
            query->finish();
            return false;
        }
        for (int r = row; r <= last; ++r) {
            // The cache owns the row. Thirty entries of cost one fit exactly, so filling a page
            // pushes none of it out.
            auto* data = new RowData(queryToRowData(*query, false, false));
            // The tick comes from the set, not from the table, and has to be put on at each read.
            data->checked = checkedKivoIds.contains(data->kivoId);
            rowCache.insert(r, data);
            // A short result keeps the rows read so far; a missing row starts a page of its own
            // when data() asks for it.
            if (r < last && !query->next()) {
                QLOG_ERROR() << "Cannot next() query at row" << r << "rowCount" << databaseRows;
                break;
            }
        }
        query->finish();
        return true;
    }

    // Reads the rows of a statement run on `query` into the section.
    void appendSelected(DebugSqlQuery* query)
    {
        while (query->next()) {
            RowData row = queryToRowData(*query, false, false);
            row.checked = true;
            selectedRows.append(row);
        }
    }

    // A checked user not on the current page is read from the table.
    RowData userRow(const QString& kivoId) const
    {
        // A user who cannot be read gives a default row with an empty kivo id, which setChecked
        // takes as nothing to insert.
        DebugSqlQuery query(QSqlDatabase::database());
        if (!ContactListDao::selectUsers({kivoId}, &query) || !query.next())
            return RowData();
        return queryToRowData(query, false, false);
    }

    void insertSelected(const RowData& row)
    {
        // Finds the first row that does not sort before the new one: with Anna and Carl present,
        // bob gets position 1. An equal name goes in front of the existing one.
        const auto at = std::find_if(selectedRows.begin(), selectedRows.end(),
                                     [&row](const RowData& other) { return !sortsBefore(other, row); });
        selectedRows.insert(at, row);
    }

    int selectedPosition(const QString& kivoId) const
    {
        for (int i = 0; i < selectedRows.size(); ++i) {
            if (selectedRows.at(i).kivoId == kivoId)
                return i;
        }
        return -1;
    }

    void removeSelected(const QString& kivoId)
    {
        const int at = selectedPosition(kivoId);
        if (at >= 0)
            selectedRows.removeAt(at);
    }

    // The rows that show the user now: its page row and its place in the section.
    QList<QModelIndex> shownIndexes(const QString& kivoId)
    {
        // The user can be shown twice. The page row is known only if data() has been asked for it
        // since the last reset.
        QList<QModelIndex> indexes;
        if (const QModelIndex* cached = indexCache.object(kivoId); cached && cached->isValid())
            indexes << *cached;
        if (sectionShown()) {
            const int at = selectedPosition(kivoId);
            // One past the position, because the caption is row 0.
            if (at >= 0)
                indexes << q->index(at + 1);
        }
        return indexes;
    }

    UserListModel* q;
    // -1 means not counted yet, which differs from a counted zero: rowCount runs the statement
    // again only for -1.
    int count = -1;
    ContactListDao::UserStatements statements;
    std::unique_ptr<DebugSqlQuery> query;
    // Where each user was last drawn, in view rows with the section included. An entry holds only
    // until the next reset.
    QCache<QString, QModelIndex> indexCache{pageSize};
    // Keyed by database row, without the section.
    QCache<int, RowData> rowCache{pageSize};
    QStringList filterWords;
    QString extraWhere;
    QVariantMap extraValues;
    QString groupKivoId;
    int personalGroupId = 0;
    bool restrictToPersonalGroup = true;
    // Decides what is ticked. selectedRows holds display copies and may lack a user whose record
    // could not be read.
    QSet<QString> checkedKivoIds;
    QList<RowData> selectedRows;
    QString selectedLabel;
    QString allLabel;
};

UserListModel::UserListModel(QObject* parent) : QAbstractListModel(parent), d(std::make_unique<Private>(this))
{
    Q_UNUSED(registeredMetaType)
    d->buildStatements();
}

UserListModel::~UserListModel()
{
    // The pointer clears itself; the registration of another model stays.
}

UserListModel* UserListModel::instance()
{
    return registered().data();
}

void UserListModel::setInstance(UserListModel* model)
{
    registered() = model;
}

int UserListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    if (d->count == -1)
        fetch();
    // A failed count leaves -1, shown as no database rows, and the next call tries again.
    return std::max(d->count, 0) + d->sectionRows();
}

void UserListModel::fetch() const
{
    if (d->statements.count.isEmpty())
        return;
    DebugSqlQuery query(QSqlDatabase::database());
    if (!query.prepare(d->statements.count))
        return;
    ContactListDao::bind(&query, d->statements.values);
    if (query.exec() && query.next())
        d->count = query.value(0).toInt();
}

void UserListModel::finishDatabaseQuery()
{
    // The cached page stays; the next rowCount runs the count statement again.
    d->count = -1;
}

QVariant UserListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() != 0 || index.parent().isValid())
        return QVariant();
    if (role != Qt::DisplayRole && role != Qt::UserRole && role != Qt::UserRole + 1)
        return QVariant();
    int row = index.row();
    // Turns the view row into a database row. With 2 checked users, row 0 is a caption, 1 and 2
    // are the users, 3 is the second caption, and view row 4 becomes database row 0.
    if (d->sectionShown()) {
        const int selected = d->selectedRows.size();
        if (row == 0)
            return byRole(separator(d->selectedLabel, "Selected"), role);
        if (row <= selected)
            return byRole(d->selectedRows.at(row - 1), role);
        if (row == selected + 1)
            return byRole(separator(d->allLabel, "All"), role);
        row -= selected + 2;
    }
    const RowData* cached = d->rowCache.object(row);
    if (!cached) {
        if (!d->loadPage(row))
            return QVariant();
        cached = d->rowCache.object(row);
        if (!cached)
            return QVariant();
    }
    const RowData found = *cached;
    // Remembers the view row so that shownIndexes and setChecked can find this user without a
    // search. The cache takes ownership of the new index.
    d->indexCache.insert(found.kivoId, new QModelIndex(index));
    return byRole(found, role);
}

void UserListModel::setLabels(const QString& selectedLabel, const QString& allLabel)
{
    d->selectedLabel = selectedLabel;
    d->allLabel = allLabel;
}

QSet<QString> UserListModel::checkedKivoIds() const
{
    return d->checkedKivoIds;
}

void UserListModel::setCheckedKivoIds(const QSet<QString>& kivoIds, bool loadPersonalGroupMembers)
{
    if (kivoIds == d->checkedKivoIds)
        return;
    beginResetModel();
    d->checkedKivoIds = kivoIds;
    d->selectedRows.clear();
    d->indexCache.clear();
    // The cached page outlives this reset, since the statements do not change, so its ticks are
    // corrected in place.
    for (const int row : d->rowCache.keys())
        d->rowCache.object(row)->checked = kivoIds.contains(d->rowCache.object(row)->kivoId);
    DebugSqlQuery query(QSqlDatabase::database());
    if (loadPersonalGroupMembers) {
        if (ContactListDao::selectPersonalGroupMembers(d->personalGroupId, &query))
            d->appendSelected(&query);
        if (d->selectedRows.isEmpty())
            QLOG_ERROR() << "Query or seek failed, personalGroupId" << d->personalGroupId;
    } else if (!kivoIds.isEmpty() && ContactListDao::selectUsers(kivoIds, &query)) {
        d->appendSelected(&query);
    }
    endResetModel();
}

void UserListModel::setChecked(const QString& kivoId, bool checked)
{
    if (checked == d->checkedKivoIds.contains(kivoId))
        return;
    QModelIndex shown;
    RowData* cachedRow = nullptr;
    if (const QModelIndex* cached = d->indexCache.object(kivoId); cached && cached->isValid()) {
        shown = *cached;
        // The section's size has to be taken before the tick changes it: with 2 checked users,
        // view row 9 is database row 5.
        cachedRow = d->rowCache.object(cached->row() - d->sectionRows());
        // The page may have been replaced since the index was stored, and the same row number then
        // holds another user.
        if (cachedRow && cachedRow->kivoId != kivoId)
            cachedRow = nullptr;
    }
    // While words are typed the section is hidden: only the row's box changes.
    const bool sectionChanges = d->filterWords.isEmpty();
    if (sectionChanges)
        beginResetModel();
    if (checked)
        d->checkedKivoIds.insert(kivoId);
    else
        d->checkedKivoIds.remove(kivoId);
    if (cachedRow)
        cachedRow->checked = checked;
    if (checked) {
        RowData row = cachedRow ? *cachedRow : d->userRow(kivoId);
        row.checked = true;
        if (!row.kivoId.isEmpty())
            d->insertSelected(row);
    } else {
        d->removeSelected(kivoId);
    }
    if (sectionChanges) {
        // Adding or removing a section row shifts the rows below it, so the remembered view rows
        // no longer fit. The database rows in rowCache still do.
        d->indexCache.clear();
        endResetModel();
    } else if (shown.isValid()) {
        emit dataChanged(shown, shown);
    }
}

void UserListModel::toggleChecked(const QString& kivoId)
{
    setChecked(kivoId, !d->checkedKivoIds.contains(kivoId));
}

bool UserListModel::setUserFavorite(const QString& kivoId, bool favorite)
{
    if (!KivoUserDao::updateFavourite(kivoId, favorite, QSqlDatabase::database())) {
        QLOG_ERROR() << "Cannot store the favourite flag of" << kivoId;
        return false;
    }
    // Only a list whose condition names the flag can gain or lose this user; others keep their
    // rows.
    if (d->extraWhere.contains(QLatin1String("favourite")))
        reset();
    emit userFavoriteChanged(kivoId, favorite);
    return true;
}

QString UserListModel::countStatement() const
{
    return d->statements.count;
}

QString UserListModel::selectStatement() const
{
    return d->statements.select;
}

// Columns are read by position, so the select list has to keep this order: name, id, profession,
// status, message, pager-only, picture, account status, email, mobile. For a group row, columns 2
// to 5 are the four flags instead.
UserListModel::RowData UserListModel::queryToRowData(const QSqlQuery& query, bool isGroup, bool hasPagerOnlyUser)
{
    RowData row;
    row.displayName = query.value(0).toString();
    row.kivoId = query.value(1).toString();
    if (isGroup) {
        row.type = GroupRow;
        row.belongs = query.value(2).toBool();
        row.openMembership = query.value(3).toBool();
        row.canBroadcast = query.value(4).toBool();
        row.canMessage = query.value(5).toBool();
        row.hasPagerOnlyUser = hasPagerOnlyUser;
        return row;
    }
    row.type = UserRow;
    row.profession = query.value(2).toString();
    row.presenceStatus = query.value(5).toBool() ? KivoUser::Pager
                                                 : static_cast<KivoUser::PresenceStatus>(query.value(3).toInt());
    row.avatarUrl = query.value(6).toString();
    row.presenceText = KivoUser::presenceToString(row.presenceStatus, query.value(4).toString());
    row.accountStatus = KivoUser::parseAccountStatus(query.value(7).toString());
    // A nameless user shows what KivoUser::displayName makes of id, email and mobile, which is why
    // the statement reads those last two columns.
    if (row.displayName.isEmpty()) {
        KivoUser nameless;
        nameless.kivoId = row.kivoId;
        nameless.email = query.value(8).toString();
        nameless.mobile = query.value(9).toString();
        row.displayName = nameless.displayName();
    }
    return row;
}

UserListModel::RowData UserListModel::userToRowData(const KivoUser& user)
{
    RowData row;
    row.type = UserRow;
    row.kivoId = user.kivoId;
    applyUser(&row, user);
    return row;
}

QString UserListModel::sqlUserColumns()
{
    return ContactListDao::userColumns();
}

QString UserListModel::sqlUserOrderBy()
{
    return ContactListDao::userOrderBy();
}

void UserListModel::setFilter(const QString& text)
{
    // "  anna   lee " gives the words anna and lee, so typing more spaces resets nothing. Blank
    // text gives no words, which brings the section back.
    const QStringList words = text.trimmed().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words == d->filterWords)
        return;
    d->filterWords = words;
    reset();
}

void UserListModel::setExtraWhere(const QString& condition, const QVariantMap& values)
{
    QString normalised = condition.trimmed();
    if (!normalised.isEmpty()) {
        // Any case: "and favourite = 1" must not become "AND and favourite = 1".
        if (normalised.startsWith(QLatin1String("AND "), Qt::CaseInsensitive))
            normalised = normalised.mid(4).trimmed();
        // With the prefix made uniform, "u.favourite = 1" and "AND u.favourite = 1" are stored
        // alike, and giving the second after the first does not reset the list.
        normalised = QStringLiteral(" AND ") + normalised + QLatin1Char(' ');
    }
    if (normalised == d->extraWhere && values == d->extraValues)
        return;
    d->extraWhere = normalised;
    d->extraValues = values;
    reset();
}

void UserListModel::setPersonalGroupId(int id, bool restrict)
{
    if (id == d->personalGroupId)
        return;
    d->personalGroupId = id;
    if (id > 0 && restrict) {
        d->restrictToPersonalGroup = true;
        d->extraWhere.clear();
        d->extraValues.clear();
        d->filterWords.clear();
    } else {
        // The id does not narrow the list here, but setCheckedKivoIds can still load that group's
        // members.
        d->restrictToPersonalGroup = false;
    }
    reset();
}

void UserListModel::setGroupKivoId(const QString& kivoId)
{
    // Leaves the personal group first, since -1 does not restrict. When both the personal group
    // and the group change, the list is reset twice.
    setPersonalGroupId(-1, true);
    if (kivoId == d->groupKivoId)
        return;
    d->groupKivoId = kivoId;
    if (!kivoId.isEmpty()) {
        d->extraWhere.clear();
        d->extraValues.clear();
        d->filterWords.clear();
    }
    reset();
}

void UserListModel::reset()
{
    beginResetModel();
    d->buildStatements();
    endResetModel();
}

void UserListModel::onUsersAdded(const QList<KivoUser>& users)
{
    Q_UNUSED(users)
    reset();
}

void UserListModel::onUsersRemoved(const QList<QString>& kivoIds)
{
    beginResetModel();
    // One reset covers all the removals. A removed user also loses the tick, so checkedKivoIds()
    // no longer returns the id.
    for (const QString& kivoId : kivoIds) {
        if (d->checkedKivoIds.remove(kivoId))
            d->removeSelected(kivoId);
    }
    d->buildStatements();
    endResetModel();
}

void UserListModel::onUsersChanged(const QList<KivoUser>& users, int changeReason)
{
    Q_UNUSED(changeReason)
    // A user off the current page, or one whose name or status changed (the
    // row may move or leave the list), takes a reset; a change of presence,
    // profession or picture of a row on the page repaints that row.
    bool resetNeeded = users.isEmpty();
    QList<QModelIndex> changed;
    for (const KivoUser& user : users) {
        bool onPage = false;
        for (const int key : d->rowCache.keys()) {
            RowData* row = d->rowCache.object(key);
            if (row->kivoId != user.kivoId)
                continue;
            resetNeeded = resetNeeded || movesRow(*row, user);
            applyUser(row, user);
            onPage = true;
        }
        // The section's rows are patched even when a reset follows, because buildStatements does
        // not read them again.
        for (RowData& row : d->selectedRows) {
            if (row.kivoId != user.kivoId)
                continue;
            resetNeeded = resetNeeded || movesRow(row, user);
            applyUser(&row, user);
        }
        resetNeeded = resetNeeded || !onPage;
        if (!resetNeeded)
            changed << d->shownIndexes(user.kivoId);
    }
    if (resetNeeded) {
        reset();
        return;
    }
    for (const QModelIndex& index : changed)
        emit dataChanged(index, index);
}

void UserListModel::onAvatarAvailable(const QString& kivoId)
{
    for (const QModelIndex& index : d->shownIndexes(kivoId))
        emit dataChanged(index, index);
}
