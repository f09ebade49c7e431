#pragma once

#include "duvoz/duvoz/model/KxFaxContact.h"

#include <QWidget>

class FaxContactList;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

// The fax recipient chooser a window embeds: the fax contacts with a search
// row, or a contact typed in (saved as a fax contact unless unticked), on two
// pages. Its own Send and Cancel stay hidden: the host runs onSendClicked()
// and hears the choice through contactChosen.
class FaxContactsWidget : public QWidget
{
    Q_OBJECT

public:
    struct Form
    {
        QStackedWidget* stackedWidget = nullptr;
        QWidget* existingTab = nullptr;
        QWidget* newContactTab = nullptr;
        QPushButton* newContactButton = nullptr;
        QLabel* label_5 = nullptr;
        QLineEdit* searchLineEdit = nullptr;
        QPushButton* clearSearchButton = nullptr;
        QListWidget* listWidget = nullptr;
        QPushButton* backToExistingContactsButton = nullptr;
        QLabel* newPatientLabel = nullptr;
        QLineEdit* faxNumberLineEdit = nullptr;
        QLineEdit* organizationLineEdit = nullptr;
        QLineEdit* contactLineEdit = nullptr;
        QLineEdit* voiceNumberLineEdit = nullptr;
        QCheckBox* saveContactCheckBox = nullptr;
        QPushButton* sendButton = nullptr;
        QPushButton* cancelButton = nullptr;
    };

    explicit FaxContactsWidget(QWidget* parent = nullptr);
    ~FaxContactsWidget() override;

    // The current choice: the selected row as stored, or the typed contact
    // (trimmed, no uuid) on the new-contact page.
    kx::FaxContact faxContact() const;
    void populate();

    const Form& form() const { return ui; }
    FaxContactList* contacts() const { return m_contacts; }

signals:
    // The user's choice is complete: a selected contact, or a typed one
    // (after the service took it, when it is to be saved).
    void contactChosen(const kx::FaxContact& contact);

public slots:
    void showNewContactTab();
    void showExistingContactsTab();
    void onSendClicked();
    void onListViewCustomContextMenuRequested(const QPoint& pos);
    void onSearchTextChanged(const QString& text);
    void onClearSearchClicked();

private:
    void buildForm();

    Form ui;
    FaxContactList* m_contacts = nullptr;
};
