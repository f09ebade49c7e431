#pragma once

#include "duvoz/duvoz/model/KxFaxContact.h"
#include "ui/fax/FaxContactPrompts.h"

#include <QDialog>

#include <memory>

class FaxContactList;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QWidget;

// "Select Fax Recipient": where a file is faxed, an existing fax contact or
// a number typed in for this fax (saved as a contact too when asked). The
// list is asked of the server once at opening. Accepted only through Send.
class FaxContactsDialog : public QDialog
{
    Q_OBJECT

public:
    struct Form
    {
        QTabWidget* tabWidget = nullptr;
        QWidget* existingTab = nullptr;
        QWidget* newContactTab = nullptr;
        QListWidget* listWidget = nullptr;
        QLineEdit* faxNumberLineEdit = nullptr;
        QLineEdit* organizationLineEdit = nullptr;
        QLineEdit* contactLineEdit = nullptr;
        QLineEdit* voiceNumberLineEdit = nullptr;
        QCheckBox* saveContactCheckBox = nullptr;
        QPushButton* sendButton = nullptr;
        QPushButton* cancelButton = nullptr;
    };

    FaxContactsDialog(QWidget* parent, FaxContactPrompts prompts);
    ~FaxContactsDialog() override;

    // The chosen recipient: the selected row as stored, or the typed
    // contact (trimmed, no uuid); the empty record otherwise.
    kx::FaxContact faxContact() const;
    void populate();

    const Form& form() const { return ui; }
    FaxContactList* contacts() const { return m_contacts; }

public slots:
    void onSendClicked();
    void onListViewCustomContextMenuRequested(const QPoint& pos);

private:
    void buildForm();

    Form ui;
    FaxContactList* m_contacts = nullptr;
};
