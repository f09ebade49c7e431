#pragma once

#include "models/KivoUser.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>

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
    // Qt::UserRole + 1 (UserListModel::RowData). The completion text holds
    // the user's names in the orders people type them, one form a line.
    enum Role { AvatarRole = Qt::UserRole + 2, KivoUserRole = Qt::UserRole + 3, CompletionTextRole = Qt::UserRole + 4 };

    explicit KivoUserListModel(QObject* parent = nullptr);
    ~KivoUserListModel() override;

    void setUsers(const QList<KivoUser>& users);
    QList<KivoUser> users() const { return m_users; }
    // An empty user for a row out of range.
    KivoUser at(int row) const;
    // The rows of these ids are not selectable, so a completion never offers them.
    void setUnofferedIds(const QSet<QString>& kivoIds);
    QSet<QString> unofferedIds() const { return m_unoffered; }

    // "Adams, John Q.", "John Q. Adams", "John Adams", "John Quincy Adams" and
    // "Adams John Quincy", each once.
    static QString completionText(const KivoUser& user);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

public slots:
    // Each id removes the first row that has it.
    void onUsersRemoved(const QList<QString>& kivoIds);
    // Each user replaces the first row with its id, so a new name or presence shows.
    void onUsersChanged(const QList<KivoUser>& users, int changeReason);
    void onAvatarAvailable(const QString& kivoId);

private:
    int firstRowOf(const QString& kivoId) const;

    void setUserAt(int row, const KivoUser& user);

    QList<KivoUser> m_users;
    // Beside each user, made once: completing reads it on every keystroke.
    QVector<QString> m_completionTexts;
    QSet<QString> m_unoffered;
};
