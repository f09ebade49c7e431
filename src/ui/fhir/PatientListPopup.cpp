/*
 * Shows a searchable list of the locally stored patients and answers who is selected. Text typed
 * in the search field goes through setFilter() to the model, which queries the database again and
 * refills the table. The getters all start from selectedRow(): display text and uuid come from the
 * model, while the HL7 id and the full patient are looked up in the database by that uuid. Nothing
 * about the selection is cached, so each call reflects the current row.
 */
#include "ui/fhir/PatientListPopup.h"

#include "duvoz/duvoz/dao/fhir/KxFhirDao.h"
#include "db/DebugSqlQuery.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "ui/fhir/PatientListModel.h"
#include "widget/SearchLineEdit.h"
#include "widget/WidgetResources.h"

#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The # selectors match object names, so they work only while the constructor gives the search
// field and the button these same names. The left padding keeps the typed text clear of the
// picture drawn there.
const char StyleSheet[] =
    "#searchLineEdit { padding-left: 25px; padding-right: 5px;"
    " background: rgb(251,251,251) url(:/gfx/widgets/lineedit/searchbox-bg.png) no-repeat left;"
    " border: 2px solid rgb(230, 231, 233); height: 25px; }\n"
    "#searchLineEdit QToolButton { background: transparent; image: url(:/gfx/widgets/lineedit/clear.png);"
    " margin-right: -2px; border: none; }\n"
    "#newPatientButton { border: none; color: white; background-color: #004070; }\n"
    "QTableView::item { padding: 3px; }\n";

} // namespace

// Plain pointers to widgets and layouts that Qt's parent ownership deletes; freeing the Form does
// not free them.
struct PatientListPopup::Form
{
    QVBoxLayout* verticalLayout = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    SearchLineEdit* searchLineEdit = nullptr;
    QPushButton* newPatientButton = nullptr;
    QTableView* tableView = nullptr;
};

// Starts as a Qt::Popup window, which closes when the user clicks outside it. A host that embeds
// the list has to reset the window flags.
PatientListPopup::PatientListPopup(QWidget* parent) : QFrame(parent, Qt::Popup), ui(std::make_unique<Form>())
{
    // The search field's pictures and the plus sign are the widget library's.
    WidgetResources::ensureRegistered();
    setObjectName(QStringLiteral("PatientListPopup"));
    resize(411, 405);
    setStyleSheet(QLatin1String(StyleSheet));
    ui->verticalLayout = new QVBoxLayout(this);
    ui->verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    ui->horizontalLayout = new QHBoxLayout;
    ui->horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    ui->searchLineEdit = new SearchLineEdit(this);
    ui->searchLineEdit->setObjectName(QStringLiteral("searchLineEdit"));
    ui->searchLineEdit->setFixedHeight(29);
    QFont font = ui->searchLineEdit->font();
    font.setFamily(QStringLiteral("Verdana"));
    ui->searchLineEdit->setFont(font);
    ui->searchLineEdit->setFrame(true);
    ui->searchLineEdit->setPlaceholderText(QStringLiteral("Search by Name or MRN"));
    ui->newPatientButton = new QPushButton(this);
    ui->newPatientButton->setObjectName(QStringLiteral("newPatientButton"));
    ui->newPatientButton->setIcon(QIcon(QStringLiteral(":/gfx/toolbar-icons/light/Plus-24.png")));
    ui->horizontalLayout->addWidget(ui->searchLineEdit);
    ui->horizontalLayout->addWidget(ui->newPatientButton);
    ui->verticalLayout->addLayout(ui->horizontalLayout);
    ui->tableView = new QTableView(this);
    ui->tableView->setObjectName(QStringLiteral("tableView"));
    ui->tableView->setFrameShape(QFrame::NoFrame);
    ui->tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    // Selecting whole rows, one at a time, is what lets selectedRow() take any selected cell as
    // the answer.
    ui->tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->verticalLayout->addWidget(ui->tableView);
    setWindowTitle(QStringLiteral("Patients"));

    // The model runs its unfiltered query on construction, so the list is filled before anything
    // is typed.
    model = new PatientListModel(this);
    ui->tableView->setModel(model);
    ui->tableView->horizontalHeader()->hide();
    ui->tableView->verticalHeader()->hide();
    // Has to follow setModel(), since the header has no columns to hide before that. The uuid
    // stays readable through the model.
    ui->tableView->hideColumn(PatientListModel::UuidColumn);
    ui->tableView->horizontalHeader()->setStretchLastSection(true);

    // textEdited fires for the user's typing but not for setText(), so code that changes the text
    // itself must call setFilter() as well.
    connect(ui->searchLineEdit, &QLineEdit::textEdited, this, &PatientListPopup::setFilter);
    connect(ui->newPatientButton, &QPushButton::clicked, this, &PatientListPopup::newPatientClicked);
}

// Defined here, where Form is complete, because the unique_ptr needs the full type to delete it.
PatientListPopup::~PatientListPopup() = default;

SearchLineEdit* PatientListPopup::searchLineEdit() const
{
    return ui->searchLineEdit;
}

QTableView* PatientListPopup::tableView() const
{
    return ui->tableView;
}

QPushButton* PatientListPopup::newPatientButton() const
{
    return ui->newPatientButton;
}

// A changed filter resets the model and with it the selection, so the getters then answer as with
// no selection until a row is chosen again.
void PatientListPopup::setFilter(const QString& text)
{
    model->setFilter(text);
}

int PatientListPopup::selectedRow() const
{
    const QModelIndexList selected = ui->tableView->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

QString PatientListPopup::selecedPatientDisplayText() const
{
    const int row = selectedRow();
    return row < 0 ? QString() : model->index(row, PatientListModel::TextColumn).data().toString();
}

QString PatientListPopup::selectedPatientUuid() const
{
    const int row = selectedRow();
    return row < 0 ? QString() : model->uuidAt(row);
}

// Null means no selection, a failed query or no such row; an empty text that is not null means the
// patient was found but has no HL7 id.
QString PatientListPopup::selectedPatientHl7Id() const
{
    const QString uuid = selectedPatientUuid();
    if (uuid.isNull())
        return QString();
    DebugSqlQuery query(QSqlDatabase::database());
    query.prepare(QStringLiteral("SELECT hl7id FROM fhir_patient WHERE uuid = ?"));
    query.addBindValue(uuid);
    if (!query.exec() || !query.next())
        return QString();
    // A row without an HL7 id still answers with a text, empty but not null.
    const QString hl7Id = query.value(0).toString();
    return hl7Id.isNull() ? QLatin1String("") : hl7Id;
}

fhir::Patient PatientListPopup::patient() const
{
    const QString uuid = selectedPatientUuid();
    const KxDatabase::Connection database = KxDatabase::database();
    // Without a selection or a database connection the caller gets a default patient, so an empty
    // result does not tell which of the two was lacking.
    if (uuid.isNull() || !database)
        return fhir::Patient();
    return KxBaseDao<fhir::Patient>::selectOneBy(1, uuid.toStdString(), 0, *database);
}
