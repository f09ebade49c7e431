/*
 * Runs the two-page wizard that names a personal group and picks its members. The constructor
 * builds the form and lets init() load an existing group through setPersonalGroupId(), which reads
 * the database and ticks the members in the list model. Moves forward go through onNextClicked(),
 * from the Next button as well as from a clicked step button, and end in accept(), which stores
 * the group. Name and ticked members live in the widgets and the model until then;
 * m_personalGroupId and m_openedName tell a stored group from a new one.
 */
#include "ui/mainwindow/roster/PersonalGroupDialog.h"

#include "duvoz/duvoz/dao/KxPersonalGroupDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/roster/ContactListView.h"
#include "ui/models/UserListModel.h"
#include "widget/PopupSheet.h"
#include "widget/SearchLineEdit.h"
#include "widget/WizardStepIcon.h"

#include "ui_PersonalGroupDialog.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

PersonalGroupDialog::PersonalGroupDialog(QWidget* parent, Mode mode, const QVariant& rowData)
    : QDialog(parent), ui(new Ui_PersonalGroupDialog), m_memberListModel(nullptr), m_mode(mode)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->setupUi(this);
    ui->stackedWidget->setCurrentWidget(ui->namePage);
    ui->nameButton->setChecked(true);
    m_memberListModel = new UserListModel(this);
    ui->listView->setModel(m_memberListModel, false);
    ui->listView->setCheckBoxesVisible(true);
    // The order must match the pages of stackedWidget: a button's position here is compared with
    // the current page index and used as the page to switch to.
    m_tabButtons = {ui->nameButton, ui->membersButton, ui->doneButton};
    updateTabButtonIcons();

    connect(ui->nextButton, &QPushButton::clicked, this, &PersonalGroupDialog::onNextClicked);
    connect(ui->nameButton, &QToolButton::clicked, this, &PersonalGroupDialog::onTabButtonClicked);
    connect(ui->membersButton, &QToolButton::clicked, this, &PersonalGroupDialog::onTabButtonClicked);
    connect(ui->searchLineEdit, &SearchLineEdit::textEdited, this, &PersonalGroupDialog::onSearchTextEdited);
    connect(ui->searchLineEdit, &SearchLineEdit::clearButtonClicked, this,
            &PersonalGroupDialog::onSearchTextCleared);
    // Comes last because loading a group writes to m_memberListModel and the name field.
    init(rowData);
}

PersonalGroupDialog::~PersonalGroupDialog()
{
    delete ui;
}

void PersonalGroupDialog::init(const QVariant& rowData)
{
    if (m_mode == EditMode && rowData.isValid()) {
        const UserListModel::RowData row = rowData.value<UserListModel::RowData>();
        ui->nameLineEdit->setText(row.displayName);
        // Not a number: no stored group, so accepting creates one.
        setPersonalGroupId(row.kivoId.toInt(nullptr, 10));
        m_openedName = row.displayName;
    }
    m_memberListModel->setLabels(tr("Personal Group Members"), tr("All Contacts"));
}

void PersonalGroupDialog::setPersonalGroupId(int id)
{
    // The id starts at 0, so a row whose id is no number (toInt gives 0) leaves here without a
    // database read and with no member ticked.
    if (id == m_personalGroupId)
        return;
    m_personalGroupId = id;
    kx::PersonalGroup group;
    {
        const KxDatabase::Connection connection = KxDatabase::database();
        group = KxBaseDao<kx::PersonalGroup>::selectOneBy(kx::PersonalGroupDao::Id, std::to_string(id), 0,
                                                          *connection);
        // Set by hand, so that selectMembers() gets the asked id whatever the lookup returned.
        group.id = id;
        kx::PersonalGroupDao::selectMembers(&group, *connection);
    }
    QSet<QString> members;
    for (const std::string& member : group.members)
        members.insert(QString::fromStdString(member));
    m_memberListModel->setPersonalGroupId(id, false);
    m_memberListModel->setCheckedKivoIds(members, true);
}

void PersonalGroupDialog::updateTabButtonIcons()
{
    const int current = ui->stackedWidget->currentIndex();
    for (int i = 0; i < m_tabButtons.size(); ++i) {
        QToolButton* button = m_tabButtons.at(i);
        // A click toggles a checkable button before the move is decided.
        button->setChecked(i == current);
        // Steps are numbered from 1: with page index 1 showing, the second button gets the icon
        // for step 2 in its checked form.
        button->setIcon(WizardStepIcon::generateIcon(i + 1, button->isChecked()));
    }
}

// Expects a trimmed name, so one made of blanks arrives empty. The unchanged name is compared
// exactly; a group opened as "Team" and now called "team" goes on to the database check.
QString PersonalGroupDialog::nameError(const QString& name) const
{
    if (name.isEmpty())
        return tr("Please enter a name for the Personal Group");
    // A group keeping its own name is no duplicate of itself.
    if (m_personalGroupId != 0 && m_mode == EditMode && name == m_openedName)
        return QString();
    bool taken = false;
    {
        const KxDatabase::Connection connection = KxDatabase::database();
        taken = kx::PersonalGroupDao::nameTaken(name.toStdString(), m_personalGroupId, *connection);
    }
    return taken ? tr("Personal Group with this name already exists") : QString();
}

void PersonalGroupDialog::warn(const QString& text)
{
    // Over the dialog, which is modal over the main window.
    PopupSheet::execWarning(this, text);
}

bool PersonalGroupDialog::onNextClicked()
{
    if (ui->stackedWidget->currentWidget() == ui->namePage) {
        const QString error = nameError(ui->nameLineEdit->text().trimmed());
        if (!error.isEmpty()) {
            warn(error);
            return false;
        }
        ui->stackedWidget->setCurrentWidget(ui->membersPage);
        updateTabButtonIcons();
        return true;
    }
    if (m_memberListModel->checkedKivoIds().isEmpty()) {
        warn(tr("You need to select members for the Personal Group"));
        return false;
    }
    accept();
    // accept() returns nothing and also comes back after a warning, so the dialog's result tells
    // whether the group was stored.
    return result() == QDialog::Accepted;
}

void PersonalGroupDialog::onTabButtonClicked()
{
    // sender() is null when the slot is called directly; the index is then -1 and nothing happens.
    const int target = m_tabButtons.indexOf(qobject_cast<QToolButton*>(sender()));
    if (target < 0)
        return;
    if (target < ui->stackedWidget->currentIndex()) {
        // Going back needs no check.
        ui->stackedWidget->setCurrentIndex(target);
        updateTabButtonIcons();
        return;
    }
    // Forward only through each step's checks; the step showing acts as Next.
    const QPointer<PersonalGroupDialog> self(this);
    // From the name page a click on the second button (target 1) takes one pass: the page becomes
    // 1 and the loop ends. self is tested before ui, which goes with the dialog.
    while (onNextClicked() && self && ui->stackedWidget->currentIndex() < target) {
    }
    // A warning ran a loop of its own, in which the dialog may have gone.
    if (self)
        updateTabButtonIcons();
}

void PersonalGroupDialog::onSearchTextEdited(const QString& text)
{
    m_memberListModel->setFilter(text.trimmed());
}

void PersonalGroupDialog::onSearchTextCleared()
{
    ui->searchLineEdit->clearFocus();
}

void PersonalGroupDialog::accept()
{
    // Read and checked again here, since accept() is public and can be reached without the name
    // page's check.
    const QString name = ui->nameLineEdit->text().trimmed();
    if (const QString error = nameError(name); !error.isEmpty()) {
        warn(error);
        return;
    }
    kx::PersonalGroup group;
    group.id = m_personalGroupId;
    group.name = name.toStdString();
    QStringList members = m_memberListModel->checkedKivoIds().values();
    // A set gives its values in no fixed order; sorted, the same ticks produce the same list.
    members.sort();
    for (const QString& member : members)
        group.members.push_back(member.toStdString());
    const bool rename = m_personalGroupId != 0 && m_mode == EditMode && name != m_openedName;
    bool stored = false;
    {
        // The block ends the connection object's life before warn() starts an event loop.
        const KxDatabase::Connection connection = KxDatabase::database();
        stored = kx::PersonalGroupDao::storeGroup(&group, rename, *connection);
    }
    if (!stored) {
        // The name stays out of the log.
        QLOG_ERROR() << "Personal group" << m_personalGroupId << "could not be stored";
        warn(tr("The Personal Group could not be saved. Nothing was changed; please try again."));
        return;
    }
    // Read back from the group handed to storeGroup() by pointer, and set before
    // QDialog::accept(), whose signals may lead a receiver to ask for personalGroupId().
    m_personalGroupId = group.id;
    m_openedName = name;
    QDialog::accept();
}
