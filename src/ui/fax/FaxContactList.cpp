/*
 * Shows the fax contacts of the local database in a list widget and passes saves and deletions to
 * the web service, except that a contact without a uuid is deleted locally. Each row carries the
 * contact's id, its uuid and whether a user created it as item data, and populate rebuilds the
 * rows after a change. This object can be destroyed while a prompt, a menu or a web call is
 * pending, so a QPointer is checked before its members are used again.
 */
#include "ui/fax/FaxContactList.h"

#include "duvoz/duvoz/dao/fax/KxFaxContactDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/web/fax/KxGetFaxContactsWebService.h"
#include "duvoz/duvoz/web/fax/KxModifyFaxContactsWebService.h"
#include "widget/ModalLoop.h"

#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>

namespace {

std::vector<kx::FaxContact> readContacts(const QString& searchText)
{
    const KxDatabase::Connection database = KxDatabase::database();
    if (!database)
        return {};
    if (searchText.isEmpty())
        return KxBaseDao<kx::FaxContact>::select(kx::dao::Query(), *database);
    return kx::FaxContactDao::search(searchText.toStdString(), 0, 0, *database);
}

// Without a database the result is an empty contact; save and remove check for that with
// isEmpty().
kx::FaxContact storedContact(unsigned column, const std::string& value)
{
    const KxDatabase::Connection database = KxDatabase::database();
    return database ? kx::FaxContactDao::selectOneBy(column, value, 0, *database) : kx::FaxContact();
}

QString fromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

FaxContactList::FaxContactList(QListWidget* list, FaxContactPrompts prompts, QObject* parent)
    : QObject(parent), m_list(list), m_prompts(std::move(prompts))
{
}

void FaxContactList::populate()
{
    // A refresh may land while the user is choosing: the choice survives it.
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    // Copied before clear() deletes the items. An invalid QVariant means nothing was selected,
    // which keeps that apart from an id of 0.
    const QVariant selectedId = selected.isEmpty() ? QVariant() : selected.first()->data(IdRole);
    m_list->clear();
    for (const kx::FaxContact& contact : readContacts(m_searchText)) {
        auto* item = new QListWidgetItem(fromUtf8(contact.toMultiLineString()), m_list);
        item->setData(IdRole, contact.id);
        item->setData(UuidRole, fromUtf8(contact.uuid));
        item->setData(CreatedByUserRole, contact.is_created_by_user);
        // The choice is found by id, not by row, so it follows a contact that moved. If the
        // contact is gone, nothing is selected again.
        if (selectedId.isValid() && selectedId.toInt() == contact.id) {
            m_list->setCurrentItem(item);
            item->setSelected(true);
        }
    }
    emit populated();
}

void FaxContactList::setSearchText(const QString& text)
{
    // Kept so that a later populate, such as the one after a refresh, applies the same filter.
    m_searchText = text;
    populate();
}

void FaxContactList::refresh()
{
    const QPointer<FaxContactList> self(this);
    // A failed call leaves the rows as they are and shows no message.
    kx::web::GetFaxContactsWebService().call([self](const kx::web::KivoWebError& error) {
        if (self && error.isSuccess())
            self->populate();
    });
}

bool FaxContactList::hasSelection() const
{
    return !m_list->selectedItems().isEmpty();
}

kx::FaxContact FaxContactList::selectedContact() const
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return kx::FaxContact();
    return storedContact(kx::FaxContactDao::Id, std::to_string(selected.first()->data(IdRole).toInt()));
}

kx::FaxContact FaxContactList::typedContact(const QString& faxNumber, const QString& organization,
                                            const QString& contactName, const QString& voiceNumber)
{
    kx::FaxContact contact;
    contact.fax_number = faxNumber.trimmed().toStdString();
    contact.organization = organization.trimmed().toStdString();
    contact.contact_name = contactName.trimmed().toStdString();
    contact.voice_number = voiceNumber.trimmed().toStdString();
    contact.is_created_by_user = true;
    return contact;
}

// "+1 (212) 555-0100" and "2125550100" match; "555-0100" fails for want of an area code.
bool FaxContactList::isUsFaxNumber(const QString& number)
{
    // Ten digits, area code first, as US numbers are written: with or without
    // the country code 1, the area code in parentheses or not, the groups
    // apart by a blank, a hyphen or a dot, or together.
    static const QRegularExpression pattern(
        QStringLiteral("^(?:\\+?1[ .-]?)?(?:\\(\\d{3}\\)|\\d{3})[ .-]?\\d{3}[ .-]?\\d{4}$"));
    return pattern.match(number).hasMatch();
}

// Expects the caller to have trimmed the number: a leading blank would fail the pattern.
QString FaxContactList::numberProblem(const QString& trimmedNumber)
{
    if (trimmedNumber.isEmpty())
        return QStringLiteral("Fax number is required");
    if (!isUsFaxNumber(trimmedNumber))
        return QStringLiteral("Fax number is not valid US number");
    return QString();
}

// A user's own contact with the same number is replaced if the user agrees. In the other cases
// (none found, one not created by a user, or a refusal to replace) the typed contact is sent as a
// new one.
void FaxContactList::save(kx::FaxContact typed, std::function<void(bool saved)> done)
{
    const kx::FaxContact found = storedContact(kx::FaxContactDao::FaxNumber, typed.fax_number);
    if (!found.isEmpty() && found.is_created_by_user) {
        const QPointer<FaxContactList> self(this);
        // The prompt runs on a temporary copy, so it does not depend on m_prompts if this object
        // is destroyed while the question is open. The three texts go into one arg() call, which
        // leaves a "%2" inside an earlier text untouched.
        const bool replace =
            FaxContactPrompts(m_prompts).ask(QStringLiteral("There is already a fax contact with the number: %1\nOrganization: %2\n"
                                         "Contact Name: %3\n\nDo you want to replace it?")
                              .arg(fromUtf8(found.fax_number), fromUtf8(found.organization),
                                   fromUtf8(found.contact_name)));
        // Destroyed during the question: nothing is sent and done is dropped uncalled.
        if (!self)
            return;
        if (replace) {
            // The server replaces the contact it has under this uuid; the
            // group is the server's business and stays.
            typed.uuid = found.uuid;
            typed.group_kivo_id = found.group_kivo_id;
            post(typed, std::move(done));
            return;
        }
    }
    // Cleared in case the caller passed one, so that the contact is not sent under an existing
    // uuid.
    typed.uuid.clear();
    post(typed, std::move(done));
}

void FaxContactList::post(const kx::FaxContact& contact, std::function<void(bool saved)> done)
{
    const QPointer<FaxContactList> self(this);
    kx::web::ModifyFaxContactsWebService().call(
        contact, kx::web::ModifyFaxContactsWebService::Add,
        [self, done = std::move(done)](const kx::web::KivoWebError& error) {
            if (!self)
                return;
            if (error.isSuccess()) {
                // Rebuilt before done runs, so its receiver finds the list up to date.
                self->populate();
            } else {
                // The object may go while the warning is open, hence the second check of self
                // after it.
                FaxContactPrompts(self->m_prompts).warn(QStringLiteral("Cannot save contact on server:\n") +
                                     fromUtf8(error.toString()));
                if (!self)
                    return;
            }
            // Called last, for success and failure alike; nothing here uses self afterwards, so
            // done may destroy it.
            if (done)
                done(error.isSuccess());
        });
}

void FaxContactList::showContextMenu(const QPoint& pos)
{
    // pos is in viewport coordinates, as itemAt and the viewport's mapToGlobal below both expect.
    QListWidgetItem* item = m_list->itemAt(pos);
    if (!item)
        return;
    // The row may be gone when the menu closes (a refresh came meanwhile):
    // what the delete needs is taken now.
    const RowData row{item->data(IdRole).toInt(), item->data(UuidRole).toString(),
                      item->data(CreatedByUserRole).toBool(), item->text()};
    QMenu menu;
    QAction* deleteAction = menu.addAction(QStringLiteral("Delete"));
    const QPointer<FaxContactList> self(this);
    QAction* chosen = ModalLoop::exec(&menu, m_list->viewport()->mapToGlobal(pos));
    if (self && chosen == deleteAction)
        remove(row);
}

void FaxContactList::deleteRow(const QListWidgetItem* item)
{
    if (!item)
        return;
    // Copies the row's data, since remove can rebuild the list and thereby delete the item.
    remove({item->data(IdRole).toInt(), item->data(UuidRole).toString(), item->data(CreatedByUserRole).toBool(),
            item->text()});
}

void FaxContactList::remove(const RowData& row)
{
    if (!row.createdByUser) {
        FaxContactPrompts(m_prompts).warn(
            QStringLiteral("This fax contact was created by administrator and cannot be deleted by user."));
        return;
    }
    const QPointer<FaxContactList> self(this);
    const bool agreed = FaxContactPrompts(m_prompts).ask(QStringLiteral("Are you sure you want to delete this contact?\n\n") + row.text);
    if (!self || !agreed)
        return;
    if (row.uuid.isEmpty()) {
        // Never on the server: only the local row goes.
        if (const KxDatabase::Connection database = KxDatabase::database())
            kx::FaxContactDao::delete_(kx::FaxContactDao::Id, std::to_string(row.id), *database);
        populate();
        return;
    }
    kx::FaxContact contact = storedContact(kx::FaxContactDao::Id, std::to_string(row.id));
    if (contact.isEmpty()) {
        // Gone meanwhile (a refresh): the list shows what is left.
        populate();
        return;
    }
    // The row stays in the list until the server reports success; on failure it remains and the
    // user sees the reason.
    kx::web::ModifyFaxContactsWebService().call(
        contact, kx::web::ModifyFaxContactsWebService::Remove, [self](const kx::web::KivoWebError& error) {
            if (!self)
                return;
            if (error.isSuccess())
                self->populate();
            else
                FaxContactPrompts(self->m_prompts).warn(QStringLiteral("Cannot delete contact from server:\n") +
                                     fromUtf8(error.toString()));
        });
}
