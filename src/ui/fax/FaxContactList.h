#pragma once

#include "duvoz/duvoz/model/KxFaxContact.h"
#include "ui/fax/FaxContactPrompts.h"

#include <QObject>
#include <QString>

#include <functional>

class QListWidget;
class QListWidgetItem;
class QPoint;

// What the fax contact dialog and the embeddable chooser share: the list of
// the local fax contacts in a QListWidget (id, uuid and created-by-user flag
// in the user roles), its refresh from the server, the saving of a typed
// contact and the deletion of a row. Every change goes to the server first
// and reaches the table only once the server accepted it. GUI thread.
class FaxContactList : public QObject
{
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole, UuidRole = Qt::UserRole + 1, CreatedByUserRole = Qt::UserRole + 2 };

    FaxContactList(QListWidget* list, FaxContactPrompts prompts, QObject* parent);

    // Refills the list from the table, rows beginning with the search text
    // when there is one; the selected contact stays selected by id.
    void populate();
    // A copy: a prompt runs a nested loop in which this object may go.
    FaxContactPrompts prompts() const { return m_prompts; }
    // The text as typed (not trimmed); the list follows at once.
    void setSearchText(const QString& text);
    const QString& searchText() const { return m_searchText; }
    // Asks the server for the list once; the list follows when it answered.
    void refresh();

    bool hasSelection() const;
    // The selected row as stored; the empty record without one or a row.
    kx::FaxContact selectedContact() const;

    // A contact typed into the form: the texts trimmed, made by the user.
    static kx::FaxContact typedContact(const QString& faxNumber, const QString& organization,
                                       const QString& contactName, const QString& voiceNumber);
    // The number forms the dialog and the chooser accept: a US number of ten
    // digits in its usual written forms, the country code optional.
    static bool isUsFaxNumber(const QString& number);
    // What is wrong with a typed (trimmed) number, or an empty text.
    static QString numberProblem(const QString& trimmedNumber);

    // Saves a typed contact on the server: one of the user's own with the
    // same number is replaced (under its uuid, keeping its group) when the
    // user says so, else the contact is added. `done` hears true once the
    // server accepted and the table has it, false after the failure was
    // shown; only while this object exists.
    void save(kx::FaxContact typed, std::function<void(bool saved)> done);

    // The row's context menu at `pos` (the list viewport's coordinates): Delete.
    void showContextMenu(const QPoint& pos);
    // Deletes the row's contact after the user agreed: an administrator's is
    // refused, one the server knows is removed there first.
    void deleteRow(const QListWidgetItem* item);

signals:
    // The list was filled again.
    void populated();

private:
    struct RowData
    {
        int id = 0;
        QString uuid;
        bool createdByUser = false;
        QString text;
    };
    void remove(const RowData& row);
    void post(const kx::FaxContact& contact, std::function<void(bool saved)> done);

    QListWidget* m_list;
    FaxContactPrompts m_prompts;
    QString m_searchText;
};
