#pragma once

#include "ui/models/UserListModel.h"
#include "widget/MouseEaterListView.h"

#include <QPoint>
#include <QRect>
#include <QString>

class ContactListViewDelegate;
class QStyleOptionViewItem;

// The list of contacts (a UserListModel, with its separators) or of groups
// (a GroupListModel) in the roster and the personal-group picker. Clicks
// become signals the roster acts on: a contact row opens a chat; a group row
// opens its group, on-call group or personal group, and its icons join or
// leave the group or start a group chat; in picking mode the check box at a
// contact's right edge checks it. A right click on a contact offers to add it
// to the favourites or remove it.
//
// Clicks are placed by the position of the mouse release itself, never by
// where the cursor is when the signal is handled.
class ContactListView : public MouseEaterListView
{
    Q_OBJECT

public:
    explicit ContactListView(QWidget* parent = nullptr);

    // Switches between contact rows (60 pixels) and group rows (30 pixels);
    // group rows have no check boxes.
    void setModel(QAbstractItemModel* model, bool isGroupModel);
    bool isGroupModel() const { return m_groupModel; }
    // Takes effect at the next paint.
    void setCheckBoxesVisible(bool visible);
    bool checkBoxesVisible() const { return m_checkBoxesVisible; }
    ContactListViewDelegate* delegate() const { return m_delegate; }

    // The rows' images (join, leave, the chat bubbles, the check boxes) are
    // the delegate's: ContactListViewDelegate::chatMessagePixmap() and so on.
    static int contactRowHeight();
    static int avatarSize();
    static void paintContact(QPainter* painter, const QStyleOptionViewItem& option, bool selected,
                             const UserListModel::RowData& row);

signals:
    // A contact row, or the chat icon of a group row (flagged when the
    // group has a pager-only member).
    void contactClicked(const QString& kivoId, bool isPagerBroadcast);
    // `join` when the user is not a member.
    void joinLeaveGroupClicked(const QString& kivoId, const QString& displayName, bool join);
    void onCallGroupClicked(const QString& kivoId);
    void groupClicked(const QString& kivoId);
    void personalGroupClicked(int id);
    // In view coordinates.
    void personalGroupContextMenuRequested(const QPoint& position);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    // The favourites menu of one user, modal.
    void onContextMenuRequested(const QString& kivoId);

private slots:
    void onCustomContextMenuRequested(const QPoint& point);
    void onClicked(const QModelIndex& index);
    void onModelAboutToBeReset();
    void onModelReset();
    void onAddRemoveFavoritesActionTriggered();

private:
    // Every model comes with its row kind, through the setter above.
    using MouseEaterListView::setModel;

    struct IconDesc
    {
        int kind; // 0 join or leave, 1 chat
        QRect rect;
    };

    void onGroupRowClicked(const QModelIndex& index, const QPoint& position);
    void toggleChecked(UserListModel* users, const QString& kivoId);

    bool m_groupModel = false;
    ContactListViewDelegate* m_delegate = nullptr;
    int m_savedScrollValue = 0;
    Qt::MouseButton m_lastReleasedButton = Qt::NoButton;
    QPoint m_lastReleasePosition;
    bool m_contextMenuByMouse = false;
    QPoint m_contextMenuGlobalPosition;
    bool m_checkBoxesVisible = false;
};
