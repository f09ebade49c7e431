/*
 * Builds a recipient field from a wrapping layout that holds one chip per recipient and, as its
 * last item, the entry line with its completer. Picked rows, typed names closed by a separator and
 * contacts passed in by callers end in addContact(), which claims the recipient's id in the entry
 * line before it makes the chip; removeChip() and clear() give ids back. The claimed ids drive the
 * duplicate check, the contact limit and the result callers read, while m_chipIds links each chip
 * to its id. Added or removed chips and changes of width lead to resizeSelf(), which fixes the
 * height to the rows in use.
 */
#include "widget/ContactTextEdit.h"

#include "completion/KexiCompleter.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "gui/connect/models/AvatarProvider.h"
#include "models/KivoGroup.h"
#include "qslog/QsLog.h"
#include "ui/models/ContactListViewDelegate.h"
#include "ui/models/KivoUserListModel.h"
#include "util/QObjectLocator.h"
#include "webclient/WebClient.h"
#include "widget/AvatarWidget.h"
#include "widget/ContactLineEdit.h"
#include "widget/FlowLayout.h"
#include "widget/ModalLoop.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QListView>
#include <QMessageBox>
#include <QResizeEvent>
#include <QRegularExpression>
#include <QSqlDatabase>

#include <algorithm>

namespace {

// Rows of 60 pixels: more candidates scroll.
const int maxVisibleCandidates = 6;
// A row matches when a word of one of its user's name forms begins with the
// typed text.
const char* const wordBeginningPattern = "(.*\\s+)?%1.*";
// A row is 37 pixels high and the next one starts 44 below it, which leaves a gap of 7;
// anySizeHint() takes that gap off again after the last row.
const int oneRowHeight = 37;
const int rowPitch = 44;
const int chipMinimumHeight = 32;
const int lineEditMinimumWidth = 50;

const QRegularExpression& separators()
{
    static const QRegularExpression expression(QStringLiteral("[;,]"));
    return expression;
}

} // namespace

// The container, layout and entry line come first, because the completer attaches to the line,
// setWebClient() asks the line for its client and resizeSelf() measures the layout.
ContactTextEdit::ContactTextEdit(QWidget* parent) : QScrollArea(parent)
{
    m_container = new QWidget(this);
    m_container->setStyleSheet(QStringLiteral(".QWidget { background-color: transparent }"));
    setStyleSheet(QStringLiteral(".ContactTextEdit { background-color: transparent }"));

    m_layout = new FlowLayout(m_container, -1, -1, -1);
    m_layout->setContentsMargins(0, 0, 0, 0);

    m_lineEdit = new ContactLineEdit(m_container);
    m_layout->addWidget(m_lineEdit);
    m_lineEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_lineEdit->setMinimumWidth(lineEditMinimumWidth);
    // As a filter on the line, eventFilter() sees a key press before the line inserts the
    // character.
    m_lineEdit->installEventFilter(this);
    connect(m_lineEdit, &QLineEdit::textEdited, this, &ContactTextEdit::onTextEdited);

    // The completer offers the people in the order the user table gave
    // them (by first name), painted as the contact list paints its rows. The
    // pattern needs the scan over every row, sorted source or not.
    m_candidateModel = new KivoUserListModel(this);
    m_completer = new KexiCompleter(m_candidateModel, this);
    m_completer->setMaxVisibleItems(maxVisibleCandidates);
    m_completer->setRegExpCompletion(true);
    m_completer->setRegExpPattern(QLatin1String(wordBeginningPattern));
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setCompletionMode(KexiCompleter::PopupCompletion);
    m_completer->setModelSorting(KexiCompleter::CaseInsensitivelySortedModel);
    m_completer->setCompletionRole(KivoUserListModel::CompletionTextRole);
    m_completer->setWidget(m_lineEdit);
    // A view does not take ownership of its delegate, so the popup is passed as the parent too and
    // deletes it.
    m_completer->popup()->setItemDelegate(new ContactListViewDelegate(m_completer->popup()));
    // Every row is a contact row of one height: the list lays out thousands
    // of offers without asking each for its size.
    if (auto* list = qobject_cast<QListView*>(m_completer->popup()))
        list->setUniformItemSizes(true);
    connect(m_completer, qOverload<const QModelIndex&>(&KexiCompleter::activated), this,
            &ContactTextEdit::onCompleterActivated);
    m_lineEdit->attachCompleter(m_completer, m_candidateModel);

    // With no locator, or no client in it yet, the field starts without one; a later call of
    // setWebClient() can still supply it.
    if (QObjectLocator* locator = QObjectLocator::instance()) {
        if (auto* client = qobject_cast<WebClient*>(locator->webClient()))
            setWebClient(client);
    }

    // QScrollArea installs itself as an event filter on the widget it is given, which is how
    // resizes of the container reach eventFilter().
    setWidget(m_container);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setMinimumHeight(oneRowHeight);
    // One row high from the start, not whatever a layout would stretch a
    // scroll area to.
    resizeSelf();
}

ContactTextEdit::~ContactTextEdit() = default;

void ContactTextEdit::setPlaceholderText(const QString& text)
{
    m_lineEdit->setPlaceholderText(text);
}

QString ContactTextEdit::text() const
{
    return m_lineEdit->text();
}

// QLineEdit::setText() does not emit textEdited, so the slot is called by hand; a text that ends
// in a separator can therefore turn into a chip here as well.
void ContactTextEdit::setText(const QString& text)
{
    m_lineEdit->setText(text);
    onTextEdited(text);
}

// Walks the layout, so the chips come in the order shown; the cast skips the entry line, and a
// chip that removeChip() has taken out is gone from the list at once.
QList<AvatarWidget*> ContactTextEdit::chips() const
{
    QList<AvatarWidget*> list;
    for (int i = 0; i < m_layout->count(); ++i) {
        if (auto* chip = qobject_cast<AvatarWidget*>(m_layout->itemAt(i)->widget()))
            list << chip;
    }
    return list;
}

// Counts claimed ids rather than chips, so addContact() can ask right after filter(). A maximum of
// 0 means no limit; with a maximum of 3 the third id makes this true.
bool ContactTextEdit::limitReached() const
{
    return m_maxContactCount > 0 && m_lineEdit->filteredKivoIds().size() >= m_maxContactCount;
}

void ContactTextEdit::addContact(const KivoContact& contact)
{
    const bool isUser = contact.contactType == SipContact::User;
    // An invited person has no kivo id yet; the address tells two of them apart.
    const QString id = !contact.kivoId.isEmpty() ? contact.kivoId : isUser ? contact.email : QString();
    if (id.isEmpty()) {
        QLOG_WARN() << "Not adding a recipient that has neither a kivo id nor an e-mail address";
        return;
    }
    const QSqlDatabase db = QSqlDatabase::database();
    KivoUser user;
    KivoGroup group;
    // A user who is not in the table leaves `user` empty and still gets a chip further down,
    // unlike a group.
    if (isUser) {
        if (!contact.kivoId.isEmpty())
            user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, contact.kivoId, db);
    } else {
        group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, id, db);
        // No chip, so no id either: a recipient nobody can see or remove.
        if (group.kivoId.isEmpty()) {
            QLOG_WARN() << "Not adding group" << id << "missing from the group table";
            return;
        }
    }
    // filter() tests and claims the id in one step, so a second chip for the same recipient stops
    // here. It runs after the group lookup, so a group that was turned away leaves no claimed id
    // behind.
    if (!m_lineEdit->filter(id))
        return;

    auto* chip = new AvatarWidget(m_container);
    chip->setMiniMode(m_miniMode);
    chip->setCloseLabelVisible(!m_readOnly);
    chip->setStyleSheet(chip->styleSheet()
                        + QStringLiteral(" AvatarWidget {background-color: %1} ").arg(m_buttonBackgroundColor));
    chip->setMinimumHeight(chipMinimumHeight);
    // The limit is read when the chip is made; a later setMaxContactCount() does not change the
    // size policy of chips already there.
    if (m_maxContactCount == 1)
        chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (!isUser) {
        chip->setGroup(id, group.displayName(db));
    } else if (!user.kivoId.isEmpty()) {
        chip->setUser(user);
        setCustomRole(chip, user.kivoId);
    } else if (!contact.email.isEmpty()) {
        chip->setName(contact.displayName());
        chip->setProfession(QStringLiteral("Invited contact"));
        chip->setAvatar(AvatarProvider::defaultAvatar());
    } else {
        // A user this device has not met yet: the id is all there is to show.
        chip->setName(contact.displayName());
        chip->setAvatar(AvatarProvider::defaultAvatar());
    }
    // From here on the chip can be removed: onItemButtonClicked() ignores a chip without an entry,
    // and removeChip() needs the id to release it.
    m_chipIds.insert(chip, id);
    connect(chip, &AvatarWidget::closeClicked, this, &ContactTextEdit::onItemButtonClicked);

    // The entry line stays the last item.
    m_layout->removeWidget(m_lineEdit);
    m_layout->addWidget(chip);
    m_layout->addWidget(m_lineEdit);
    if (limitReached())
        m_lineEdit->hide();
    // After the layout has taken the chip in.
    QMetaObject::invokeMethod(this, "resizeSelf", Qt::QueuedConnection);
    if (!m_lineEdit->isHidden())
        QMetaObject::invokeMethod(this, "ensureLineEditVisible", Qt::QueuedConnection);
    // Groups and invited people without a kivo id are not announced. The signal comes last, when
    // the id is claimed and the chip is in the layout, so a receiver that calls kivoIds() or
    // chips() finds the new recipient.
    if (isUser && !contact.kivoId.isEmpty())
        emit userAdded(contact.kivoId);
}

void ContactTextEdit::removeChip(AvatarWidget* chip)
{
    // Taking the entry out and releasing the id belong together: the person can be offered and
    // added again, and another click on the same chip finds no entry.
    m_lineEdit->unfilter(m_chipIds.take(chip));
    // Out of the layout at once, so the height is measured without it.
    m_layout->removeWidget(chip);
    chip->hide();
    // The chip may be the sender of the signal being handled, so it must outlive this call; the
    // event loop deletes it later.
    chip->deleteLater();
}

void ContactTextEdit::clear()
{
    // Chips are deleted on the spot here, unlike in removeChip(), so do not call this from a slot
    // that a chip's own signal runs. findChildren() returns a separate list, which stays valid
    // while the children disappear.
    qDeleteAll(m_container->findChildren<AvatarWidget*>());
    m_chipIds.clear();
    m_lineEdit->clear();
    m_lineEdit->clearFilter();
    if (!m_readOnly && m_maxContactCount > 0 && m_lineEdit->isHidden())
        m_lineEdit->show();
    m_customRoles.clear();
    resizeSelf();
}

QSet<QString> ContactTextEdit::kivoIds() const
{
    return m_lineEdit->filteredKivoIds();
}

QString ContactTextEdit::firstKivoId() const
{
    // A QSet has no defined order: with several recipients this is an arbitrary one of them, so
    // the result is only meaningful for a field with a single recipient.
    const QSet<QString> ids = kivoIds();
    return ids.isEmpty() ? QString() : *ids.begin();
}

QString ContactTextEdit::firstDisplayName() const
{
    const QString id = firstKivoId();
    if (id.isEmpty())
        return QString();
    const QSqlDatabase db = QSqlDatabase::database();
    const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, id, db);
    if (!user.kivoId.isEmpty())
        return user.displayName();
    // The id alone does not tell a user from a group, so the group table is asked once the user
    // table has no match. An id found in neither, such as the address of an invited person, gives
    // an empty name.
    const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, id, db);
    if (!group.kivoId.isEmpty())
        return group.displayName(db);
    return QString();
}

void ContactTextEdit::setReadOnly(bool readOnly)
{
    if (readOnly == m_readOnly)
        return;
    m_readOnly = readOnly;
    // Back in editing, a field at its limit still has no room for another.
    m_lineEdit->setVisible(!readOnly && !limitReached());
    for (AvatarWidget* chip : chips())
        chip->setCloseLabelVisible(!readOnly);
    resizeSelf();
    QMetaObject::invokeMethod(this, "ensureLineEditVisible", Qt::QueuedConnection);
}

void ContactTextEdit::setMiniMode(bool mini)
{
    if (mini == m_miniMode)
        return;
    m_miniMode = mini;
    for (AvatarWidget* chip : chips())
        chip->setMiniMode(mini);
}

void ContactTextEdit::setMaxContactCount(int count)
{
    m_maxContactCount = count;
    // Only a limit of 1 gives a single row; 0, 2 or 20 all give three. Going from 5 to 10
    // therefore changes just the count and returns below, while going from 5 to 1 also changes the
    // height and the scroll bar.
    const int rows = count == 1 ? 1 : 3;
    if (rows == m_maxRows)
        return;
    m_maxRows = rows;
    resizeSelf();
    setVerticalScrollBarPolicy(count == 1 ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

void ContactTextEdit::setFilterOutMyself(bool filterOut)
{
    m_lineEdit->setFilterOutMyself(filterOut);
}

void ContactTextEdit::setButtonBackgroundColor(const QString& color)
{
    m_buttonBackgroundColor = color;
}

void ContactTextEdit::setCustomRolesPerKivoId(const QMap<QString, QString>& roles)
{
    m_customRoles = roles;
    if (!roles.isEmpty()) {
        for (AvatarWidget* chip : chips())
            setCustomRole(chip, chip->user().kivoId);
    }
    QMetaObject::invokeMethod(this, "resizeSelf", Qt::QueuedConnection);
}

void ContactTextEdit::setCustomRole(AvatarWidget* chip, const QString& kivoId)
{
    // An empty kivo id or one without a role leaves the profession text of the chip as it is.
    const QString role = kivoId.isEmpty() ? QString() : m_customRoles.value(kivoId);
    if (!role.isEmpty())
        chip->setProfession(role);
}

void ContactTextEdit::setWebClient(WebClient* client)
{
    // The first client stays for as long as the line holds it, so the signals are not connected
    // twice. Once that client has gone away, webClient() is null and a new one is accepted.
    if (!client || m_lineEdit->webClient())
        return;
    m_lineEdit->setWebClient(client);
    connect(client, &WebClient::usersAdded, this, &ContactTextEdit::onUsersAddedOrRemoved);
    connect(client, &WebClient::usersRemoved, this, &ContactTextEdit::onUsersAddedOrRemoved);
    connect(client, &WebClient::usersChanged, this, &ContactTextEdit::onUsersChanged);
}

QSize ContactTextEdit::anySizeHint(const QSize& size) const
{
    int rows = 1;
    // Only the row count is taken from this layout pass; the height is worked out from the
    // constants below.
    m_layout->doLayout(QRect(QPoint(0, 0), size), true, &rows);
    // Three rows give 44 * 3 - 7 = 125 pixels. Five rows give 125 as well while m_maxRows is 3,
    // and the rest is reached by scrolling.
    const int height = rows <= 1 ? oneRowHeight : rowPitch * std::min(rows, m_maxRows) - (rowPitch - oneRowHeight);
    return QSize(size.width(), height);
}

QSize ContactTextEdit::minimumSizeHint() const
{
    return anySizeHint(QScrollArea::minimumSizeHint());
}

QSize ContactTextEdit::sizeHint() const
{
    return minimumSizeHint();
}

void ContactTextEdit::onUsersAddedOrRemoved()
{
    m_lineEdit->refreshCompletion();
}

void ContactTextEdit::onItemButtonClicked()
{
    if (m_readOnly)
        return;
    // The chip is known only through sender(), so a direct call that no chip's signal led to does
    // nothing.
    auto* chip = qobject_cast<AvatarWidget*>(sender());
    if (!chip || !m_chipIds.contains(chip))
        return;
    removeChip(chip);
    resizeSelf();
    // The id was released by removeChip(), so limitReached() already counts without it: at a limit
    // of 3, removing one of three chips brings the entry line back.
    if (m_maxContactCount > 0 && m_lineEdit->isHidden() && !limitReached())
        m_lineEdit->show();
}

void ContactTextEdit::onCompleterActivated(const QModelIndex& index)
{
    // The index belongs to the popup, whose rows are the filtered offers, so the entry line
    // translates the row into a user. The line is cleared below even when the user was turned
    // down.
    const KivoUser user = m_lineEdit->userForCompletionRow(index.row());
    if (!user.kivoId.isEmpty() && !rejectPagerUser(user))
        addContact(KivoContact(user));
    // After the completer has put the row's text into the line.
    QMetaObject::invokeMethod(m_lineEdit, "clear", Qt::QueuedConnection);
}

void ContactTextEdit::onTextEdited(const QString& text)
{
    if (text.isEmpty() || (!text.endsWith(QLatin1Char(',')) && !text.endsWith(QLatin1Char(';'))))
        return;
    const QString typed = text.left(text.size() - 1);
    // For "Ann; Bob," the typed part is "Ann; Bob" and the separator sits at 3, so " Bob" is
    // looked up and "Ann;" stays in the line. Without an earlier separator the index is -1: the
    // whole text is looked up and nothing stays.
    const int separator = typed.lastIndexOf(separators());
    KivoUser user;
    if (!matchesCompletion(typed.mid(separator + 1), &user))
        return;
    if (!rejectPagerUser(user))
        addContact(KivoContact(user));
    // setText() does not emit textEdited, so this does not call the slot again. A pager contact's
    // name is removed too, after its message.
    m_lineEdit->setText(typed.left(separator + 1));
    m_completer->popup()->hide();
}

void ContactTextEdit::onUsersChanged(const QList<KivoUser>& users)
{
    const QList<AvatarWidget*> shown = chips();
    for (const KivoUser& user : users) {
        if (user.kivoId.isEmpty())
            continue;
        for (AvatarWidget* chip : shown) {
            if (chip->user().kivoId == user.kivoId) {
                chip->setUser(user);
                // The role is applied after setUser(), so a custom role has the last word over the
                // new user data. One match is enough, since filter() lets an id in only once.
                setCustomRole(chip, user.kivoId);
                break;
            }
        }
    }
    m_lineEdit->refreshCompletion();
}

void ContactTextEdit::resizeSelf()
{
    const int height = anySizeHint(size()).height();
    // Minimum and maximum are set to the same value, which fixes the height. The comparison ends
    // the chain when a new height changes the width, for instance through the scroll bar, and that
    // leads back here.
    if (height != maximumHeight()) {
        setMinimumHeight(height);
        setMaximumHeight(height);
    }
}

void ContactTextEdit::ensureLineEditVisible()
{
    ensureWidgetVisible(m_lineEdit, 0, m_lineEdit->height());
}

// `user` must not be null; it is overwritten in any case and is empty when the result is false.
// Spaces around the name do not matter, so the part after "; " can be passed as it is.
bool ContactTextEdit::matchesCompletion(const QString& text, KivoUser* user) const
{
    *user = m_lineEdit->userForDisplayNameExceptFiltered(text.trimmed());
    return !user->kivoId.isEmpty();
}

// True means the user was refused and the message has been shown, so callers only skip
// addContact().
bool ContactTextEdit::rejectPagerUser(const KivoUser& user)
{
    if (!user.isPagerOnlyUser)
        return false;
    ModalLoop::message(QMessageBox::Warning, this, QStringLiteral("kivo"),
                       QStringLiteral("Cannot add a pager contact to the conversation"));
    return true;
}

// Several names separated by ";" or "," become chips at once when the user
// presses ";" (or ":"); the key itself is inserted afterwards.
void ContactTextEdit::addRecognisedNames()
{
    QString remaining = m_lineEdit->text();
    bool recognised = false;
    // split() works on the text as it was, so `remaining` can shrink inside the loop. Parts that
    // match nobody stay in the line for the user to correct.
    for (const QString& part : remaining.split(separators())) {
        KivoUser user;
        if (!matchesCompletion(part, &user))
            continue;
        recognised = true;
        if (!rejectPagerUser(user))
            addContact(KivoContact(user));
        remaining.remove(part, Qt::CaseSensitive);
    }
    if (recognised) {
        m_lineEdit->setText(remaining);
        m_completer->popup()->hide();
    }
}

bool ContactTextEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_lineEdit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Semicolon || key == Qt::Key_Colon)
            addRecognisedNames();
    } else if (watched == m_container && event->type() == QEvent::Resize) {
        // Chips are often added before the field has its final width: the
        // rows, and so the height, follow every change of width.
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().width() != resize->oldSize().width())
            QMetaObject::invokeMethod(this, "resizeSelf", Qt::QueuedConnection);
    }
    // The event goes on to the base class in every case: the key still has to reach the line, and
    // QScrollArea updates its scroll bars from the container's resize.
    return QScrollArea::eventFilter(watched, event);
}
