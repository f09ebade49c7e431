/*
 * Shows the stored contacts and a form for a new one as two pages of a stack, and reports a
 * finished choice by signal instead of closing anything. The list, search, saving and deletion are
 * handed to a FaxContactList; the slots here mostly pass events on to it. onSendClicked() is the
 * one way to a choice: it looks at the page in front, warns about what is lacking, and emits
 * contactChosen either during the call or later, once a save has succeeded.
 */
#include "ui/fax/FaxContactsWidget.h"

#include "ui/fax/FaxContactFields.h"
#include "ui/fax/FaxContactList.h"
#include "widget/WidgetResources.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

FaxContactsWidget::FaxContactsWidget(QWidget* parent) : QWidget(parent)
{
    // Comes before buildForm(), whose buttons load their icons from ":/gfx" resource paths.
    WidgetResources::ensureRegistered();
    buildForm();
    // Takes the list widget made by buildForm(). Its questions appear as message boxes over this
    // widget, and as a child it is destroyed along with it.
    m_contacts = new FaxContactList(ui.listWidget, FaxContactPrompts::messageBoxesOver(this), this);
    ui.listWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    ui.stackedWidget->setCurrentWidget(ui.existingTab);
    // Hidden explicitly, so the two buttons stay hidden when the host shows the window around
    // them.
    ui.sendButton->hide();
    ui.cancelButton->hide();
    connect(ui.listWidget, &QListWidget::customContextMenuRequested, this,
            &FaxContactsWidget::onListViewCustomContextMenuRequested);
    connect(ui.sendButton, &QPushButton::clicked, this, &FaxContactsWidget::onSendClicked);
    connect(ui.newContactButton, &QPushButton::clicked, this, &FaxContactsWidget::showNewContactTab);
    connect(ui.backToExistingContactsButton, &QPushButton::clicked, this,
            &FaxContactsWidget::showExistingContactsTab);
    // textChanged is emitted for typing and for setText() alike, so the Clear button needs no
    // filter code of its own.
    connect(ui.searchLineEdit, &QLineEdit::textChanged, this, &FaxContactsWidget::onSearchTextChanged);
    connect(ui.clearSearchButton, &QPushButton::clicked, this, &FaxContactsWidget::onClearSearchClicked);
    // The first call fills the page from the local table, the second asks the server; the list is
    // filled again when the answer comes.
    populate();
    m_contacts->refresh();
}

FaxContactsWidget::~FaxContactsWidget() = default;

void FaxContactsWidget::buildForm()
{
    setObjectName(QStringLiteral("FaxContactsWidget"));
    setWindowTitle(QStringLiteral("Select Fax Recipient"));
    resize(376, 559);
    // Matched by object name, so it takes effect although the button is made only later in this
    // method; renaming the button would lose the flat look.
    setStyleSheet(QStringLiteral("#backToExistingContactsButton {\n\tborder: none;\n\tbackground-color: transparent;\n}\n"));
    auto* layout = new QVBoxLayout(this);
    ui.stackedWidget = new QStackedWidget(this);
    ui.stackedWidget->setObjectName(QStringLiteral("stackedWidget"));

    // Has no parent until addWidget() puts it into the stack, which then owns it. The same goes
    // for the second page.
    ui.existingTab = new QWidget;
    ui.existingTab->setObjectName(QStringLiteral("existingTab"));
    auto* existingLayout = new QVBoxLayout(ui.existingTab);
    existingLayout->setContentsMargins(0, 0, 0, 0);
    auto* topRow = new QHBoxLayout;
    topRow->addStretch();
    ui.newContactButton = new QPushButton(QIcon(QStringLiteral(":/gfx/toolbar-icons/light/Plus-24.png")),
                                          QStringLiteral("New Contact"), ui.existingTab);
    ui.newContactButton->setObjectName(QStringLiteral("newContactButton"));
    topRow->addWidget(ui.newContactButton);
    existingLayout->addLayout(topRow);
    auto* searchRow = new QHBoxLayout;
    ui.label_5 = new QLabel(QStringLiteral("Search:"), ui.existingTab);
    ui.label_5->setObjectName(QStringLiteral("label_5"));
    ui.searchLineEdit = new QLineEdit(ui.existingTab);
    ui.searchLineEdit->setObjectName(QStringLiteral("searchLineEdit"));
    ui.clearSearchButton = new QPushButton(QStringLiteral("Clear"), ui.existingTab);
    ui.clearSearchButton->setObjectName(QStringLiteral("clearSearchButton"));
    searchRow->addWidget(ui.label_5);
    searchRow->addWidget(ui.searchLineEdit);
    searchRow->addWidget(ui.clearSearchButton);
    existingLayout->addLayout(searchRow);
    ui.listWidget = new QListWidget(ui.existingTab);
    ui.listWidget->setObjectName(QStringLiteral("listWidget"));
    ui.listWidget->setFrameShape(QFrame::NoFrame);
    ui.listWidget->setSpacing(7);
    existingLayout->addWidget(ui.listWidget);
    ui.stackedWidget->addWidget(ui.existingTab);

    ui.newContactTab = new QWidget;
    ui.newContactTab->setObjectName(QStringLiteral("newContactTab"));
    auto* newLayout = new QVBoxLayout(ui.newContactTab);
    auto* heading = new QHBoxLayout;
    ui.backToExistingContactsButton = new QPushButton(ui.newContactTab);
    ui.backToExistingContactsButton->setObjectName(QStringLiteral("backToExistingContactsButton"));
    ui.backToExistingContactsButton->setIcon(QIcon(QStringLiteral(":/gfx/toolbar-icons/light/Arrow-Left-24.png")));
    ui.backToExistingContactsButton->setIconSize(QSize(24, 24));
    ui.newPatientLabel = new QLabel(QStringLiteral("Enter New Contact Details"), ui.newContactTab);
    ui.newPatientLabel->setObjectName(QStringLiteral("newPatientLabel"));
    heading->addWidget(ui.backToExistingContactsButton);
    heading->addWidget(ui.newPatientLabel);
    heading->addStretch();
    newLayout->addLayout(heading);
    const FaxContactFields fields = FaxContactFields::addTo(newLayout, ui.newContactTab);
    ui.faxNumberLineEdit = fields.faxNumberLineEdit;
    ui.organizationLineEdit = fields.organizationLineEdit;
    ui.contactLineEdit = fields.contactLineEdit;
    ui.voiceNumberLineEdit = fields.voiceNumberLineEdit;
    ui.saveContactCheckBox = new QCheckBox(QStringLiteral("Save as Fax Contact"), ui.newContactTab);
    ui.saveContactCheckBox->setObjectName(QStringLiteral("saveContactCheckBox"));
    // Ticked from the start, unlike the box in FaxContactsDialog: unless the user unticks it, a
    // typed contact goes to the server before it is reported.
    ui.saveContactCheckBox->setChecked(true);
    newLayout->addWidget(ui.saveContactCheckBox);
    newLayout->addStretch();
    ui.stackedWidget->addWidget(ui.newContactTab);
    layout->addWidget(ui.stackedWidget);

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

void FaxContactsWidget::populate()
{
    m_contacts->populate();
}

// The page in front decides which source is read. Texts left on the new-contact page are ignored
// while the list is shown.
kx::FaxContact FaxContactsWidget::faxContact() const
{
    if (ui.stackedWidget->currentWidget() == ui.existingTab)
        return m_contacts->selectedContact();
    if (ui.stackedWidget->currentWidget() == ui.newContactTab)
        return FaxContactFields{ui.faxNumberLineEdit, ui.organizationLineEdit, ui.contactLineEdit,
                                ui.voiceNumberLineEdit}
            .typed();
    return kx::FaxContact();
}

// Only the page changes: the fields are not cleared, so texts typed before going back to the list
// are still there.
void FaxContactsWidget::showNewContactTab()
{
    ui.stackedWidget->setCurrentWidget(ui.newContactTab);
}

void FaxContactsWidget::showExistingContactsTab()
{
    ui.stackedWidget->setCurrentWidget(ui.existingTab);
}

// Ends in one of three ways: a warning and no signal, contactChosen before the call returns, or
// contactChosen later from the save's callback. A host must therefore wait for the signal and not
// take the return as a choice.
void FaxContactsWidget::onSendClicked()
{
    if (ui.stackedWidget->currentWidget() == ui.existingTab) {
        // The record itself is tested, not just the selection, so a selected row that is no longer
        // in the table gets the same warning as no selection.
        const kx::FaxContact chosen = faxContact();
        if (chosen.isEmpty())
            m_contacts->prompts().warn(QStringLiteral("Please select a fax contact from the list"));
        else
            emit contactChosen(chosen);
        return;
    }
    if (ui.stackedWidget->currentWidget() != ui.newContactTab)
        return;
    // The same number forms as the dialog's.
    const kx::FaxContact typed = faxContact();
    // Empty text means the number is accepted. An empty or malformed number stops here, before
    // anything is emitted or saved.
    const QString problem = FaxContactList::numberProblem(QString::fromStdString(typed.fax_number));
    if (!problem.isEmpty()) {
        m_contacts->prompts().warn(problem);
        return;
    }
    if (!ui.saveContactCheckBox->isChecked()) {
        emit contactChosen(typed);
        return;
    }
    // The answer comes later, when the widget may be gone. After a failed save nothing is emitted:
    // FaxContactList has shown the error and the page keeps its texts. What is emitted is the copy
    // captured here; save() takes its own by value, so anything it fills in there, such as the
    // uuid of a replaced contact, does not appear in the signal.
    const QPointer<FaxContactsWidget> self(this);
    m_contacts->save(typed, [self, typed](bool saved) {
        if (self && saved)
            emit self->contactChosen(typed);
    });
}

void FaxContactsWidget::onListViewCustomContextMenuRequested(const QPoint& pos)
{
    m_contacts->showContextMenu(pos);
}

void FaxContactsWidget::onSearchTextChanged(const QString& text)
{
    m_contacts->setSearchText(text);
}

// Clears the field only; the list follows because the change brings the empty text to
// onSearchTextChanged().
void FaxContactsWidget::onClearSearchClicked()
{
    // An empty field stays as it is, so the table is not read again.
    ui.searchLineEdit->setText(QString());
}
