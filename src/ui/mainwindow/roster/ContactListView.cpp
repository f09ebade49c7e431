/*
 * Turns mouse and context menu events on a list of contact or group rows into signals, check
 * toggles or a favourites menu. The two event overrides run first and store the button, the
 * positions and the menu's cause; the slots reached through the base class then decide from those
 * stored values. The row kind set in setModel() picks the branch that clicks and menus take. Model
 * resets and check toggles both move the scroll bar only after forcing the pending layout, since
 * its range is stale until then.
 */
#include "ui/mainwindow/roster/ContactListView.h"

#include "dao/KivoUserDao.h"
#include "qslog/QsLog.h"
#include "ui/models/ContactListViewDelegate.h"
#include "ui/models/GroupListModel.h"
#include "widget/ModalLoop.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QTimer>

namespace {

// Width of the strip at the right edge of a group row where clicks are tested against icons: room
// for two cells of 20 pixels.
const int iconZoneWidth = 40;

} // namespace

ContactListView::ContactListView(QWidget* parent) : MouseEaterListView(parent)
{
    setContextMenuPolicy(Qt::CustomContextMenu);
    // setItemDelegate() does not take ownership; the view as parent deletes the delegate.
    m_delegate = new ContactListViewDelegate(this);
    setItemDelegate(m_delegate);
    setGridSize(QSize(100, ContactListViewDelegate::contactRowHeight()));
    connect(this, &QWidget::customContextMenuRequested, this, &ContactListView::onCustomContextMenuRequested);
    connect(this, &QAbstractItemView::clicked, this, &ContactListView::onClicked);
}

void ContactListView::setModel(QAbstractItemModel* model, bool isGroupModel)
{
    // Passing the current model again changes nothing, not even the row kind.
    if (model == this->model())
        return;
    // Done while model() still returns the old model. If that model lives on, its resets would
    // otherwise keep saving and restoring this view's scroll position.
    if (QAbstractItemModel* old = this->model())
        disconnect(old, nullptr, this, nullptr);
    MouseEaterListView::setModel(model);
    if (model) {
        // Connected after the base class has made its own connections. Slots run in connection
        // order, so onModelReset() restores the scroll position after the view's own handling of
        // the reset.
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &ContactListView::onModelAboutToBeReset);
        connect(model, &QAbstractItemModel::modelReset, this, &ContactListView::onModelReset);
    }
    // The flag starts as false, matching the contact row height set in the constructor, so a first
    // contact model skips this block. Switching to groups turns the check boxes off; switching
    // back to contacts does not turn them on again.
    if (isGroupModel != m_groupModel) {
        if (isGroupModel) {
            setGridSize(QSize(100, ContactListViewDelegate::groupRowHeight()));
            m_checkBoxesVisible = false;
            m_delegate->setCheckBoxesVisible(false);
        } else {
            setGridSize(QSize(100, ContactListViewDelegate::contactRowHeight()));
        }
        m_groupModel = isGroupModel;
        m_delegate->setGroupModel(isGroupModel);
    }
}

void ContactListView::setCheckBoxesVisible(bool visible)
{
    // The member drives the hit test in onClicked(), the delegate's copy the painting; both have
    // to change together.
    m_checkBoxesVisible = visible;
    m_delegate->setCheckBoxesVisible(visible);
}

int ContactListView::contactRowHeight()
{
    return ContactListViewDelegate::contactRowHeight();
}

int ContactListView::avatarSize()
{
    return ContactListViewDelegate::avatarSize();
}

void ContactListView::paintContact(QPainter* painter, const QStyleOptionViewItem& option, bool selected,
                                   const UserListModel::RowData& row)
{
    ContactListViewDelegate::paintContact(painter, option, selected, row);
}

void ContactListView::mouseReleaseEvent(QMouseEvent* event)
{
    // Stored before the base class call, because that call emits clicked() and onClicked() reads
    // both values.
    m_lastReleasedButton = event->button();
    m_lastReleasePosition = event->pos();
    MouseEaterListView::mouseReleaseEvent(event);
}

bool ContactListView::viewportEvent(QEvent* event)
{
    // Where menus open on the press (X11), the release comes after the
    // menu; the event itself tells a mouse's menu from the keyboard's.
    if (event->type() == QEvent::ContextMenu) {
        const auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        // Also stored ahead of the base class call, from which customContextMenuRequested() is
        // emitted; its slot reads the cause and later the global position.
        m_contextMenuByMouse = menuEvent->reason() == QContextMenuEvent::Mouse;
        m_contextMenuGlobalPosition = menuEvent->globalPos();
    }
    return MouseEaterListView::viewportEvent(event);
}

void ContactListView::onClicked(const QModelIndex& index)
{
    if (m_lastReleasedButton != Qt::LeftButton)
        return;
    // A copy, so the position stays fixed even if a slot runs its own event loop and another
    // release overwrites the member.
    const QPoint position = m_lastReleasePosition;
    if (m_groupModel) {
        onGroupRowClicked(index, position);
        return;
    }
    auto* users = qobject_cast<UserListModel*>(model());
    // The check box zone is as wide as the unchecked picture: with a picture of 20 pixels and a
    // viewport of 200, x from 181 on toggles. A separator hit there is not toggled and goes on to
    // the id test below.
    if (users && m_checkBoxesVisible &&
        position.x() > viewport()->width() - ContactListViewDelegate::checkBoxUncheckedPixmap().width()) {
        const auto row = index.data(Qt::UserRole + 1).value<UserListModel::RowData>();
        if (row.type != UserListModel::SeparatorRow) {
            toggleChecked(users, index.data(Qt::UserRole).toString());
            return;
        }
    }
    const QString kivoId = index.data(Qt::UserRole).toString();
    if (!kivoId.isEmpty())
        emit contactClicked(kivoId, false);
}

void ContactListView::onGroupRowClicked(const QModelIndex& index, const QPoint& position)
{
    // The icon cells are laid from the right edge of the rows, which is the
    // viewport's: the chat icon rightmost, join or leave before it.
    const int w = viewport()->width();
    if (position.x() > w - iconZoneWidth) {
        const auto row = index.data(Qt::UserRole + 1).value<UserListModel::RowData>();
        if (!row.kivoId.isEmpty()) {
            const int bottom = viewport()->height() - 1;
            QList<IconDesc> icons;
            // Cells are tested by x alone, as the index already names the row; hence the full
            // viewport height. The chat cell comes first so that the next step knows whether the
            // right edge is taken. In a viewport 200 wide it covers x 180 to 199, both ends
            // included.
            if (row.canBroadcast || row.hasPagerOnlyUser || row.canMessage)
                icons.append({1, QRect(QPoint(w - 20, 0), QPoint(w - 1, bottom))});
            if (row.openMembership) {
                // Beside a chat cell this one covers x 160 to 179 in a viewport 200 wide; without
                // one it moves to the edge, 180 to 199.
                const int left = icons.isEmpty() ? w - 20 : w - 40;
                icons.append({0, QRect(QPoint(left, 0), QPoint(left + 19, bottom))});
            }
            bool hit = false;
            for (const IconDesc& icon : icons) {
                if (!icon.rect.contains(position))
                    continue;
                QLOG_DEBUG() << "Clicked icon: " << icon.kind;
                if (icon.kind == 0)
                    emit joinLeaveGroupClicked(row.kivoId, row.displayName, !row.belongs);
                else
                    emit contactClicked(row.kivoId, row.hasPagerOnlyUser);
                hit = true;
            }
            // A click in the strip that meets no icon falls through and opens the group like a
            // click elsewhere on the row.
            if (hit)
                return;
        }
    }
    const QString id = index.data(Qt::UserRole).toString();
    const auto* groups = qobject_cast<const GroupListModel*>(model());
    if (!groups)
        return;
    switch (groups->category()) {
    case GroupListModel::OnCallGroups:
        emit onCallGroupClicked(id);
        break;
    case GroupListModel::PersonalGroups:
        // Personal groups are announced by number; toInt() gives 0 for an id that is not numeric.
        emit personalGroupClicked(id.toInt());
        break;
    default:
        emit groupClicked(id);
        break;
    }
}

void ContactListView::toggleChecked(UserListModel* users, const QString& kivoId)
{
    // The user moves into or out of the section of checked users above the
    // visible rows: the rows in view stay where they are.
    QScrollBar* bar = verticalScrollBar();
    // Both values are read before the toggle, since the model may change the rows at once. The
    // difference between the new and old maximum is the height gained or lost: if the maximum
    // grows from 600 to 660, a value of 120 becomes 180.
    const int value = bar->value();
    const int maximum = bar->maximum();
    users->toggleChecked(kivoId);
    // Runs once control is back in the event loop; with the view as context, the call is dropped
    // if the view is destroyed first.
    QTimer::singleShot(0, this, [this, value, maximum] {
        executeDelayedItemsLayout();
        QScrollBar* bar = verticalScrollBar();
        // If the bar has moved meanwhile, the newer position is kept.
        if (bar->value() == value)
            bar->setValue(value + (bar->maximum() - maximum));
    });
}

void ContactListView::onCustomContextMenuRequested(const QPoint& point)
{
    // A menu asked for by keyboard is ignored.
    if (!m_contextMenuByMouse)
        return;
    if (m_groupModel) {
        // The point arrives in viewport coordinates, so it is mapped to those of the view. This
        // happens for group models of every category.
        emit personalGroupContextMenuRequested(viewport()->mapTo(this, point));
        return;
    }
    // Below the last row the index is invalid and its data converts to a default RowData with an
    // empty id.
    const QModelIndex index = indexAt(point);
    const auto row = index.data(Qt::UserRole + 1).value<UserListModel::RowData>();
    // Nothing to offer on a separator or below the last row.
    if (!row.kivoId.isEmpty())
        onContextMenuRequested(row.kivoId);
}

void ContactListView::onContextMenuRequested(const QString& kivoId)
{
    const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, QSqlDatabase::database());
    // On the heap: a logout meanwhile closes it, and its window may go after.
    const QPointer<QMenu> menu(new QMenu(this));
    // The action goes with the menu whether or not it was chosen.
    auto* action = new QAction(menu);
    // Holds the state to be set, not the current one: for a user who is not a favourite it is true
    // and the text offers to add. The action carries it with the id as properties, because the
    // slot gets no arguments.
    const bool favourite = !user.favourite;
    action->setText(favourite ? tr("Add to Favorites") : tr("Remove from Favorites"));
    action->setProperty("favourite", favourite);
    action->setProperty("kivoId", kivoId);
    connect(action, &QAction::triggered, this, &ContactListView::onAddRemoveFavoritesActionTriggered);
    menu->addAction(action);
    ModalLoop::exec(menu, m_contextMenuGlobalPosition);
    // If the menu was destroyed while it was open, the pointer is null and the delete does
    // nothing. Only the local pointer is used here, so the view itself may be gone by now.
    delete menu.data();
}

void ContactListView::onAddRemoveFavoritesActionTriggered()
{
    // Null when the slot is called directly and not through a signal.
    QObject* action = sender();
    if (!action)
        return;
    if (UserListModel* users = UserListModel::instance())
        users->setUserFavorite(action->property("kivoId").toString(), action->property("favourite").toBool());
    // Deferred because the action is still emitting its signal. If the menu deletes it earlier, Qt
    // discards the pending deletion.
    action->deleteLater();
}

void ContactListView::onModelAboutToBeReset()
{
    // Read before the rows go; onModelReset() puts it back.
    m_savedScrollValue = verticalScrollBar() ? verticalScrollBar()->value() : 0;
}

void ContactListView::onModelReset()
{
    // The range follows the new rows only once they are laid out.
    executeDelayedItemsLayout();
    verticalScrollBar()->setValue(m_savedScrollValue);
}
