#include "widget/ContactLineEdit.h"

#include "dao/KivoUserDao.h"
#include "qslog/QsLog.h"
#include "ui/models/KivoUserListModel.h"
#include "webclient/WebClient.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QSqlDatabase>

#include <algorithm>

class ContactLineEdit::Private
{
public:
    QCompleter* completer = nullptr;
    KivoUserListModel* candidateModel = nullptr;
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

void ContactLineEdit::attachCompleter(QCompleter* completer, KivoUserListModel* candidateModel)
{
    d->completer = completer;
    d->candidateModel = candidateModel;
}

QCompleter* ContactLineEdit::contactCompleter() const
{
    return d->completer;
}

QList<KivoUser> ContactLineEdit::candidates() const
{
    return d->candidateModel ? d->candidateModel->users() : QList<KivoUser>();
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
    const QStringList words = typed.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words != d->lastWords) {
        const QList<KivoUser> found =
            KivoUserDao::getAutoCompletionList(words, QSqlDatabase::database(), maxCandidates);
        const QString me = d->filterOutMyself ? KivoUserDao::myKivoId() : QString();
        QList<KivoUser> candidates;
        QStringList names;
        for (const KivoUser& user : found) {
            if ((!me.isEmpty() && user.kivoId == me) || d->addedIds.contains(user.kivoId))
                continue;
            // Computed once; matching a typed name compares against it again and again.
            user.storedDisplayName = user.displayName();
            candidates << user;
            names << user.storedDisplayName;
        }
        d->candidateModel->setUsers(candidates);
        QLOG_DEBUG() << "Autocompletion names: " + names.join(QStringLiteral("; "));
        d->lastWords = words;
        searchServer(typed, words);
    }
    d->completer->setCompletionPrefix(QString());
    // The rows show pictures and three lines: the popup takes the width of
    // the field (the line's parent), not of the line after the chips.
    const int fieldWidth = parentWidget() ? parentWidget()->width() : width();
    d->completer->complete(QRect(-x(), 0, std::max(fieldWidth, width()), height()));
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
    d->lastWords.clear();
    if (popupVisible() || hasFocus())
        complete(Qt::Key_Space);
}

bool ContactLineEdit::filter(const QString& id)
{
    if (d->addedIds.contains(id))
        return false;
    d->addedIds.insert(id);
    return true;
}

void ContactLineEdit::unfilter(const QString& id)
{
    d->addedIds.remove(id);
}

void ContactLineEdit::clearFilter()
{
    d->addedIds.clear();
}

QSet<QString> ContactLineEdit::filteredKivoIds() const
{
    return d->addedIds;
}

void ContactLineEdit::setFilterOutMyself(bool filterOut)
{
    d->filterOutMyself = filterOut;
}

KivoUser ContactLineEdit::userForDisplayNameExceptFiltered(const QString& name) const
{
    for (const KivoUser& user : candidates()) {
        if (user.storedDisplayName.compare(name, Qt::CaseInsensitive) == 0 && !d->addedIds.contains(user.kivoId))
            return user;
    }
    return KivoUser();
}

KivoUser ContactLineEdit::userForCompletionRow(int row) const
{
    return d->candidateModel ? d->candidateModel->at(row) : KivoUser();
}

void ContactLineEdit::connectCompleter()
{
    if (d->completer)
        connect(d->completer, qOverload<const QString&>(&QCompleter::activated), this, &QLineEdit::setText,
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
        if (!popupOpen && (key == Qt::Key_Down || key == Qt::Key_F4))
            d->completer->complete();
        else if (popupOpen && key == Qt::Key_F4)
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

// Return and Enter pick a row only as the current one: the candidates have no
// completion text, so a typed name never matches a row and the key goes on to
// the parent widgets; a recipient is picked from the popup.
void ContactLineEdit::handleReturn(QKeyEvent* event)
{
    QCompleter* completer = d->completer;
    if (completer) {
        const bool popupOpen = popupVisible();
        if (!popupOpen)
            completer->setCompletionPrefix(text());
        const int count = completer->completionCount();
        if (count == 1) {
            completer->setCurrentRow(0);
            event->accept();
            hidePopup();
            return;
        }
        if (count > 1) {
            const QAbstractItemModel* model = completer->completionModel();
            for (int row = 0; row < count; ++row) {
                if (model->index(row, 0).data(completer->completionRole()).toString()
                    == completer->completionPrefix()) {
                    completer->setCurrentRow(row);
                    event->accept();
                    hidePopup();
                    return;
                }
            }
            const bool rowSelected = popupOpen && completer->popup()->currentIndex().isValid();
            if (!popupOpen) {
                completer->complete();
                event->accept();
                return;
            }
            if (!rowSelected) {
                event->accept();
                return;
            }
        }
    }
    hidePopup();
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
