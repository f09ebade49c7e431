#include "ui/models/UserListModel.h"

UserListModel::RowData UserListModel::userToRowData(const KivoUser& user)
{
    RowData row;
    row.type = UserRow;
    row.kivoId = user.kivoId;
    row.displayName = user.displayName();
    row.profession = user.profession;
    row.presenceStatus = user.isPagerOnlyUser ? KivoUser::Pager : user.presenceStatus;
    row.presenceText = KivoUser::presenceToString(row.presenceStatus, user.presenceMessage);
    row.avatarUrl = user.avatarUrl;
    row.accountStatus = user.accountStatus;
    return row;
}
