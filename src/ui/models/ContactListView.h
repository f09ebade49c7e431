#pragma once

#include "models/KivoUser.h"
#include "ui/models/UserListModel.h"

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QStyleOptionViewItem>

class QPainter;

// How a contact row is painted, for every list that shows users: a round
// avatar with its presence dot, the name, the profession and the presence
// text, on a blue band with a round left end when selected. The list view
// that shows the contact list models grows around these painters.
class ContactListView
{
public:
    static int contactRowHeight() { return 60; }
    static int avatarSize() { return 50; }

    // The row's user in the option's rectangle. The avatar comes from the
    // avatar provider, which the program does not have yet: until then only
    // the presence dot stands where the picture goes.
    static void paintContact(QPainter* painter, const QStyleOptionViewItem& option, bool selected,
                             const UserListModel::RowData& row);
    // The picture clipped to a circle in the square at the rectangle's
    // top-left, ringed in white when selected, with the presence dot at its
    // lower right.
    static void paintAvatarWithPresence(QPainter* painter, const QRect& rect, const QPixmap& picture,
                                        KivoUser::PresenceStatus status, bool selected);
    static QColor presenceColour(KivoUser::PresenceStatus status);
    static QColor selectionColour() { return QColor(0x00, 0x74, 0xA7); }
};
