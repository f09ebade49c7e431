// Screens of the fax recipient dialog (its two tabs, and the question before
// a contact of the user's own is replaced) and of the local patient picker
// (the popup filtered, and the dialog around it), of the embeddable fax
// chooser searching and of the fax wizard's first two steps.

#include "FixtureDirectory.h"
#include "Screenshots.h"

#include "duvoz/duvoz/dao/fax/KxFaxContactDao.h"
#include "ui/fax/FaxContactList.h"
#include "ui/fax/FaxContactsDialog.h"
#include "ui/fax/FaxContactsWidget.h"
#include "ui/fax/FaxWizardDialog.h"
#include "ui/fhir/PatientListDialog.h"
#include "ui/fhir/PatientListPopup.h"
#include "widget/SearchLineEdit.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QListWidget>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>

#include <memory>

using kivo::screenshots::Directory;
using kivo::screenshots::Stage;

namespace {

void faxContact(const char* number, const char* organization, const char* name, bool mine)
{
    kx::FaxContact contact;
    contact.uuid = std::string("fx-") + number;
    contact.fax_number = number;
    contact.organization = organization;
    contact.contact_name = name;
    contact.is_created_by_user = mine;
    kx::FaxContactDao::insert(&contact, *KxDatabase::database());
}

void faxContacts()
{
    faxContact("+1 555 010 0100", "St. Mary's Ward 3", "Night desk", false);
    faxContact("555-0100200", "Rehab <clinic> & Co", "", true);
    faxContact("5550100300", "", "Dr. Okafor", true);
}

// The dialog over a window, as the media page runs it; its sheets over that window.
FaxContactsDialog* faxDialog(Stage& stage, QWidget** window)
{
    *window = stage.window();
    QWidget* host = *window;
    auto* dialog = new FaxContactsDialog(host, FaxContactPrompts::sheetsOver([host] { return host; }));
    dialog->show();
    return dialog;
}

void patient(const char* uuid, const char* first, const char* middle, const char* last, const char* born,
             char gender)
{
    QSqlQuery query(QSqlDatabase::database());
    query.prepare(QStringLiteral("INSERT INTO fhir_patient (uuid, first_name, middle_name, last_name, "
                                 "date_of_birth, gender) VALUES (?, ?, ?, ?, ?, ?)"));
    query.addBindValue(QString::fromUtf8(uuid));
    query.addBindValue(QString::fromUtf8(first));
    query.addBindValue(middle ? QVariant(QString::fromUtf8(middle)) : QVariant());
    query.addBindValue(QString::fromUtf8(last));
    query.addBindValue(born ? QVariant(QString::fromUtf8(born)) : QVariant());
    query.addBindValue(int(gender));
    query.exec();
}

void patients()
{
    patient("p-1", "John", "Adam", "Smith", "1980-01-01", 'M');
    patient("p-2", "Mary", nullptr, "Smith", "1975-06-30", 'F');
    patient("p-3", "Johnny", "Bo", "Smithers", nullptr, 'M');
    patient("p-4", "Sean", nullptr, "O'Brien", "2001-11-02", 'M');
    patient("p-5", "Ana", nullptr, "Alvarez", "1990-03-15", 'F');
}

} // namespace

KIVO_SCREENSHOT("fax-contacts-dialog-existing")
{
    Directory directory;
    faxContacts();
    QWidget* window = nullptr;
    FaxContactsDialog* dialog = faxDialog(stage, &window);
    dialog->form().listWidget->item(1)->setSelected(true);
    stage.settle();
    return dialog->grab().toImage();
}

KIVO_SCREENSHOT("fax-contacts-dialog-new-contact")
{
    Directory directory;
    QWidget* window = nullptr;
    FaxContactsDialog* dialog = faxDialog(stage, &window);
    const FaxContactsDialog::Form& form = dialog->form();
    form.tabWidget->setCurrentWidget(form.newContactTab);
    form.faxNumberLineEdit->setText(QStringLiteral("+1 555 010 0400"));
    form.organizationLineEdit->setText(QStringLiteral("Hope Hospice"));
    form.saveContactCheckBox->setChecked(true);
    stage.settle();
    return dialog->grab().toImage();
}

// Saving a number one of the user's own contacts has asks first, over the window.
KIVO_SCREENSHOT("fax-contacts-dialog-replace-question")
{
    Directory directory;
    faxContacts();
    QWidget* window = stage.window();
    // The question as the program asks it; the save that would follow has
    // no service here, and its warning is left out.
    FaxContactPrompts prompts = FaxContactPrompts::sheetsOver([window] { return window; });
    prompts.warn = [](const QString&) {};
    auto* dialog = new FaxContactsDialog(window, prompts);
    const FaxContactsDialog::Form& form = dialog->form();
    form.tabWidget->setCurrentWidget(form.newContactTab);
    form.faxNumberLineEdit->setText(QStringLiteral("5550100300"));
    form.saveContactCheckBox->setChecked(true);
    return stage.grabWhileModal(
        window, [&] { form.sendButton->click(); },
        [&] { return kivo::screenshots::shownPopupSheet(window) != nullptr; });
}

// Deleting one of the user's own contacts asks first, over the dialog that
// lists it, as the media page's chooser has it.
KIVO_SCREENSHOT("fax-contacts-dialog-delete-question")
{
    Directory directory;
    faxContacts();
    QWidget* window = stage.window();
    const auto host = std::make_shared<QPointer<QWidget>>();
    auto* dialog = new FaxContactsDialog(window, FaxContactPrompts::sheetsOver([host] { return host->data(); }));
    *host = dialog;
    dialog->show();
    QListWidget* list = dialog->form().listWidget;
    stage.waitFor([&] { return dialog->isVisible() && list->count() == 3; });
    QListWidgetItem* okafor = nullptr;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().contains(QStringLiteral("Okafor")))
            okafor = list->item(i);
    return stage.grabWhileModal(
        window, [&] { dialog->contacts()->deleteRow(okafor); },
        [&] { return kivo::screenshots::shownPopupSheet(dialog) != nullptr; });
}

KIVO_SCREENSHOT("patient-list-popup-filtered")
{
    Directory directory;
    patients();
    QWidget* window = stage.blankWindow(QSize(411, 405));
    auto* popup = new PatientListPopup(window);
    popup->setWindowFlags(Qt::Widget);
    popup->resize(411, 405);
    popup->show();
    popup->searchLineEdit()->setText(QStringLiteral("smi"));
    popup->setFilter(QStringLiteral("smi"));
    popup->tableView()->selectRow(0);
    stage.settle();
    return stage.grab(window);
}

KIVO_SCREENSHOT("patient-list-dialog")
{
    Directory directory;
    patients();
    QWidget* window = stage.window();
    auto* dialog = new PatientListDialog(window);
    dialog->show();
    stage.settle();
    return dialog->grab().toImage();
}

// The embeddable chooser with a search typed.
KIVO_SCREENSHOT("fax-contacts-widget-search")
{
    Directory directory;
    faxContacts();
    QWidget* window = stage.blankWindow(QSize(376, 420));
    auto* widget = new FaxContactsWidget(window);
    widget->resize(376, 420);
    widget->show();
    widget->form().searchLineEdit->setText(QStringLiteral("555"));
    stage.settle();
    return stage.grab(window);
}

// The wizard's message step, the recipient chosen and a file picked.
KIVO_SCREENSHOT("fax-wizard-message")
{
    Directory directory;
    faxContacts();
    QWidget* window = stage.window();
    auto* wizard = new FaxWizardDialog(window);
    wizard->setFilePicker([](QWidget*) { return QStringLiteral("/home/jody/scans/labs-bed-12.pdf"); });
    wizard->show();
    wizard->form().searchPatientsWidget->form().listWidget->item(0)->setSelected(true);
    wizard->onNextClicked();
    wizard->form().visitNumberLineEdit->setText(QStringLiteral("Labs for bed 12"));
    wizard->form().plainTextEdit->setPlainText(QStringLiteral("Please call back to confirm receipt."));
    wizard->onBrowseClicked();
    stage.settle();
    return wizard->grab().toImage();
}

// The wizard's first step over the fax contacts.
KIVO_SCREENSHOT("fax-wizard-recipient")
{
    Directory directory;
    faxContacts();
    QWidget* window = stage.window();
    auto* wizard = new FaxWizardDialog(window);
    wizard->show();
    stage.settle();
    return wizard->grab().toImage();
}
