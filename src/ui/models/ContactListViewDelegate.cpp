/*
 * Turns a model row into pixels: paint() takes the RowData out of the index and hands it to
 * painters that are mostly static and so usable without a delegate. Two flags choose the layout.
 * In group mode the base class draws the item and the icons go on top; otherwise separators,
 * contacts and check boxes are drawn here. sizeHint() reads the same group flag, so height and
 * painting agree, but setting a flag notifies no view: set it before the rows are laid out.
 */
#include "ui/models/ContactListViewDelegate.h"

#include "gui/connect/models/AvatarProvider.h"
#include "ui/models/RowAvatar.h"
#include "ui/models/UiModelsResources.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

const QColor separatorBackground(0xE5, 0xE5, 0xE5);
const QColor secondaryText(0x72, 0x72, 0x72);
const int nameFontPixels = 17;
const int detailFontPixels = 14;

// The resources have to be registered before a ":/" path can be read, so each image goes through
// here. A path that is not found gives a null pixmap.
QPixmap image(const char* path)
{
    UiModelsResources::ensureRegistered();
    return QPixmap(QString::fromLatin1(path));
}

// Text stays inside its rectangle: it is cut, not elided.
void drawText(QPainter* painter, const QRect& rect, int flags, const QFont& font, int pixels, const QColor& colour,
              const QString& text)
{
    // The caller's font is const, so a copy takes the pixel size. Intersecting the clip keeps
    // whatever clip the painter already has, and the save and restore confine clip, font and pen
    // to this one text.
    QFont sized = font;
    sized.setPixelSize(pixels);
    painter->save();
    painter->setClipRect(rect, Qt::IntersectClip);
    painter->setFont(sized);
    painter->setPen(colour);
    painter->drawText(rect, flags, text);
    painter->restore();
}

} // namespace

ContactListViewDelegate::ContactListViewDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QColor ContactListViewDelegate::selectionColor()
{
    return QColor(0x00, 0x74, 0xA7);
}

// The index is not looked at, so in contact mode a separator is as high as a contact.
QSize ContactListViewDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    Q_UNUSED(index)
    return QSize(option.rect.width(), m_groupModel ? groupRowHeight() : contactRowHeight());
}

void ContactListViewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    QStyleOptionViewItem copy = option;
    if (m_groupModel) {
        // The base class draws background, selection and text first; the icons would be covered if
        // they came before it.
        QStyledItemDelegate::paint(painter, copy, index);
        paintGroupIcons(painter, copy, index);
        return;
    }
    painter->save();
    // An index that holds no RowData yields a default-constructed one here, not an error.
    const auto row = index.data(Qt::UserRole + 1).value<UserListModel::RowData>();
    if (row.type == UserListModel::SeparatorRow) {
        paintSeparator(painter, copy, row.displayName);
    } else {
        // Narrows the contact so that its band and texts end left of the check box. With a right
        // edge of 299 and a box 16 pixels wide, the contact ends at 282 and the box covers 283 to
        // 298. The unchecked image's width serves for both states, so the two images need the same
        // width. The box itself is placed by the untouched option.rect.
        if (m_checkBoxesVisible)
            copy.rect.setRight(copy.rect.right() - (checkBoxUncheckedPixmap().width() + 1));
        paintContact(painter, copy, option.state.testFlag(QStyle::State_Selected), row);
        if (m_checkBoxesVisible)
            paintCheckBox(painter, option.rect, row.checked);
    }
    painter->restore();
}

// Leaves its render hints set on the painter. paint() wraps the call in save and restore; any
// other caller that goes on painting has to do the same.
void ContactListViewDelegate::paintContact(QPainter* painter, const QStyleOptionViewItem& option, bool selected,
                                           const UserListModel::RowData& row)
{
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    const QRect& r = option.rect;
    const int x = r.left();
    const int y = r.top();
    if (selected) {
        // A band whose left end is round around the picture.
        QPainterPath band;
        // Circle and rectangle overlap from x + 31 on, and the default odd-even rule would leave a
        // hole there.
        band.setFillRule(Qt::WindingFill);
        band.addEllipse(QRectF(x, y, contactRowHeight(), contactRowHeight()));
        // QRect::right() is the last column inside the rectangle, hence the + 1. For x = 0 and a
        // right edge of 299 the width is 269, which covers columns 31 to 299.
        band.addRect(QRectF(x + 31, y, r.right() - (x + 31) + 1, r.height()));
        painter->save();
        painter->setClipPath(band, Qt::IntersectClip);
        painter->setPen(Qt::NoPen);
        painter->fillRect(r, selectionColor());
        painter->restore();
    }
    // The corners are inclusive: a 50 pixel square, 5 pixels in from the row's top and left.
    paintAvatarWithPresence(painter, QRect(QPoint(x + 5, y + 5), QPoint(x + 54, y + 54)),
                            RowAvatar::avatar(row.kivoId, row.avatarUrl),
                            row.presenceStatus, selected);
    const QColor white(Qt::white);
    // The three text rectangles overlap, and the vertical alignment keeps the lines apart. In a
    // row from 0 to 59 the name starts at 3, the profession is centred between 6 and 54, and the
    // presence text sits on 56. On the blue band all three are white, since their own colours are
    // meant for a light background.
    drawText(painter, QRect(QPoint(x + 65, y + 3), QPoint(r.right(), y + 22)), Qt::AlignLeft | Qt::AlignTop,
             option.font, nameFontPixels, selected ? white : QColor(Qt::black), row.displayName);
    if (!row.profession.isEmpty())
        drawText(painter, QRect(QPoint(x + 65, y + 6), QPoint(r.right(), r.bottom() - 5)),
                 Qt::AlignLeft | Qt::AlignVCenter, option.font, detailFontPixels, selected ? white : secondaryText,
                 row.profession);
    if (!row.presenceText.isEmpty())
        drawText(painter, QRect(QPoint(x + 65, y + 5), QPoint(r.right(), r.bottom() - 3)),
                 Qt::AlignLeft | Qt::AlignBottom, option.font, detailFontPixels,
                 selected ? white : AvatarProvider::presenceToColor(row.presenceStatus), row.presenceText);
}

void ContactListViewDelegate::paintAvatarWithPresence(QPainter* painter, QRect rect, const QPixmap& pixmap,
                                                      KivoUser::PresenceStatus status, bool selected)
{
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    // A selected row's picture carries a white ring on the selection colour.
    AvatarProvider::paintAvatarWithPresence(painter, rect, pixmap, status, selected);
}

void ContactListViewDelegate::paintSeparator(QPainter* painter, const QStyleOptionViewItem& option,
                                             const QString& caption)
{
    painter->setPen(Qt::NoPen);
    painter->fillRect(option.rect, separatorBackground);
    // Only the caption is indented by 10 pixels; the background fills the whole row.
    drawText(painter, option.rect.adjusted(10, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, option.font,
             nameFontPixels, secondaryText, caption);
}

void ContactListViewDelegate::paintCheckBox(QPainter* painter, QRect rect, bool checked)
{
    const QPixmap box = checked ? checkBoxCheckedPixmap() : checkBoxUncheckedPixmap();
    // Centred vertically: a 16 pixel box in a 60 pixel row starts 22 pixels down. Expects the full
    // row rectangle, not the one narrowed for the contact.
    painter->drawPixmap(rect.right() - box.width(), rect.top() + (rect.height() - box.height()) / 2, box);
}

// The order of the tests ranks the chat bubbles: a pager-only user outranks canMessage, which
// outranks canBroadcast. A group with open membership that the user belongs to, and that allows
// both messages and broadcasts, gets the leave icon and the message bubble. The list is empty when
// nothing applies, and then nothing is painted.
QList<QPixmap> ContactListViewDelegate::groupIcons(const UserListModel::RowData& row)
{
    QList<QPixmap> icons;
    if (row.openMembership)
        icons << (row.belongs ? leaveGroupPixmap() : joinGroupPixmap());
    if (row.hasPagerOnlyUser)
        icons << chatPagerBroadcastPixmap();
    else if (row.canMessage)
        icons << chatMessagePixmap();
    else if (row.canBroadcast)
        icons << chatBroadcastPixmap();
    return icons;
}

void ContactListViewDelegate::paintGroupIcons(QPainter* painter, const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const
{
    const QList<QPixmap> icons = groupIcons(index.data(Qt::UserRole + 1).value<UserListModel::RowData>());
    // Cells of equal width are laid out from the right edge and filled left to right. With a right
    // edge of 199 and two icons the cells start at 159 and 179, and 16 pixel icons are drawn at
    // 161 and 181.
    int cell = option.rect.right() - groupIconWidth() * icons.size();
    for (const QPixmap& icon : icons) {
        painter->drawPixmap(cell + (groupIconWidth() - icon.width()) / 2,
                            option.rect.top() + (option.rect.height() - icon.height()) / 2, icon);
        cell += groupIconWidth();
    }
}

QPixmap ContactListViewDelegate::joinGroupPixmap()
{
    return image(":/gfx/mainwindow/join-group-16.png");
}

QPixmap ContactListViewDelegate::leaveGroupPixmap()
{
    return image(":/gfx/mainwindow/leave-group-16.png");
}

QPixmap ContactListViewDelegate::chatBroadcastPixmap()
{
    return image(":/gfx/mainwindow/chat-bubble-16.png");
}

QPixmap ContactListViewDelegate::chatMessagePixmap()
{
    return image(":/gfx/mainwindow/chat-bubble-filled-16.png");
}

QPixmap ContactListViewDelegate::chatPagerBroadcastPixmap()
{
    return image(":/gfx/mainwindow/chat-bubble-filled-orange-16.png");
}

QPixmap ContactListViewDelegate::checkBoxUncheckedPixmap()
{
    // Loaded once and kept to the end of the process (never destroyed after
    // the application object): every painted contact row asks for it.
    static const auto* box = new QPixmap(image(":/gfx/mainwindow/roster/contact_unchecked.png"));
    return *box;
}

QPixmap ContactListViewDelegate::checkBoxCheckedPixmap()
{
    // Kept for the life of the process, like the unchecked box.
    static const auto* box = new QPixmap(image(":/gfx/mainwindow/roster/contact_checked.png"));
    return *box;
}
