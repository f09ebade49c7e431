#pragma once

#include "ui/models/BaseContactListModel.h"
#include "ui/models/UserListModel.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QVector>

// The roster's group lists, one category at a time: the signed-in user's
// groups and role groups, the on-call groups, or the personal groups. A
// category is read whole when it is first shown (there are few groups),
// narrowed by the beginning of a word of the group names. Rows are
// UserListModel::RowData of type GroupRow.
//
// Lives on the GUI thread; reads the main connection there (personal groups
// through kxlib's connection).
class GroupListModel : public QAbstractListModel, public BaseContactListModel
{
    Q_OBJECT
    Q_INTERFACES(BaseContactListModel)

public:
    enum Category : int { RegularGroups = 0, OnCallGroups = 1, PersonalGroups = 2 };
    Q_ENUM(Category)

    explicit GroupListModel(QObject* parent = nullptr);
    ~GroupListModel() override;

    // The rows of a new category are read by the next rowCount().
    void setCategory(Category category);
    Category category() const { return m_category; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // Display role, Qt::UserRole (kivo id; a personal group's decimal id) and
    // Qt::UserRole + 1 (the RowData) for a row that was read.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Nothing is kept open between reads.
    void finishDatabaseQuery() override {}

public slots:
    void reset();
    // Trimmed and lower-cased; a change reads the category again.
    void setFilter(const QString& text);
    void onUsersChanged(const QList<KivoUser>& users, int changeReason);
    void onUsersAdded(const QList<KivoUser>& users);
    void onUsersRemoved(const QList<QString>& kivoIds);
    void onOnCallGroupsChanged();
    void onGroupAddedChangedOrRemoved(const QString& kivoId);

private:
    void load() const;
    void loadRegularGroups() const;
    void loadOnCallGroups() const;
    void loadPersonalGroups() const;

    Category m_category = RegularGroups;
    mutable int m_count = -1;
    mutable QVector<UserListModel::RowData> m_rows;
    QString m_filter;
};
