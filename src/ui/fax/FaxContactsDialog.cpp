/*
 * Builds the two-tab form, wires it to a FaxContactList and turns Send into a check of whichever
 * tab is in front. A selected row is accepted at once; a typed contact first has its number
 * checked and, when the box is ticked, waits for the server to take it. The result is not kept
 * anywhere: faxContact() reads the widgets when asked, so a caller such as FaxContactsChooser must
 * ask before the dialog is deleted.
 */
#include "ui/fax/FaxContactsDialog.h"

#include "ui/fax/FaxContactFields.h"
#include "ui/fax/FaxContactList.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

FaxContactsDialog::FaxContactsDialog(QWidget* parent, FaxContactPrompts prompts) : QDialog(parent)
{
    buildForm();
    // Needs the list widget that buildForm() has just made. As a child of the dialog the helper is
    // destroyed with it.
    m_contacts = new FaxContactList(ui.listWidget, std::move(prompts), this);
    // Without this policy the list does not emit customContextMenuRequested, and the Delete menu
    // would not open.
    ui.listWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    ui.tabWidget->setCurrentIndex(0);
    connect(ui.listWidget, &QListWidget::customContextMenuRequested, this,
            &FaxContactsDialog::onListViewCustomContextMenuRequested);
    connect(ui.sendButton, &QPushButton::clicked, this, &FaxContactsDialog::onSendClicked);
    connect(ui.cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // The rows already in the table show at once; refresh() has the list filled again when the
    // server answers, so opening does not wait for it.
    populate();
    m_contacts->refresh();
}

FaxContactsDialog::~FaxContactsDialog() = default;

void FaxContactsDialog::buildForm()
{
    setObjectName(QStringLiteral("FaxContactsDialog"));
    setWindowTitle(QStringLiteral("Select Fax Recipient"));
    resize(376, 331);
    auto* layout = new QVBoxLayout(this);
    ui.tabWidget = new QTabWidget(this);
    ui.tabWidget->setObjectName(QStringLiteral("tabWidget"));
    // Made without a parent, as addTab() below gives the page one.
    ui.existingTab = new QWidget;
    ui.existingTab->setObjectName(QStringLiteral("existingTab"));
    auto* existingLayout = new QVBoxLayout(ui.existingTab);
    existingLayout->setContentsMargins(0, 0, 0, 0);
    ui.listWidget = new QListWidget(ui.existingTab);
    ui.listWidget->setObjectName(QStringLiteral("listWidget"));
    ui.listWidget->setStyleSheet(QStringLiteral("background-color: white;"));
    ui.listWidget->setFrameShape(QFrame::NoFrame);
    ui.listWidget->setSpacing(7);
    existingLayout->addWidget(ui.listWidget);
    ui.tabWidget->addTab(ui.existingTab, QStringLiteral("Existing Fax Contacts"));

    ui.newContactTab = new QWidget;
    ui.newContactTab->setObjectName(QStringLiteral("newContactTab"));
    auto* newLayout = new QVBoxLayout(ui.newContactTab);
    const FaxContactFields fields = FaxContactFields::addTo(newLayout, ui.newContactTab);
    ui.faxNumberLineEdit = fields.faxNumberLineEdit;
    ui.organizationLineEdit = fields.organizationLineEdit;
    ui.contactLineEdit = fields.contactLineEdit;
    ui.voiceNumberLineEdit = fields.voiceNumberLineEdit;
    ui.saveContactCheckBox = new QCheckBox(QStringLiteral("Save in fax contacts"), ui.newContactTab);
    ui.saveContactCheckBox->setObjectName(QStringLiteral("saveContactCheckBox"));
    newLayout->addWidget(ui.saveContactCheckBox);
    newLayout->addStretch();
    ui.tabWidget->addTab(ui.newContactTab, QStringLiteral("New Contact"));
    layout->addWidget(ui.tabWidget);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ui.sendButton = new QPushButton(QStringLiteral("Send"), this);
    ui.sendButton->setObjectName(QStringLiteral("sendButton"));
    ui.cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    ui.cancelButton->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(ui.sendButton);
    buttons->addWidget(ui.cancelButton);
    layout->addLayout(buttons);
}

void FaxContactsDialog::populate()
{
    m_contacts->populate();
}

// The tab in front decides, not which fields are filled: a number typed under New Contact counts
// for nothing while the existing contacts are shown.
kx::FaxContact FaxContactsDialog::faxContact() const
{
    if (ui.tabWidget->currentWidget() == ui.existingTab)
        return m_contacts->selectedContact();
    if (ui.tabWidget->currentWidget() == ui.newContactTab)
        return FaxContactFields{ui.faxNumberLineEdit, ui.organizationLineEdit, ui.contactLineEdit,
                                ui.voiceNumberLineEdit}
            .typed();
    return kx::FaxContact();
}

void FaxContactsDialog::onSendClicked()
{
    if (ui.tabWidget->currentWidget() == ui.existingTab) {
        // Only the selection is checked here. Should its row be gone from the table, faxContact()
        // gives the empty record, which FaxContactsChooser::choose() treats as no choice.
        if (!m_contacts->hasSelection()) {
            m_contacts->prompts().warn(QStringLiteral("Please select a fax contact from the list"));
            return;
        }
        accept();
        return;
    }
    if (ui.tabWidget->currentWidget() != ui.newContactTab)
        return;
    // What is stored is the trimmed number, so that is what is checked: a
    // pasted " 5551234567" is a good number.
    const kx::FaxContact typed = faxContact();
    const QString problem = FaxContactList::numberProblem(QString::fromStdString(typed.fax_number));
    if (!problem.isEmpty()) {
        m_contacts->prompts().warn(problem);
        return;
    }
    if (!ui.saveContactCheckBox->isChecked()) {
        accept();
        return;
    }
    // The fax waits for the contact: a failed save is shown and the dialog
    // stays, so the user can try again or send without saving.
    ui.sendButton->setEnabled(false);
    // Cancel stays enabled during the save, so the dialog may be closed and deleted before the
    // answer; the guarded pointer then turns the callback into nothing.
    const QPointer<FaxContactsDialog> self(this);
    m_contacts->save(typed, [self](bool saved) {
        if (!self)
            return;
        // Either answer gives the button back, since after a failure the dialog stays open with
        // the typed texts still in it.
        self->ui.sendButton->setEnabled(true);
        if (saved)
            self->accept();
    });
}

void FaxContactsDialog::onListViewCustomContextMenuRequested(const QPoint& pos)
{
    m_contacts->showContextMenu(pos);
}
