#include "widget/ContactLineEdit.h"

#include "completion/KexiCompleter.h"
#include "dao/KivoUserDao.h"
#include "db/DatabaseThread.h"
#include "ui/models/KivoUserListModel.h"
#include "util/qtpromise/PromiseDispatch.h"
#include "webclient/WebClient.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QSqlDatabase>

#include <algorithm>

class ContactLineEdit::Private
{
public:
    KexiCompleter* completer = nullptr;
    KivoUserListModel* candidateModel = nullptr;
    // The user table is read when a completion needs it and this is set.
    bool candidatesStale = true;
    // Counts the reads asked for; only the last one's answer is taken.
    int loadGeneration = 0;
    int takenGeneration = 0;
    int pendingLoads() const { return loadGeneration - takenGeneration; }
    QStringList lastWords;
    QSet<QString> addedIds;
    QPointer<WebClient> webClient;
    QString lastSearch;
    bool filterOutMyself = true;
};

ContactLineEdit::ContactLineEdit(QWidget* parent) : QLineEdit(parent), d(std::make_unique<Private>())
{
}

ContactLineEdit::~ContactLineEdit() = default;

void ContactLineEdit::attachCompleter(KexiCompleter* completer, KivoUserListModel* candidateModel)
{
    d->completer = completer;
    d->candidateModel = candidateModel;
}

KexiCompleter* ContactLineEdit::contactCompleter() const
{
    return d->completer;
}

QList<KivoUser> ContactLineEdit::candidates() const
{
    QList<KivoUser> users;
    if (!d->completer)
        return users;
    const QAbstractItemModel* offered = d->completer->completionModel();
    for (int row = 0; row < offered->rowCount(); ++row)
        users << offered->index(row, 0).data(KivoUserListModel::KivoUserRole).value<KivoUser>();
    return users;
}

bool ContactLineEdit::popupVisible() const
{
    return d->completer && d->completer->popup()->isVisible();
}

void ContactLineEdit::hidePopup()
{
    if (d->completer)
        d->completer->popup()->hide();
}

// Reading everyone scales with the user table: in a session it runs on the
// database thread, and the completion runs again once the people arrive.
// Without one (a field over a plain connection) it reads at once.
void ContactLineEdit::loadCandidates() const
{
    if (!d->candidateModel || !d->candidatesStale)
        return;
    d->candidatesStale = false;
    const int generation = ++d->loadGeneration;
    DatabaseThread* thread = DatabaseThread::instance();
    if (!thread) {
        d->takenGeneration = generation;
        d->candidateModel->setUsers(KivoUserDao::getCompletionCandidates(QSqlDatabase::database()));
        updateUnoffered();
        return;
    }
    const QPointer<ContactLineEdit> self(const_cast<ContactLineEdit*>(this));
    // Back through this thread's mailbox, whose hand-over ThreadSanitizer
    // sees: a functor queued to Qt is copied after any mark of ours.
    const QtPromisePrivate::ThreadMailboxPtr back = QtPromisePrivate::currentThreadMailbox();
    thread->post(
        [self, generation, back](QSqlDatabase db) {
            const QList<KivoUser> users = KivoUserDao::getCompletionCandidates(db);
            QtPromisePrivate::qtpromise_defer(back, [self, generation, users] {
                if (self)
                    self->takeCandidates(generation, users);
            });
        },
        const_cast<ContactLineEdit*>(this));
}

void ContactLineEdit::takeCandidates(int generation, const QList<KivoUser>& users)
{
    // A later change of the user list asked for a newer read.
    if (generation != d->loadGeneration || !d->candidateModel)
        return;
    d->takenGeneration = generation;
    d->candidateModel->setUsers(users);
    updateUnoffered();
    if (!text().isEmpty() && (popupVisible() || hasFocus()))
        complete(Qt::Key_unknown);
}

bool ContactLineEdit::candidatesLoaded() const
{
    return !d->candidatesStale && d->pendingLoads() == 0;
}

void ContactLineEdit::updateUnoffered() const
{
    if (!d->candidateModel)
        return;
    QSet<QString> unoffered = d->addedIds;
    const QString me = d->filterOutMyself ? KivoUserDao::myKivoId() : QString();
    if (!me.isEmpty())
        unoffered.insert(me);
    d->candidateModel->setUnofferedIds(unoffered);
}

void ContactLineEdit::complete(int key)
{
    Q_UNUSED(key)
    if (!d->completer || isReadOnly() || echoMode() != QLineEdit::Normal)
        return;
    const QString typed = text();
    if (typed.isEmpty()) {
        hidePopup();
        return;
    }
    loadCandidates();
    const QStringList words = typed.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words != d->lastWords) {
        d->lastWords = words;
        searchServer(typed, words);
    }
    d->completer->setCompletionPrefix(typed);
    // The rows show pictures and three lines: the popup takes the width of
    // the field (the line's parent), not of the line after the chips.
    const int fieldWidth = parentWidget() ? parentWidget()->width() : width();
    d->completer->complete(QRect(-x(), 0, std::max(fieldWidth, width()), height()));
    // The first person offered is current, so Return takes them.
    QAbstractItemView* popup = d->completer->popup();
    if (popup->isVisible() && !popup->currentIndex().isValid())
        popup->setCurrentIndex(popup->model()->index(0, 0));
}

// While the contact list is still downloading, the user table may not hold
// the person yet: the server is asked, and what it finds arrives through the
// web client's user signals.
void ContactLineEdit::searchServer(const QString& text, const QStringList& words)
{
    if (text.size() < 2 || words.size() != 1 || !d->webClient || !d->webClient->isGetPagedContactsInProcess())
        return;
    if (d->lastSearch == text || d->lastSearch.contains(text))
        return;
    d->webClient->searchContacts(text);
    d->lastSearch = text;
}

void ContactLineEdit::refreshCompletion()
{
    d->candidatesStale = true;
    d->lastWords.clear();
    if (popupVisible() || hasFocus())
        complete(Qt::Key_Space);
}

bool ContactLineEdit::filter(const QString& id)
{
    if (d->addedIds.contains(id))
        return false;
    d->addedIds.insert(id);
    updateUnoffered();
    return true;
}

void ContactLineEdit::unfilter(const QString& id)
{
    d->addedIds.remove(id);
    updateUnoffered();
}

void ContactLineEdit::clearFilter()
{
    d->addedIds.clear();
    updateUnoffered();
}

QSet<QString> ContactLineEdit::filteredKivoIds() const
{
    return d->addedIds;
}

void ContactLineEdit::setFilterOutMyself(bool filterOut)
{
    d->filterOutMyself = filterOut;
    updateUnoffered();
}

KivoUser ContactLineEdit::userForDisplayNameExceptFiltered(const QString& name) const
{
    if (!d->candidateModel)
        return KivoUser();
    loadCandidates();
    const QSet<QString> unoffered = d->candidateModel->unofferedIds();
    for (const KivoUser& user : d->candidateModel->users()) {
        if (user.storedDisplayName.compare(name, Qt::CaseInsensitive) == 0 && !unoffered.contains(user.kivoId))
            return user;
    }
    return KivoUser();
}

KivoUser ContactLineEdit::userForCompletionRow(int row) const
{
    if (!d->completer)
        return KivoUser();
    const QModelIndex index = d->completer->completionModel()->index(row, 0);
    return index.isValid() ? index.data(KivoUserListModel::KivoUserRole).value<KivoUser>() : KivoUser();
}

void ContactLineEdit::connectCompleter()
{
    if (d->completer)
        connect(d->completer, qOverload<const QString&>(&KexiCompleter::activated), this, &QLineEdit::setText,
                Qt::UniqueConnection);
}

void ContactLineEdit::disconnectCompleter()
{
    if (d->completer)
        disconnect(d->completer, nullptr, this, nullptr);
}

WebClient* ContactLineEdit::webClient() const
{
    return d->webClient;
}

void ContactLineEdit::setWebClient(WebClient* client)
{
    d->webClient = client;
}

void ContactLineEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool popupOpen = popupVisible();
    if (popupOpen && key == Qt::Key_Escape) {
        // The completer closes the popup for a key left unaccepted.
        event->ignore();
        return;
    }
    if (d->completer) {
        if (!popupOpen && (key == Qt::Key_Down || key == Qt::Key_F4)) {
            complete(key);
            return;
        }
        if (popupOpen && key == Qt::Key_F4)
            hidePopup();
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        handleReturn(event);
        return;
    }

    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (ctrl && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        complete(key);
        return;
    }
    const bool editable = !isReadOnly();
    if (editable && !ctrl && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
        QLineEdit::keyPressEvent(event);
        complete(key);
        return;
    }
    if (editable && !event->text().isEmpty() && event->text().at(0).isPrint()) {
        QLineEdit::keyPressEvent(event);
        complete(key);
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// With the popup open, Return is left to the completer, which picks the
// current row (the first offer unless the user moved) or, with none, only
// closes the popup. With it closed, typed text that people match opens it
// again; otherwise the key travels on to the parent widgets.
void ContactLineEdit::handleReturn(QKeyEvent* event)
{
    if (popupVisible()) {
        event->ignore();
        return;
    }
    if (d->completer && !text().isEmpty()) {
        complete(event->key());
        if (popupVisible()) {
            event->accept();
            return;
        }
    }
    connectCompleter();
    QLineEdit::keyPressEvent(event);
    event->ignore();
}

void ContactLineEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    if (d->completer) {
        d->completer->setWidget(this);
        connectCompleter();
        // Read before the first key, so the people are there when it comes.
        loadCandidates();
    }
    update();
}

void ContactLineEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    disconnectCompleter();
    update();
}

void ContactLineEdit::inputMethodEvent(QInputMethodEvent* event)
{
    QLineEdit::inputMethodEvent(event);
    if (!isReadOnly() && event->isAccepted() && !event->commitString().isEmpty())
        complete(Qt::Key_unknown);
}
