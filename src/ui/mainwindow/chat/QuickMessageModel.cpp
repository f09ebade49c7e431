/*
 * Keeps the quick messages in memory as a full list and, while a filter is set, a second list of
 * matching copies, and shows one of the two as table rows. Construction loads the stored texts,
 * then repeats unfinished server deletions and offers the texts that have no uuid. User changes go
 * to the database, to both lists and to the server; the view is told only about rows it can see.
 * Because the lists hold separate copies, entries are matched between them by database id, never
 * by row. Server answers come back through callbacks that fill in a uuid or shorten the stored
 * list of pending deletions.
 */
#include "ui/mainwindow/chat/QuickMessageModel.h"

#include "dao/QuickMessageDao.h"
#include "qslog/QsLog.h"
#include "util/RichText.h"
#include "util/Settings.h"
#include "webclient/KivoWebError.h"
#include "webclient/WebClient.h"
#include "widget/ModalLoop.h"

#include <QApplication>
#include <QInputDialog>
#include <QPointer>

using core::connect::QuickMessage;

namespace {

const QString generalCategory = QStringLiteral("general");
// This group and the key below locate the pending deletions in the settings. Changing either
// string would leave the deletions already stored there unread.
const QString settingsGroup = QStringLiteral("QuickMessageModel");
const QString pendingDeletionsKey = QStringLiteral("pendingDeletions");

// Qt's default connection, which may be used only in the thread that created it.
QSqlDatabase mainConnection()
{
    return QSqlDatabase::database();
}

int indexOfId(const QList<QuickMessage>& list, int id)
{
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i).id == id)
            return i;
    return -1;
}

} // namespace

QuickMessageModel::QuickMessageModel(WebClient* webClient, QObject* parent)
    : QAbstractListModel(parent), m_webClient(webClient)
{
    // A text whose server deletion has not gone through yet came back with
    // the server's list: it stays deleted here and its deletion is retried.
    const QStringList pending = pendingDeletions();
    for (const QuickMessage& message : QuickMessageDao::selectByDisplayOrder(mainConnection())) {
        if (!message.uuid.isEmpty() && pending.contains(message.uuid)) {
            QuickMessageDao::deleteById(message.id, mainConnection());
            continue;
        }
        m_all.append(message);
    }
    if (!m_webClient)
        return;
    retryPendingDeletions();
    for (const QuickMessage& message : qAsConst(m_all))
        if (message.uuid.isEmpty())
            upload(message);
}

// --- The model ---------------------------------------------------------------

const QList<QuickMessage>& QuickMessageModel::displayed() const
{
    // The filter text decides, not the size of the filtered list, so a filter without matches
    // shows no rows instead of all of them.
    return m_filter.isEmpty() ? m_all : m_filtered;
}

int QuickMessageModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : displayed().size();
}

int QuickMessageModel::columnCount(const QModelIndex& parent) const
{
    // Columns 1 and 2 carry no data: the popup paints its edit and delete
    // icons there.
    return parent.isValid() ? 0 : 3;
}

QVariant QuickMessageModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() != 0 || index.row() >= rowCount())
        return QVariant();
    const QuickMessage& message = displayed().at(index.row());
    switch (role) {
    case Qt::ToolTipRole:
        // Quick messages come from the server too: a tooltip shows the text as written.
        return RichText::fromPlainText(message.message);
    case Qt::DisplayRole:
    case TextRole:
        return message.message;
    case IdRole:
        return message.id;
    case DisplayOrderRole:
        return message.displayOrder;
    case CategoryRole:
        return message.category;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> QuickMessageModel::roleNames() const
{
    return {{IdRole, "id"}, {TextRole, "text"}, {DisplayOrderRole, "displayOrder"}};
}

bool QuickMessageModel::contains(const QString& text) const
{
    // Searches the full list whatever the filter, ignoring case and the blanks around the given
    // text: " Hello " finds a stored "hello".
    const QString wanted = text.trimmed().toLower();
    for (const QuickMessage& message : m_all)
        if (message.message.toLower() == wanted)
            return true;
    return false;
}

QuickMessage QuickMessageModel::message(int row) const
{
    // A row out of range gives a default-constructed message instead of failing.
    return displayed().value(row);
}

int QuickMessageModel::messageIndex(int id) const
{
    return indexOfId(m_all, id);
}

bool QuickMessageModel::matchesFilter(const QuickMessage& message) const
{
    // Only the message needs lowering here, because setFilter stores the filter already trimmed
    // and in lower case.
    return m_filter.isEmpty() || message.message.toLower().contains(m_filter);
}

// --- Filter ------------------------------------------------------------------

void QuickMessageModel::setFilter(const QString& text)
{
    const QString filter = text.trimmed().toLower();
    // Compared after trimming and lowering, so going from "abc" to " ABC " causes no reset, which
    // would cost the views their selection.
    if (filter == m_filter)
        return;
    // The filter text and the filtered list must both change inside the reset, since together they
    // determine which rows exist.
    beginResetModel();
    m_filter = filter;
    m_filtered.clear();
    if (!m_filter.isEmpty())
        for (const QuickMessage& message : qAsConst(m_all))
            if (matchesFilter(message))
                m_filtered.append(message);
    endResetModel();
}

// --- Changes -----------------------------------------------------------------

void QuickMessageModel::displayAddQuickMessageDialog()
{
    bool ok = false;
    const QString text =
        ModalLoop::getText(QApplication::activeWindow(), tr("New Quick Message"), tr("Enter a message:"), &ok);
    if (ok && !text.isEmpty())
        addNewQuickMessage(text);
}

void QuickMessageModel::addNewQuickMessage(const QString& text)
{
    if (text.isEmpty())
        return;
    // One above the highest stored order: if that is 7, the new or repeated text gets 8.
    const int order = QuickMessageDao::maximumOrder(mainConnection()) + 1;

    for (int i = 0; i < m_all.size(); ++i) {
        // The comparison is exact, unlike in contains: "Hello" and "hello" remain two messages.
        if (m_all.at(i).message != text)
            continue;
        // The same text again: it moves to the top instead of being doubled.
        QuickMessage message = m_all.at(i);
        if (message.category.isEmpty())
            message.category = generalCategory;
        message.displayOrder = order;
        BaseDao<QuickMessage>::update(message, mainConnection());

        const int filteredRow = indexOfId(m_filtered, message.id);
        // The row as the view knows it, or -1 when the filter hides the text. A text at position 5
        // of the full list and 2 of the filtered one is announced as moving from row 2 to 0.
        const int row = m_filter.isEmpty() ? i : filteredRow;
        // Row 0 is already at the top, and Qt refuses to move a row onto itself; the matching end
        // call below must therefore have the same condition.
        if (row > 0)
            beginMoveRows(QModelIndex(), row, row, QModelIndex(), 0);
        m_all.removeAt(i);
        m_all.prepend(message);
        if (filteredRow >= 0) {
            m_filtered.removeAt(filteredRow);
            m_filtered.prepend(message);
        }
        if (row > 0)
            endMoveRows();
        // After the move the text is at row 0, whichever row it came from.
        if (row >= 0)
            emit dataChanged(index(0, 0), index(0, 0), {DisplayOrderRole});
        return;
    }

    QuickMessage message;
    message.message = text;
    message.displayOrder = order;
    message.category = generalCategory;
    message.id = BaseDao<QuickMessage>::insert(message, mainConnection());
    // Without a valid id the message could not be found again in either list, so nothing is shown
    // or uploaded.
    if (message.id <= 0) {
        QLOG_ERROR() << "Cannot store a new quick message";
        return;
    }
    if (m_webClient)
        upload(message);

    // Only rows that are shown are announced: while a filter is set, a text
    // it does not match joins the full list alone.
    const bool shown = matchesFilter(message);
    if (shown)
        beginInsertRows(QModelIndex(), 0, 0);
    m_all.prepend(message);
    if (!m_filter.isEmpty() && shown)
        m_filtered.prepend(message);
    if (shown)
        endInsertRows();
}

void QuickMessageModel::remove(int index)
{
    if (index < 0 || index >= rowCount())
        return;
    // A copy, because the entry is taken out of the lists below while its id and uuid are still
    // needed.
    const QuickMessage message = displayed().at(index);
    beginRemoveRows(QModelIndex(), index, index);
    if (!m_filter.isEmpty())
        m_filtered.removeAt(index);
    // Under a filter the row is not the position in the full list: filtered row 0 may be position
    // 4 there, so the id finds it.
    const int full = indexOfId(m_all, message.id);
    if (full >= 0)
        m_all.removeAt(full);
    endRemoveRows();
    QuickMessageDao::deleteById(message.id, mainConnection());
    if (!message.uuid.isEmpty())
        deleteOnServer(message.uuid);
}

void QuickMessageModel::edit(const QString& text, int index)
{
    if (index < 0 || index >= rowCount())
        return;
    QuickMessage message = displayed().at(index);
    message.message = text;
    // The server has no edit: its copy goes and the new text is offered as a
    // new one, or the next refresh from the server would bring the old text
    // back.
    const QString oldUuid = message.uuid;
    message.uuid.clear();
    BaseDao<QuickMessage>::update(message, mainConnection());
    // The row stays where it is even if the new text no longer matches; the filtered list is
    // rebuilt only when the filter changes.
    if (!m_filter.isEmpty())
        m_filtered[index] = message;
    const int full = indexOfId(m_all, message.id);
    if (full >= 0)
        m_all[full] = message;
    emit dataChanged(this->index(index, 0), this->index(index, 0));
    if (!oldUuid.isEmpty())
        deleteOnServer(oldUuid);
    if (m_webClient)
        upload(message);
}

void QuickMessageModel::updateMessageWithNewUuid(int id, const QString& uuid)
{
    // Both lists hold their own copy. No change is signalled, because data offers no role for the
    // uuid.
    for (QList<QuickMessage>* list : {&m_all, &m_filtered})
        for (QuickMessage& message : *list)
            if (message.id == id)
                message.uuid = uuid;
    QuickMessageDao::updateUuid(id, uuid, mainConnection());
}

// --- The server --------------------------------------------------------------

void QuickMessageModel::upload(const QuickMessage& stored)
{
    // A copy, so that the category can be filled in although the argument may be an entry of the
    // full list.
    QuickMessage message = stored;
    if (message.category.isEmpty()) {
        message.category = generalCategory;
        BaseDao<QuickMessage>::update(message, mainConnection());
        const int full = indexOfId(m_all, message.id);
        if (full >= 0)
            m_all[full].category = generalCategory;
    }
    // The callback keeps the id rather than a row, since the message may have moved or been
    // removed by the time the answer arrives.
    const int id = message.id;
    // With the model as context the answer is dropped once the model is gone;
    // the text is then offered again by the next model.
    m_webClient->addQuickMessage(
        message.category, message.message,
        [this, id](const KivoWebError& error, const QVariant& value) {
            // On failure the uuid stays empty, which is what makes the next model's constructor
            // offer the text again.
            if (error.isSuccess())
                updateMessageWithNewUuid(id, value.toString());
        },
        this);
}

QStringList QuickMessageModel::pendingDeletions()
{
    return Settings::valueInGroup(settingsGroup, pendingDeletionsKey, QStringList()).toStringList();
}

bool QuickMessageModel::setPendingDeletions(const QStringList& uuids)
{
    if (Settings* settings = Settings::instance())
        return settings->setValueInGroup(settingsGroup, pendingDeletionsKey, uuids);
    return Settings::writeValueInGroup(settingsGroup, pendingDeletionsKey, uuids);
}

void QuickMessageModel::deleteOnServer(const QString& uuid)
{
    // Kept until the server confirms, so a failed deletion is tried again
    // and the text does not come back with the next list from the server.
    QStringList pending = pendingDeletions();
    // A retry finds its uuid already listed and does not add it twice.
    if (!pending.contains(uuid)) {
        pending.append(uuid);
        if (!setPendingDeletions(pending))
            QLOG_WARN() << "Quick message" << uuid
                        << "is not kept as deleted: should the server not take the deletion, the text comes "
                           "back with its next list";
    }
    // Without a web client the uuid stays listed until a model that has one retries it.
    if (!m_webClient)
        return;
    // The null context and the capture of the uuid alone let the answer be handled even after the
    // model is gone; this works because both functions for the pending list are static.
    m_webClient->deleteQuickMessage(
        uuid,
        [uuid](const KivoWebError& error, const QVariant&) {
            if (error.isSuccess()) {
                // Read afresh, as other deletions may have been added or confirmed since the
                // request was sent.
                QStringList left = pendingDeletions();
                left.removeAll(uuid);
                if (!setPendingDeletions(left))
                    QLOG_WARN() << "Quick message" << uuid
                                << "stays listed as deleted: its deletion is asked again";
            }
        },
        nullptr);
}

void QuickMessageModel::retryPendingDeletions()
{
    // The loop runs over its own copy of the list, so answers that shorten the stored one do not
    // disturb it.
    for (const QString& uuid : pendingDeletions())
        deleteOnServer(uuid);
}
