/*
 * Runs a paged patient search through a web service and keeps the accepted rows for the host to
 * read. A click on Search checks the fields, stamps the query with a fresh uuid and hands it to
 * the service; the reply comes back to Private::handleResult(), which drops it unless its uuid is
 * still the one in currentQuery. Cancel and Clear therefore disown a running request by clearing
 * currentQuery; they do not stop the request itself. Accepted pages are appended to the list
 * widget and to the patients vector in step, so one row number indexes both.
 */
#include "ui/fhir/SearchPatientsWidget.h"

#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "qslog/QsLog.h"
#include "ui/fhir/SearchPatientsWidgetForm.h"
#include "webclient/WebClient.h"
#include "widget/DateEdit.h"
#include "widget/PopupSheet.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>

#include <vector>

using SearchError = kx::web::KivoWebError;
using kx::web::SearchPatientsWebService;
using Query = SearchPatientsWebService::Query;
using Result = SearchPatientsWebService::Result;

namespace {

const QString WarningTitle = QStringLiteral("riruDODEVAR");

// toStdString() gives UTF-8. A field holding only blanks comes out as an empty string, the same as
// one never filled in.
std::string trimmedUtf8(const QLineEdit* edit)
{
    return edit->text().trimmed().toStdString();
}

// ISO form, so 9 March 1980 goes out as "1980-03-09". An empty and a malformed date both give an
// empty string, which is why onSearchClicked() asks isValidOrEmpty() separately.
std::string queryDate(const DateEdit* edit)
{
    return edit->isValid() ? edit->date().toString(Qt::ISODate).toStdString() : std::string();
}

} // namespace

class SearchPatientsWidget::Private
{
public:
    explicit Private(SearchPatientsWidget* owner) : owner(owner) {}

    void setSearchFieldsEnabled(bool enabled);
    Query fieldsToQuery() const;
    void callService(const Query& query, int page, int perPage);
    int getSelectedRow() const;
    void handleResult(const std::string& sentUuid, const SearchError& error, const Result& result);
    void warn(const QString& text, const QString& logDescription = QString()) const;

    SearchPatientsWidget* owner;
    // Set in the constructor and replaced by setWebClient(), so it is there whenever a search
    // starts.
    std::unique_ptr<SearchPatientsWebService> searchService;
    // The search whose replies are accepted. Its uuid is shared by all pages of that search.
    Query currentQuery;
    // Kept apart from currentQuery because clearing that query must not lose it; copied into each
    // query just before sending.
    std::string kivoStorKivoId;
    // Same order and length as the rows of listWidget: fill and clear the two together.
    std::vector<fhir::Patient> patients;
    // Number of the last accepted page, counted from 1; 0 means no page was accepted since the
    // last new search or Clear.
    int currentPage = 0;
    // 20 until a reply names a positive size of its own, which then also serves later searches.
    int pageSize = 20;
    // The row taken by the choose button or a double-click, -1 for none. Reset whenever the rows
    // are dropped, or it would point at another patient.
    int chosenRow = -1;
    EmrSource emrSource;
    Ui_SearchPatientsWidget ui;
};

// Off while a request runs, so that the criteria stay as sent. The Cancel button is not among
// these widgets and remains usable.
void SearchPatientsWidget::Private::setSearchFieldsEnabled(bool enabled)
{
    ui.searchFieldsWidget->setEnabled(enabled);
    ui.searchButton->setEnabled(enabled);
    ui.clearButton->setEnabled(enabled);
}

// Reads only what the user entered. The search uuid and kivoStorKivoId are left for the caller to
// fill in before sending.
Query SearchPatientsWidget::Private::fieldsToQuery() const
{
    Query query;
    query.lastName = trimmedUtf8(ui.lastNameLineEdit);
    query.firstName = trimmedUtf8(ui.firstNameLineEdit);
    query.mrn = trimmedUtf8(ui.mrnLineEdit);
    query.dob = queryDate(ui.dobLineEdit);
    query.lastVisit = queryDate(ui.lastVisitLineEdit);
    query.myPatientsOnly = ui.myPatientsOnlyCheckBox->isChecked();
    return query;
}

void SearchPatientsWidget::Private::callService(const Query& query, int page, int perPage)
{
    // The uuid the request went out with, not the one current when the reply
    // comes: a failure of a search the user has left must not end the next.
    const std::string sentUuid = query.searchUuid;
    // The callback holds a bare pointer to this object, which lives no longer than the widget; the
    // cancel test on the widget is what keeps a late reply from using it.
    searchService->call(
        query, page, perPage,
        [this, sentUuid](const SearchError& error, const Result& result) { handleResult(sentUuid, error, result); },
        kx::web::IsCancelledFunctor::asFunction(std::make_shared<CancelWhenQObjectDestroyedFunctor>(owner)));
}

// Gives -1 for no row. isVisible() is also false while a parent is hidden, so with the blank or
// the progress page showing the answer comes from the list's selection too.
int SearchPatientsWidget::Private::getSelectedRow() const
{
    // While the button shows, the row it or a double-click chose; a host that
    // hides it (or reads after the dialog closed) gets the list's selection,
    // which a choice leaves on the chosen row.
    if (ui.chooseSelectedButton->isVisible())
        return chosenRow;
    const QList<QListWidgetItem*> selected = ui.listWidget->selectedItems();
    return selected.isEmpty() ? -1 : ui.listWidget->row(selected.first());
}

// Runs an event loop in which the widget may be destroyed: a caller that goes on to use members
// must hold a QPointer and test it. An empty logDescription logs the text itself.
void SearchPatientsWidget::Private::warn(const QString& text, const QString& logDescription) const
{
    PopupSheet::execWarning(owner->window(), WarningTitle, text, logDescription.isEmpty() ? text : logDescription);
}

// A failure is matched by the uuid that was sent, a success by the uuid the reply carries. Nothing
// in the widget changes before that match.
void SearchPatientsWidget::Private::handleResult(const std::string& sentUuid, const SearchError& error,
                                                 const Result& result)
{
    if (!error.isSuccess()) {
        if (sentUuid != currentQuery.searchUuid) {
            QLOG_INFO() << "Search uuid" << sentUuid.c_str()
                        << "failed after it was cancelled or replaced";
            return;
        }
        // Puts the form back into its idle state first, so the user finds it usable under the
        // warning.
        owner->onCancelClicked(true);
        // The reply arrives inside the web client's delivery: the warning's
        // own loop waits for the top of the event loop.
        const QString text = QStringLiteral("Error: ") + QString::fromStdString(error.toString());
        const QPointer<SearchPatientsWidget> self(owner);
        // Only the finished string travels with the queued call, since `error` is a reference that
        // need not outlive this delivery. Qt drops the call if the owner is destroyed first.
        QMetaObject::invokeMethod(
            owner,
            [self, text] {
                if (self)
                    self->d->warn(text, QStringLiteral("patient search failed"));
            },
            Qt::QueuedConnection);
        return;
    }
    // After Cancel or Clear the current uuid is no longer that of the request, so a late page ends
    // here.
    if (result.searchUuid != currentQuery.searchUuid) {
        QLOG_ERROR() << "Received 'search_uuid'" << result.searchUuid.c_str() << "does not match"
                     << currentQuery.searchUuid.c_str();
        return;
    }
    // A page size the server does not give keeps ours: 0 would ask for empty pages.
    if (result.perPage > 0)
        pageSize = result.perPage;
    // Also the index of the first new row: with 20 rows shown, the next page starts at row 20 and
    // the list scrolls there. A first page or one without patients does not scroll.
    const int rowsBefore = ui.listWidget->count();
    for (const fhir::Patient& patient : result.patients) {
        ui.listWidget->addItem(QString::fromStdString(patient.displayName()));
        patients.push_back(patient);
    }
    if (rowsBefore > 0 && ui.listWidget->count() > rowsBefore)
        ui.listWidget->scrollToItem(ui.listWidget->item(rowsBefore), QAbstractItemView::PositionAtTop);
    // The first number counts all rows loaded so far, not this page: after two pages of 20 out of
    // 45 it reads 40 of 45.
    if (result.totalCount < 1)
        ui.foundLabel->setText(QStringLiteral("No patients found"));
    else
        ui.foundLabel->setText(QStringLiteral("Showing: %1 patients of %2 total found on server")
                                   .arg(ui.listWidget->count())
                                   .arg(result.totalCount));
    ui.stackedWidget->setCurrentWidget(ui.searchResultsPage);
    // Page 2 of 3 leaves the button showing, page 3 of 3 hides it.
    ui.loadNextPageButton->setVisible(result.page < result.totalPages);
    setSearchFieldsEnabled(true);
    // Taken from the reply and only on acceptance, so a failed or disowned request does not move
    // the page count.
    currentPage = result.page;
    emrSource = {result.emrSource.kivoId, result.emrSource.deviceUuid, result.emrSource.publicKey};
}

SearchPatientsWidget::SearchPatientsWidget(QWidget* parent) : QWidget(parent), d(std::make_unique<Private>(this))
{
    // A widget no host gave a client still searches: through the default one.
    d->searchService = std::make_unique<SearchPatientsWebService>();
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Creates the widgets behind d->ui; everything below uses them, so it has to come first.
    d->ui.setupUi(this);
    d->ui.stackedWidget->setCurrentWidget(d->ui.blankPage);
    connect(d->ui.searchButton, &QPushButton::clicked, this, &SearchPatientsWidget::onSearchClicked);
    connect(d->ui.clearButton, &QPushButton::clicked, this, &SearchPatientsWidget::onClearClicked);
    // Wrapped in a lambda because clicked() carries a bool, which would otherwise arrive as
    // afterFailure.
    connect(d->ui.cancelSearchButton, &QPushButton::clicked, this, [this] { onCancelClicked(false); });
    connect(d->ui.loadNextPageButton, &QPushButton::clicked, this, &SearchPatientsWidget::onLoadNextPageClicked);
    connect(d->ui.chooseSelectedButton, &QPushButton::clicked, this,
            &SearchPatientsWidget::onChooseSelectedPatientClicked);
    connect(d->ui.listWidget, &QListWidget::itemDoubleClicked, this, &SearchPatientsWidget::onListItemDoubleClicked);
}

// Defined here, where Private is a complete type, as the unique_ptr needs for deleting it.
SearchPatientsWidget::~SearchPatientsWidget() = default;

void SearchPatientsWidget::setWebClient(WebClient* webClient)
{
    d->searchService = std::make_unique<SearchPatientsWebService>(kx::Crypto::instance(), webClient);
}

void SearchPatientsWidget::setKivoStorKivoId(const QString& kivoId)
{
    d->kivoStorKivoId = kivoId.toStdString();
}

// Also changes what isPatientSelected() and patient() answer: with the button hidden they follow
// the list's selection instead of the chosen row.
void SearchPatientsWidget::setChooseSelectedPatientButtonVisible(bool visible)
{
    d->ui.chooseSelectedButton->setVisible(visible);
}

// Empty from the start of a new search or a Clear until a page is accepted; Cancel leaves it as it
// was.
SearchPatientsWidget::EmrSource SearchPatientsWidget::emrSource() const
{
    return d->emrSource;
}

bool SearchPatientsWidget::isPatientSelected() const
{
    return d->getSelectedRow() >= 0;
}

fhir::Patient SearchPatientsWidget::patient() const
{
    const int row = d->getSelectedRow();
    // The upper bound keeps a row that has no entry in the vector from being read; the caller then
    // gets a default patient.
    return row >= 0 && row < int(d->patients.size()) ? d->patients[size_t(row)] : fhir::Patient();
}

// Each failed check warns and returns before any state is touched, so the earlier results stay.
// Only after the last check are the fields locked and the old rows dropped.
void SearchPatientsWidget::onSearchClicked()
{
    Query query = d->fieldsToQuery();
    if (query.isEmpty()) {
        d->warn(QStringLiteral("You need to enter search criteria"));
        return;
    }
    if (!d->ui.dobLineEdit->isValidOrEmpty()) {
        d->warn(QStringLiteral("Invalid DOB (Date of Birth) date value"));
        return;
    }
    if (!d->ui.lastVisitLineEdit->isValidOrEmpty()) {
        d->warn(QStringLiteral("Invalid Last Visit date value"));
        return;
    }
    if (!d->ui.lastVisitLineEdit->text().trimmed().isEmpty() || d->ui.myPatientsOnlyCheckBox->isChecked()) {
        d->warn(QStringLiteral("Searching by 'Last Visit' or 'My Patients Only' is not implemented yet"));
        return;
    }
    d->setSearchFieldsEnabled(false);
    d->ui.stackedWidget->setCurrentWidget(d->ui.searchInProgressPage);
    d->ui.listWidget->clear();
    // A new uuid for each search makes replies to an earlier one fail the match in handleResult().
    query.searchUuid = WebClient::generateUuid().toStdString();
    query.kivoStorKivoId = d->kivoStorKivoId;
    // Stored before the call, so that the reply finds its uuid here however soon it comes.
    d->currentQuery = query;
    d->patients.clear();
    d->currentPage = 0;
    d->chosenRow = -1;
    d->emrSource = EmrSource();
    d->callService(query, 1, d->pageSize);
}

void SearchPatientsWidget::onLoadNextPageClicked()
{
    // Without an accepted page there is nothing to continue, so this becomes a search from page 1.
    if (d->currentPage == 0) {
        onSearchClicked();
        return;
    }
    Query query = d->fieldsToQuery();
    // The fields are unlocked while results show, so they may differ from what was sent. Appending
    // pages of other criteria would mix two searches in one list.
    if (query != d->currentQuery) {
        // The warning's event loop may destroy the widget, hence the test before the new search.
        const QPointer<SearchPatientsWidget> self(this);
        d->warn(QStringLiteral("You have changed the search criteria.\nA new search will be executed now."));
        if (self)
            onSearchClicked();
        return;
    }
    query.kivoStorKivoId = d->kivoStorKivoId;
    // The same uuid marks the page as part of the running search; the list and the vector are not
    // cleared, so its rows are appended.
    query.searchUuid = d->currentQuery.searchUuid;
    d->setSearchFieldsEnabled(false);
    d->ui.stackedWidget->setCurrentWidget(d->ui.searchInProgressPage);
    d->callService(query, d->currentPage + 1, d->pageSize);
}

void SearchPatientsWidget::onCancelClicked(bool afterFailure)
{
    // Logged before clear(), which would wipe the uuid.
    QLOG_SUPPO() << "Search uuid" << d->currentQuery.searchUuid.c_str()
                 << (afterFailure ? "cancelled" : "cancelled by user");
    d->currentQuery.clear();
    d->setSearchFieldsEnabled(true);
    d->ui.stackedWidget->setCurrentWidget(d->ui.blankPage);
}

void SearchPatientsWidget::onClearClicked()
{
    d->currentQuery.clear();
    d->ui.lastNameLineEdit->clear();
    d->ui.firstNameLineEdit->clear();
    d->ui.dobLineEdit->setText(QString());
    d->ui.mrnLineEdit->clear();
    d->ui.lastVisitLineEdit->setText(QString());
    d->ui.myPatientsOnlyCheckBox->setChecked(false);
    // The list, the vector and the chosen row go together, since a row number is only meaningful
    // across all three.
    d->ui.listWidget->clear();
    d->patients.clear();
    d->currentPage = 0;
    d->chosenRow = -1;
    d->emrSource = EmrSource();
    d->ui.foundLabel->setText(QStringLiteral("Found: 0"));
    d->ui.loadNextPageButton->hide();
    d->ui.stackedWidget->setCurrentWidget(d->ui.blankPage);
}

void SearchPatientsWidget::onChooseSelectedPatientClicked()
{
    const QList<QListWidgetItem*> selected = d->ui.listWidget->selectedItems();
    if (selected.isEmpty()) {
        d->warn(QStringLiteral("No patient selected"));
        return;
    }
    // Recorded before the signal, because a host may call patient() from its slot.
    d->chosenRow = d->ui.listWidget->row(selected.first());
    emit patientSelected();
}

// Chooses the row at once, without the button. The slot is public, so a null item is possible and
// ignored.
void SearchPatientsWidget::onListItemDoubleClicked(QListWidgetItem* item)
{
    if (!item)
        return;
    d->chosenRow = d->ui.listWidget->row(item);
    emit patientSelected();
}
