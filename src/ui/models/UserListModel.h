#pragma once

#include "models/KivoUser.h"

#include <QMetaType>
#include <QString>

// The contact lists' row record and its making from a user record: the one
// row type that every contact and group list shows and every contact painter
// paints from. The database-backed list model of users grows around it.
class UserListModel
{
public:
    enum RowType { GroupRow = 0, UserRow = 1, SeparatorRow = 2 };

    // A new record has type 0, empty texts, zero numbers and false flags;
    // producers set only the fields of their kind.
    struct RowData
    {
        RowType type = GroupRow;
        QString kivoId; // a personal group's decimal id
        QString displayName; // a separator's label
        QString profession;
        QString presenceText; // one line
        KivoUser::PresenceStatus presenceStatus = KivoUser::Offline; // Pager for a pager-only user
        QString avatarUrl;
        KivoUser::AccountStatus accountStatus = KivoUser::Pending;
        bool checked = false;
        bool belongs = false;          // groups: the signed-in user is a member
        bool openMembership = false;   // groups: joined and left freely
        bool canBroadcast = false;
        bool hasPagerOnlyUser = false;
        bool canMessage = false;
    };

    // A user row: the display name (last name first), profession, presence
    // (pager for a pager-only user) with its one-line text, avatar URL and
    // account status.
    static RowData userToRowData(const KivoUser& user);
};

Q_DECLARE_METATYPE(UserListModel::RowData)
