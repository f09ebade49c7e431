#pragma once

#include "models/KivoUser.h"
#include "ui/models/UserListModel.h"

#include <QPixmap>
#include <QStyledItemDelegate>

class QPainter;

// Paints the rows of the contact lists from their RowData (Qt::UserRole + 1):
// a contact with a round picture, a presence dot and three lines of text, 60
// pixels high; a separator with its caption; a group (30 pixels) as a plain
// item with its join or leave and chat icons at the right; and, in picking
// mode, a check box at the right of each contact. The contact list view, the
// invitation and on-call rows and the recipient field's completion paint
// with it.
class ContactListViewDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit ContactListViewDelegate(QObject* parent = nullptr);

    void setGroupModel(bool groupModel) { m_groupModel = groupModel; }
    bool isGroupModel() const { return m_groupModel; }
    void setCheckBoxesVisible(bool visible) { m_checkBoxesVisible = visible; }
    bool checkBoxesVisible() const { return m_checkBoxesVisible; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static void paintContact(QPainter* painter, const QStyleOptionViewItem& option, bool selected,
                             const UserListModel::RowData& row);
    static void paintAvatarWithPresence(QPainter* painter, QRect rect, const QPixmap& pixmap,
                                        KivoUser::PresenceStatus status, bool selected);
    static void paintSeparator(QPainter* painter, const QStyleOptionViewItem& option, const QString& caption);
    static void paintCheckBox(QPainter* painter, QRect rect, bool checked);
    void paintGroupIcons(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    // The icons of a group row, left to right: join or leave when membership
    // is open, then at most one chat bubble (pager, message or broadcast).
    static QList<QPixmap> groupIcons(const UserListModel::RowData& row);

    static QPixmap joinGroupPixmap();
    static QPixmap leaveGroupPixmap();
    static QPixmap chatBroadcastPixmap();
    static QPixmap chatMessagePixmap();
    static QPixmap chatPagerBroadcastPixmap();
    static QPixmap checkBoxUncheckedPixmap();
    static QPixmap checkBoxCheckedPixmap();

    static int contactRowHeight() { return 60; }
    static int groupRowHeight() { return 30; }
    static int avatarSize() { return 50; }
    static int groupIconWidth() { return 20; }
    static QColor selectionColor();

private:
    bool m_groupModel = false;
    bool m_checkBoxesVisible = false;
};
