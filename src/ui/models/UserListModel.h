#pragma once

#include "models/KivoUser.h"
#include "ui/models/BaseContactListModel.h"

#include <QAbstractListModel>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <memory>

class QSqlQuery;

// The list behind every database-backed list of users: the roster's contacts,
// favourites, the members of a group or personal group, search results, and
// the member picker of a personal group with its check boxes. It counts the
// matching users with one statement and reads them in pages of 30 with a
// second one, keeping only the page read last, so the user table is never
// read whole.
//
// Without typed words and with checked users, the list opens with a section
// of them: a "Selected" separator, the checked users by display name, an
// "All" separator, then every matching user. Typed words hide the section.
//
// Lives on the GUI thread and reads the main (default) connection there.
class UserListModel : public QAbstractListModel, public BaseContactListModel
{
    Q_OBJECT
    Q_INTERFACES(BaseContactListModel)

public:
    enum RowType { GroupRow = 0, UserRow = 1, SeparatorRow = 2 };

    // The row of every contact and group list, painted by the contact list
    // delegate; producers fill the fields of their kind only.
    struct RowData
    {
        RowType type = GroupRow;
        QString kivoId; // a personal group's decimal id
        QString displayName; // a separator's caption
        QString profession;
        QString presenceText; // one line
        KivoUser::PresenceStatus presenceStatus = KivoUser::Offline; // Pager for a pager-only user
        QString avatarUrl;
        KivoUser::AccountStatus accountStatus = KivoUser::Pending;
        bool checked = false;
        bool belongs = false; // groups: the signed-in user is a member
        bool openMembership = false; // groups: joined and left freely
        bool canBroadcast = false;
        bool hasPagerOnlyUser = false;
        bool canMessage = false;
    };

    static const int pageSize = 30;

    explicit UserListModel(QObject* parent = nullptr);
    ~UserListModel() override;

    // The model the roster registered; null when none is, or it was destroyed.
    static UserListModel* instance();
    static void setInstance(UserListModel* model);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The display role gives the display name, Qt::UserRole the kivo id and
    // Qt::UserRole + 1 the RowData; other roles nothing, without a statement.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Counts the matching users (rowCount does while nothing is counted).
    virtual void fetch() const;
    // Forgets the count without a model reset.
    void finishDatabaseQuery() override;

    // Separator captions of this model; empty ones read "Selected" and "All".
    void setLabels(const QString& selectedLabel, const QString& allLabel);

    QSet<QString> checkedKivoIds() const;
    // Replaces the checked set. The section shows the stored members of the
    // current personal group when `loadPersonalGroupMembers` is set, else the
    // checked users themselves.
    void setCheckedKivoIds(const QSet<QString>& kivoIds, bool loadPersonalGroupMembers);
    void setChecked(const QString& kivoId, bool checked);
    void toggleChecked(const QString& kivoId);

    // Stores the flag; userFavoriteChanged only when it was stored.
    bool setUserFavorite(const QString& kivoId, bool favorite);

    // The statements of the current configuration (for tests and logs).
    QString countStatement() const;
    QString selectStatement() const;

    // RowData of a row of userColumns() (or of a group row: display name,
    // kivo id, belongs, open membership, can broadcast, can message), and of
    // a user record.
    static RowData queryToRowData(const QSqlQuery& query, bool isGroup, bool hasPagerOnlyUser);
    static RowData userToRowData(const KivoUser& user);
    // The column list and the order of user rows.
    static QString sqlUserColumns();
    static QString sqlUserOrderBy();

public slots:
    // Words of the trimmed text; a change resets the list.
    void setFilter(const QString& text);
    // A condition of the program, never data: "u.favourite = 1", or one with
    // placeholders whose values are given. "AND " is put in front unless it
    // is there (in any case).
    void setExtraWhere(const QString& condition, const QVariantMap& values = QVariantMap());
    // Lists the group's members; forgets a personal group, and with a group
    // the typed words and the condition.
    void setGroupKivoId(const QString& kivoId);
    // The personal group being edited or shown; with `restrict` and an id
    // above 0 only its members are listed (the words and the condition go).
    void setPersonalGroupId(int id, bool restrict);
    void reset();

    void onUsersChanged(const QList<KivoUser>& users, int changeReason);
    void onUsersAdded(const QList<KivoUser>& users);
    void onUsersRemoved(const QList<QString>& kivoIds);
    void onAvatarAvailable(const QString& kivoId);

signals:
    void userFavoriteChanged(const QString& kivoId, bool favorite);

private:
    class Private;
    std::unique_ptr<Private> d;
};

Q_DECLARE_METATYPE(UserListModel::RowData)
