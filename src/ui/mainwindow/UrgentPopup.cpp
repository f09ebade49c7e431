/*
 * Fills a list widget from the chat store and shows either that list or a label saying it is
 * empty. populate() turns each stored message into an item whose roles carry what the delegate
 * paints and the id that a click reports. A changed urgent count only sets the stale flag, and
 * show2() reads the store again when it finds the flag set, so a popup already open keeps its
 * rows. Open it with show2() and not show(), because the height is fitted to the rows there.
 */
#include "ui/mainwindow/UrgentPopup.h"

#include "core/connect/store/DBHelperConversation.h"
#include "dao/KivoUserDao.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/UrgentItemDelegate.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace {

// Five rows show without scrolling; a sixth brings the scroll bar.
constexpr int listChrome = 11;
// 5 * 66 + 11 = 341 pixels.
constexpr int maximumListHeight = 5 * UrgentItemDelegate::rowHeight + listChrome;

const char popupStyleSheet[] = "* { font-family: \"Verdana\"; }"
                          "QWidget#UrgentPopup { background: white; border: 2px solid #BABABA; }"
                          "QLabel#label { font-size: 9pt; font-weight: bold; }"
                          "QLabel#noMessagesLabel { font-size: 9pt; border-top: 1px solid #E5E5E5;"
                          " padding-left: 5px; padding-top: 8px; }"
                          "QListWidget#listWidget { border-top: 1px solid #E5E5E5; }";

} // namespace

UrgentPopup::UrgentPopup(QWidget* parent, AvatarSource avatars)
    : QWidget(parent, Qt::Popup)
    , m_avatars(std::move(avatars))
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("UrgentPopup"));
    setWindowTitle(QStringLiteral("Urgent Messages"));
    resize(280, 300);
    setMinimumSize(280, 0);
    setMaximumSize(280, 16777215);
    // The white background and border of the style sheet on a plain widget.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QLatin1String(popupStyleSheet));

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSizeConstraint(QLayout::SetMaximumSize);

    m_label = new QLabel(QStringLiteral("Urgent messages"), this);
    m_label->setObjectName(QStringLiteral("label"));
    layout->addWidget(m_label);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("listWidget"));
    m_list->setFrameShape(QFrame::NoFrame);
    // The view may measure one row and use it for the rest, which holds as long as the delegate's
    // size hint is the same for every row.
    m_list->setUniformItemSizes(true);
    m_delegate = new UrgentItemDelegate(m_list, m_list);
    m_list->setItemDelegate(m_delegate);
    layout->addWidget(m_list);

    m_noMessagesLabel = new QLabel(QStringLiteral("No urgent messages"), this);
    m_noMessagesLabel->setObjectName(QStringLiteral("noMessagesLabel"));
    m_noMessagesLabel->hide();
    layout->addWidget(m_noMessagesLabel);

    connect(m_list, &QListWidget::itemClicked, this, &UrgentPopup::onListItemClicked);
    // Comes last because it needs the list and the avatar source. It also makes the initial "not
    // stale" state true.
    populate();
}

UrgentPopup::~UrgentPopup() = default;

void UrgentPopup::setClock(Clock clock)
{
    m_delegate->setClock(std::move(clock));
}

void UrgentPopup::populate()
{
    m_list->clear();
    core::connect::ChatMessageList messages;
    core::connect::DBHelperConversation::getUrgentMessages(&messages);
    const QSqlDatabase db = core::connect::DBHelperConversation::defaultConnection();
    for (const core::connect::ChatMessagePtr& message : messages) {
        KivoUser sender = KivoUserDao::selectOneBy(KivoUserDao::KivoId, message->fromUserId, db);
        // A sender not stored yet is named by the id the message gives.
        if (sender.kivoId.isEmpty())
            sender.kivoId = message->fromUserId;
        auto* item = new QListWidgetItem(sender.displayName());
        item->setData(TextRole, message->text);
        item->setData(TimeRole, QDateTime::fromSecsSinceEpoch(message->timestamp));
        // Without a source the role stays unset; the delegate then reads a null pixmap and leaves
        // the picture's place blank.
        if (m_avatars)
            item->setData(AvatarRole, m_avatars(message->fromUserId));
        item->setData(MessageIdRole, message->id);
        m_list->addItem(item);
    }
    m_dirty = false;
}

void UrgentPopup::show2()
{
    if (m_dirty)
        populate();
    m_list->clearSelection();
    show();

    const int rows = m_list->count();
    QLOG_SUPPO() << "Showing urgent messages:" << rows;
    if (rows == 0) {
        m_list->hide();
        m_noMessagesLabel->show();
        // Releases the height that an earlier show with rows may have fixed; adjustSize() could
        // not shrink the popup otherwise.
        setMinimumHeight(0);
        setMaximumHeight(65536);
        adjustSize();
        return;
    }
    m_list->show();
    m_noMessagesLabel->hide();
    // The list's place as laid out now, and no later layout pass to undo the height.
    layout()->activate();
    const int top = m_list->y();
    // With the list at y = 40, three rows give 40 + 198 + 11 = 249 pixels, and eight rows are held
    // at 40 + 341 = 381. Setting this as both minimum and maximum fixes the popup's height.
    const int height = qMin(top + maximumListHeight, top + rows * UrgentItemDelegate::rowHeight + listChrome);
    setMinimumHeight(height);
    setMaximumHeight(height);
}

void UrgentPopup::onUrgentCountChanged(int)
{
    m_dirty = true;
}

void UrgentPopup::onListItemClicked(QListWidgetItem* item)
{
    // Closed before the signal, so the receiver does not run while the popup still holds the mouse
    // and keyboard.
    hide();
    emit messageClicked(item->data(MessageIdRole).toInt());
}
