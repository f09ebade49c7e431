// The patient search form and dialog offscreen, signed in as Alice against
// the test service, whose pages are encrypted to her key: the checks before
// a search, paging, replies of searches the user has left (a late page or a
// late failure), the choice of a patient and the dialog around the form.
#include "ui/fhir/SearchPatientsDialog.h"
#include "ui/fhir/SearchPatientsWidget.h"

#include "duvoz/duvoz/web/KxSearchPatientsWebService.h"

#include "KxSignedInTest.h"
#include "SheetRecorder.h"

#include "widget/DateEdit.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

namespace kivo::test {
namespace {

// Runs the patient search form against a test service: tests change its ServiceState, act on the
// form's child widgets, and read back the requests it received under this operation name. Requests
// and replies pass through the event loop, so a step waits for a request count, a page of the
// stacked widget, a list length or a message before it checks anything. Each search has its own
// search_uuid, which later pages of that search repeat. Replies held back with Fault::hold() and
// released later show what the form does with an answer to a search it has left.
const QString Operation = QStringLiteral("search_patients");

// The client and the service come from the base class; this one adds the form and sheets, from
// which the warnings are read.
class SearchPatientsWidgetTest : public KxSignedInTest
{
protected:
    void SetUp() override
    {
        KxSignedInTest::SetUp();
        // Alice's keys have to be in place before a search, since the pages that come back are
        // encrypted to her.
        ASSERT_TRUE(crypto.setKeys(alicePublicKey(), Rsa2048Pem, std::string()));
        signIn();
        service.withState([](ServiceState& state) {
            // Forty patients make exactly two pages of 20. First names are padded to two digits,
            // Ann00 to Ann39, so order by name and order by number agree: row 23 is "p-23". The
            // prefix "ann1" then matches the ten from Ann10 to Ann19.
            for (int i = 0; i < 40; ++i)
                state.patientSearch.patients
                    << fhirPatient(QStringLiteral("p-%1").arg(i), QStringLiteral("Doe"),
                                   QStringLiteral("Ann%1").arg(i, 2, 10, QLatin1Char('0')),
                                   QStringLiteral("1970-03-04"), QStringLiteral("MR-%1").arg(i));
            // The one patient with another last name, for searches that must find a single row.
            state.patientSearch.patients << fhirPatient(QStringLiteral("r-1"), QStringLiteral("Roe"),
                                                        QStringLiteral("Rita"), QStringLiteral("1980-05-06"),
                                                        QStringLiteral("MR-R"));
            // The source comes back with a search and is read through emrSource().
            state.patientSearch.emrSource = QVariantMap{{QStringLiteral("kivo_id"), QStringLiteral("emr-1")},
                                                        {QStringLiteral("name"), QStringLiteral("County EMR")},
                                                        {QStringLiteral("device_uuid"), QStringLiteral("dev-1")},
                                                        {QStringLiteral("pub_key"), QStringLiteral("EMR-PEM")}};
        });
        form = makeForm();
    }

    void TearDown() override
    {
        // The form was given a bare pointer to the client, so it has to go before the base class
        // tears the client down.
        form.reset();
        KxSignedInTest::TearDown();
    }

    // The fixed size keeps the number of visible rows the same from run to run. The list has to be
    // much shorter than 40 rows, or row 20 could not be scrolled to the top as the paging test
    // expects.
    std::unique_ptr<SearchPatientsWidget> makeForm()
    {
        auto widget = std::make_unique<SearchPatientsWidget>();
        widget->setWebClient(client.get());
        widget->setKivoStorKivoId(QStringLiteral("stor-1"));
        widget->resize(498, 425);
        widget->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        return widget;
    }

    // Looks widgets up by type and object name, so renaming one in the form breaks the tests that
    // use it; the failure message gives the name that was not found.
    template<typename T> T* child(const char* name) const
    {
        T* found = form->findChild<T*>(QLatin1String(name));
        EXPECT_TRUE(found) << name;
        return found;
    }

    // The object name of the page in front: blankPage, searchInProgressPage or searchResultsPage.
    QString page() const { return child<QStackedWidget>("stackedWidget")->currentWidget()->objectName(); }
    QListWidget* list() const { return child<QListWidget>("listWidget"); }
    QString found() const { return child<QLabel>("foundLabel")->text(); }
    int sent() const { return service.requestCount(Operation); }
    // Needs at least one recorded request, as last() must not be called on an empty list.
    HttpRequest lastSent() const { return service.requests(Operation).last(); }

    // Sends a real mouse click, so a disabled button does not react to it.
    void click(const char* button) { QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton); }

    void typeLastName(const QString& text) { child<QLineEdit>("lastNameLineEdit")->setText(text); }

    // Search pressed and its page shown.
    bool searchAndWait()
    {
        // The count is taken before the click because a form that already shows results would meet
        // the page condition at once. The request has to arrive first; if it does not, the second
        // wait is skipped and the result is false.
        const int before = sent();
        click("searchButton");
        return processEventsUntil([&] { return sent() > before; }, 15000) &&
               processEventsUntil([&] { return page() == QStringLiteral("searchResultsPage"); }, 20000);
    }

    SheetRecorder sheets;
    std::unique_ptr<SearchPatientsWidget> form;
};

TEST_F(SearchPatientsWidgetTest, TheChecksBeforeASearchStopItWithTheirWarning)
{
    const struct
    {
        const char* name;
        // Looks its widgets up when it is called, so it fills the form made for its own case and
        // not the one from SetUp.
        std::function<void()> fill;
        QString warning; // empty: the search goes out
    } cases[] = {
        {"only my patients", [this] { child<QCheckBox>("myPatientsOnlyCheckBox")->setChecked(true); },
         QStringLiteral("You need to enter search criteria")},
        {"blanks only", [this] { typeLastName(QStringLiteral("   ")); },
         QStringLiteral("You need to enter search criteria")},
        {"last visit with a name",
         [this] {
             typeLastName(QStringLiteral("doe"));
             // A valid date, so the refusal is about searching by last visit at all.
             child<DateEdit>("lastVisitLineEdit")->setText(QStringLiteral("2/3/2026"));
         },
         QStringLiteral("Searching by 'Last Visit' or 'My Patients Only' is not implemented yet")},
        {"my patients with a name",
         [this] {
             typeLastName(QStringLiteral("doe"));
             child<QCheckBox>("myPatientsOnlyCheckBox")->setChecked(true);
         },
         QStringLiteral("Searching by 'Last Visit' or 'My Patients Only' is not implemented yet")},
        {"dob month 13",
         [this] {
             typeLastName(QStringLiteral("doe"));
             // Month comes first, so 13 is no month.
             child<DateEdit>("dobLineEdit")->setText(QStringLiteral("13/01/1970"));
         },
         QStringLiteral("Invalid DOB (Date of Birth) date value")},
        {"last visit no date",
         [this] {
             typeLastName(QStringLiteral("doe"));
             // Well formed, but February has no 30th. The date is checked before the notice that
             // last visit is not implemented; otherwise that notice would appear here.
             child<DateEdit>("lastVisitLineEdit")->setText(QStringLiteral("2/30/2026"));
         },
         QStringLiteral("Invalid Last Visit date value")},
        {"empty dob with a name", [this] { typeLastName(QStringLiteral("roe")); },
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new form for each case, so that a checked box or a date from the one before does not
        // carry over.
        form = makeForm();
        sheets.texts.clear();
        sheets.titles.clear();
        // Makes sent() count from zero for this case.
        service.clearRequests();
        c.fill();
        click("searchButton");
        if (c.warning.isEmpty()) {
            ASSERT_TRUE(processEventsUntil([&] { return page() == QStringLiteral("searchResultsPage"); }, 20000));
            EXPECT_TRUE(sheets.texts.isEmpty()) << sheets.texts.join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(sent(), 1);
            EXPECT_EQ(list()->count(), 1);
            // The whole map is compared: an empty date of birth is left out of the request, while
            // my_patients_only is sent even when false.
            EXPECT_EQ(lastSent().data.value(QStringLiteral("search_by")).toMap(),
                      (QVariantMap{{QStringLiteral("last_name"), QStringLiteral("roe")},
                                   {QStringLiteral("my_patients_only"), false}}));
            EXPECT_EQ(lastSent().data.value(QStringLiteral("kivostor_kivo_id")), QStringLiteral("stor-1"));
        } else {
            ASSERT_TRUE(processEventsUntil([&] { return !sheets.texts.isEmpty(); }));
            EXPECT_EQ(sheets.texts, QStringList{c.warning});
            EXPECT_EQ(sheets.titles, QStringList{QStringLiteral("riruDODEVAR")});
            EXPECT_EQ(page(), QStringLiteral("blankPage"));
            EXPECT_TRUE(child<QPushButton>("searchButton")->isEnabled());
            // Gives a request that should not have gone out time to reach the service before the
            // count is checked.
            processEventsFor(50);
            EXPECT_EQ(sent(), 0);
        }
    }
}

TEST_F(SearchPatientsWidgetTest, LoadMoreAppendsTheNextPageOfTheSameSearch)
{
    EXPECT_FALSE(form->isPatientSelected());
    EXPECT_TRUE(form->patient().isEmpty());
    // Found in spite of the blanks and the lower case.
    typeLastName(QStringLiteral("  doe "));
    ASSERT_TRUE(searchAndWait());
    ASSERT_EQ(list()->count(), 20);
    // Nine characters reach the first digit of the number, so "Doe, Ann0" stands for a row from
    // Ann00 to Ann09; the rest of the row's text is not checked.
    EXPECT_EQ(list()->item(0)->text().left(9), QStringLiteral("Doe, Ann0"));
    EXPECT_EQ(found(), QStringLiteral("Showing: 20 patients of 40 total found on server"));
    EXPECT_TRUE(child<QPushButton>("loadNextPageButton")->isVisible());
    EXPECT_TRUE(child<QWidget>("searchFieldsWidget")->isEnabled());
    // Kept to show that page two belongs to the same search. 36 characters is a UUID written with
    // hyphens and without braces.
    const QString uuid = lastSent().data.value(QStringLiteral("search_uuid")).toString();
    EXPECT_EQ(uuid.size(), 36);
    EXPECT_EQ(lastSent().data.value(QStringLiteral("page")), 1);
    EXPECT_EQ(lastSent().data.value(QStringLiteral("per_page")), 20);
    EXPECT_EQ(form->emrSource().kivoId, "emr-1");
    EXPECT_EQ(form->emrSource().deviceUuid, "dev-1");
    EXPECT_EQ(form->emrSource().publicKey, "EMR-PEM");

    // The second page is added below the first, so the list grows from 20 to 40 and row 20 is the
    // first new one.
    click("loadNextPageButton");
    ASSERT_TRUE(processEventsUntil([&] { return list()->count() == 40; }, 20000));
    EXPECT_EQ(page(), QStringLiteral("searchResultsPage"));
    EXPECT_EQ(lastSent().data.value(QStringLiteral("page")), 2);
    EXPECT_EQ(lastSent().data.value(QStringLiteral("search_uuid")).toString(), uuid);
    EXPECT_EQ(list()->item(20)->text().left(9), QStringLiteral("Doe, Ann2"));
    // The first new row is at the top of the view.
    EXPECT_EQ(list()->itemAt(QPoint(2, 2)), list()->item(20));
    EXPECT_EQ(found(), QStringLiteral("Showing: 40 patients of 40 total found on server"));
    // Nothing is left to load once 40 of 40 are listed.
    EXPECT_FALSE(child<QPushButton>("loadNextPageButton")->isVisible());
    EXPECT_TRUE(sheets.texts.isEmpty());

    // The third new row after the 20 of page one is number 22, so 23 is the fourth and falls in
    // the second page, which shows that a patient from an appended page can be chosen.
    list()->setCurrentRow(23);
    QSignalSpy chosen(form.get(), &SearchPatientsWidget::patientSelected);
    click("chooseSelectedButton");
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_TRUE(form->isPatientSelected());
    EXPECT_EQ(form->patient().uuid, "p-23");

    // Clear empties the fields and the list and also forgets the chosen patient and the source, so
    // a host asking afterwards gets nothing from the old search.
    click("clearButton");
    EXPECT_EQ(page(), QStringLiteral("blankPage"));
    EXPECT_EQ(list()->count(), 0);
    EXPECT_EQ(found(), QStringLiteral("Found: 0"));
    EXPECT_TRUE(child<QLineEdit>("lastNameLineEdit")->text().isEmpty());
    EXPECT_FALSE(form->isPatientSelected());
    EXPECT_TRUE(form->patient().isEmpty());
    EXPECT_TRUE(form->emrSource().kivoId.empty() && form->emrSource().deviceUuid.empty() &&
                form->emrSource().publicKey.empty());
}

TEST_F(SearchPatientsWidgetTest, NoMatchShowsTheResultsPageSayingSo)
{
    typeLastName(QStringLiteral("nobody"));
    // An empty result counts as an answer: the wait succeeds only if the results page is shown.
    ASSERT_TRUE(searchAndWait());
    EXPECT_EQ(found(), QStringLiteral("No patients found"));
    EXPECT_EQ(list()->count(), 0);
    EXPECT_FALSE(child<QPushButton>("loadNextPageButton")->isVisible());
}

TEST_F(SearchPatientsWidgetTest, ChangedCriteriaBeforeLoadMoreStartAgainAtPageOne)
{
    typeLastName(QStringLiteral("doe"));
    ASSERT_TRUE(searchAndWait());
    const QString first = lastSent().data.value(QStringLiteral("search_uuid")).toString();
    // The values as they would be sent: blanks around the name change nothing.
    typeLastName(QStringLiteral(" doe  "));
    // Still the same search, so page two is appended without a message.
    click("loadNextPageButton");
    ASSERT_TRUE(processEventsUntil([&] { return list()->count() == 40; }, 20000));
    EXPECT_TRUE(sheets.texts.isEmpty());

    child<QLineEdit>("firstNameLineEdit")->setText(QStringLiteral("ann1"));
    click("loadNextPageButton");
    // The results page is in front before the click as well, so the wait also asks for the new row
    // count. Ten rows instead of 50 show that the old list was replaced and not added to.
    ASSERT_TRUE(processEventsUntil([&] { return list()->count() == 10 && page() == "searchResultsPage"; }, 20000));
    EXPECT_EQ(sheets.texts,
              QStringList{QStringLiteral("You have changed the search criteria.\nA new search will be executed now.")});
    EXPECT_EQ(lastSent().data.value(QStringLiteral("page")), 1);
    // A new uuid and page 1 mark it as a separate search on the server.
    EXPECT_NE(lastSent().data.value(QStringLiteral("search_uuid")).toString(), first);
    EXPECT_EQ(found(), QStringLiteral("Showing: 10 patients of 10 total found on server"));
}

TEST_F(SearchPatientsWidgetTest, APageOfACancelledSearchIsDropped)
{
    // The service receives the request but keeps its reply until releaseHeld() is called.
    service.addFault(Operation, Fault::hold());
    typeLastName(QStringLiteral("doe"));
    click("searchButton");
    // The request must have reached the service before the cancel, or there would be no held reply
    // to release.
    ASSERT_TRUE(processEventsUntil([&] { return sent() == 1; }, 15000));
    EXPECT_EQ(page(), QStringLiteral("searchInProgressPage"));
    EXPECT_FALSE(child<QPushButton>("searchButton")->isEnabled());
    // Read before the cancel, to find this search in the log afterwards.
    const QString uuid = lastSent().data.value(QStringLiteral("search_uuid")).toString();
    click("cancelSearchButton");
    EXPECT_EQ(page(), QStringLiteral("blankPage"));
    EXPECT_TRUE(child<QPushButton>("searchButton")->isEnabled());
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::SupportLevel,
                                                QStringLiteral("Search uuid %1 cancelled by user").arg(uuid)));

    // Returns how many replies were let go: the one held above.
    EXPECT_EQ(service.releaseHeld(Operation), 1);
    // The late page changes nothing on the form, so the log entry is the sign that it has arrived
    // and the checks below can be made.
    ASSERT_TRUE(processEventsUntil(
        [&] { return LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("does not match")); },
        20000));
    EXPECT_TRUE(LogCapture::instance().contains(
        QsLogging::ErrorLevel, QStringLiteral("Received 'search_uuid' %1 does not match").arg(uuid)));
    EXPECT_EQ(page(), QStringLiteral("blankPage"));
    EXPECT_EQ(list()->count(), 0);
    EXPECT_TRUE(sheets.texts.isEmpty());
}

TEST_F(SearchPatientsWidgetTest, ALateFailureOfACancelledSearchLeavesTheRunningOneAlone)
{
    // Holds two replies, one for each of the searches below.
    service.addFault(Operation, Fault::hold(), 2);
    typeLastName(QStringLiteral("doe"));
    click("searchButton");
    ASSERT_TRUE(processEventsUntil([&] { return sent() == 1; }, 15000));
    click("cancelSearchButton");
    typeLastName(QStringLiteral("roe"));
    click("searchButton");
    ASSERT_TRUE(processEventsUntil([&] { return sent() == 2; }, 15000));
    // The uuid of the second search, which must not turn up in the error log.
    const QString running = lastSent().data.value(QStringLiteral("search_uuid")).toString();

    // The first, cancelled search fails now, while the second still runs.
    service.withState([](ServiceState& state) { state.patientSearch.serverError = true; });
    // Releases one reply, that of the cancelled search. The error was switched on after its
    // request had arrived, so the answer depends on the state at release.
    EXPECT_EQ(service.releaseHeld(Operation, 1), 1);
    ASSERT_TRUE(processEventsUntil(
        [&] { return LogCapture::instance().contains(QStringLiteral("failed after it was cancelled or replaced")); },
        20000));
    // The log entry alone does not prove that the form stayed quiet; a warning or a change of page
    // gets a little time to appear.
    processEventsFor(50);
    EXPECT_TRUE(sheets.texts.isEmpty());
    EXPECT_EQ(page(), QStringLiteral("searchInProgressPage"));

    // Switched off before the second reply is let go, so that the running search succeeds.
    service.withState([](ServiceState& state) { state.patientSearch.serverError = false; });
    EXPECT_EQ(service.releaseHeld(Operation), 1);
    ASSERT_TRUE(processEventsUntil([&] { return page() == QStringLiteral("searchResultsPage"); }, 20000));
    ASSERT_EQ(list()->count(), 1);
    EXPECT_EQ(form->findChild<QListWidget*>()->item(0)->text().left(9), QStringLiteral("Roe, Rita"));
    // The second page was accepted as belonging to the running search, not logged as a mismatch.
    EXPECT_FALSE(LogCapture::instance().contains(QsLogging::ErrorLevel, running));
    EXPECT_TRUE(sheets.texts.isEmpty());
}

TEST_F(SearchPatientsWidgetTest, AFailedSearchWarnsAndReturnsToTheBlankPage)
{
    service.withState([](ServiceState& state) { state.patientSearch.serverError = true; });
    typeLastName(QStringLiteral("doe"));
    click("searchButton");
    ASSERT_TRUE(processEventsUntil([&] { return !sheets.texts.isEmpty(); }, 20000));
    // Only the start of the message is compared; what follows is printed if the check fails.
    EXPECT_TRUE(sheets.texts.first().startsWith(QStringLiteral("Error: "))) << sheets.texts.first().toStdString();
    EXPECT_EQ(sheets.titles.first(), QStringLiteral("riruDODEVAR"));
    EXPECT_EQ(page(), QStringLiteral("blankPage"));
    EXPECT_TRUE(child<QWidget>("searchFieldsWidget")->isEnabled());
    // A failure ends the search through a logged cancellation too, but the entry must not blame
    // the user as the Cancel button's does.
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::SupportLevel, QStringLiteral("cancelled")));
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("cancelled by user")));
}

// The server's words in a refusal are shown as it wrote them, never as markup.
TEST_F(SearchPatientsWidgetTest, AServersRefusalIsShownAsItWroteIt)
{
    // Holds tags and an ampersand, so text that was escaped, stripped or rendered would differ
    // from what the server sent.
    const QString serverText = QStringLiteral("<b>EMR</b> & <script>window.x=1</script> down");
    service.withState([&](ServiceState& state) { state.patientSearch.refusalText = serverText; });
    typeLastName(QStringLiteral("doe"));
    click("searchButton");
    ASSERT_TRUE(processEventsUntil([&] { return !sheets.texts.isEmpty(); }, 20000));
    EXPECT_TRUE(sheets.texts.first().startsWith(QStringLiteral("Error: ") + serverText))
        << sheets.texts.first().toStdString();
    // One message, and it was not shown as rich text.
    EXPECT_EQ(sheets.markup, QList<bool>{false});
    EXPECT_EQ(page(), QStringLiteral("blankPage"));
}

TEST_F(SearchPatientsWidgetTest, AnOversizedReplyWarnsThatItIsTooLarge)
{
    service.withState([](ServiceState& state) {
        // Taken from the web service's own limit, so the test follows if that limit changes.
        state.patientSearch.oversizedContentBytes =
            int(kx::web::SearchPatientsWebService::MaxEncryptedContentBytes);
    });
    typeLastName(QStringLiteral("doe"));
    click("searchButton");
    ASSERT_TRUE(processEventsUntil([&] { return !sheets.texts.isEmpty(); }, 20000));
    EXPECT_EQ(sheets.texts.first(),
              QStringLiteral("Error: Application error: The server's reply is too large to be a page of patients"));
    EXPECT_EQ(page(), QStringLiteral("blankPage"));
    EXPECT_EQ(list()->count(), 0);
    // The fields are usable again, so the user can narrow the search and retry.
    EXPECT_TRUE(child<QWidget>("searchFieldsWidget")->isEnabled());
}

TEST_F(SearchPatientsWidgetTest, APageSizeTheServerDoesNotGiveKeepsOurs)
{
    // The reply gives 0 as its page size. If the form took that over, the next request would ask
    // for pages of 0 patients; it has to go on asking for 20.
    service.withState([](ServiceState& state) { state.patientSearch.answeredPerPage = 0; });
    typeLastName(QStringLiteral("doe"));
    ASSERT_TRUE(searchAndWait());
    ASSERT_EQ(list()->count(), 20);
    click("loadNextPageButton");
    // Waits for the request and not for the rows, because the request is what is checked.
    ASSERT_TRUE(processEventsUntil([&] { return sent() == 2; }, 15000));
    EXPECT_EQ(lastSent().data.value(QStringLiteral("per_page")), 20);
    EXPECT_EQ(lastSent().data.value(QStringLiteral("page")), 2);
}

TEST_F(SearchPatientsWidgetTest, AFormNoHostGaveAClientSearchesThroughTheDefaultOne)
{
    // The default client is shared by the whole process, so the earlier one is kept to be put
    // back.
    kx::web::WebClient* before = kx::web::WebClient::defaultInstance();
    kx::web::WebClient::setDefaultInstance(client.get());
    // Built directly and not by makeForm(), which would hand it a client.
    form = std::make_unique<SearchPatientsWidget>();
    form->show();
    typeLastName(QStringLiteral("roe"));
    const bool answered = searchAndWait();
    // Put back before the ASSERT, which leaves the function when it fails and would otherwise
    // leave the default pointing at this test's client.
    kx::web::WebClient::setDefaultInstance(before);
    ASSERT_TRUE(answered);
    EXPECT_EQ(list()->count(), 1);
}

TEST_F(SearchPatientsWidgetTest, ChoosingWithoutASelectedRowWarns)
{
    typeLastName(QStringLiteral("doe"));
    ASSERT_TRUE(searchAndWait());
    QSignalSpy chosen(form.get(), &SearchPatientsWidget::patientSelected);
    // The list has rows but none is selected, so the form warns and sends no signal.
    click("chooseSelectedButton");
    EXPECT_EQ(sheets.texts, QStringList{QStringLiteral("No patient selected")});
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_FALSE(form->isPatientSelected());
    // With the button hidden, the selection is the patient.
    form->setChooseSelectedPatientButtonVisible(false);
    // No click on a button is needed now: row 4 is "p-4" as soon as it is current.
    list()->setCurrentRow(4);
    EXPECT_TRUE(form->isPatientSelected());
    EXPECT_EQ(form->patient().uuid, "p-4");
}

TEST_F(SearchPatientsWidgetTest, ADoubleClickInTheDialogAcceptsItWithThatPatient)
{
    // The dialog brings its own form. child() searches the fixture's form, so the widgets below
    // are looked up through the dialog instead.
    form.reset();
    SearchPatientsDialog dialog(client.get());
    dialog.setKivoStorKivoId(QStringLiteral("stor-1"));
    // Leaves selection and double click as the ways to pick a patient.
    dialog.setChooseSelectedPatientButtonVisible(false);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("SearchPatientsDialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Search Patients"));
    SearchPatientsWidget* widget = dialog.findChild<SearchPatientsWidget*>(QStringLiteral("searchPatientsWidget"));
    ASSERT_TRUE(widget);
    ASSERT_TRUE(widget->findChild<QStackedWidget*>(QStringLiteral("stackedWidget")));
    // open() returns at once, unlike exec(), so the test can go on working the dialog.
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    widget->findChild<QLineEdit*>(QStringLiteral("lastNameLineEdit"))->setText(QStringLiteral("doe"));
    QTest::mouseClick(widget->findChild<QPushButton*>(QStringLiteral("searchButton")), Qt::LeftButton);
    auto* rows = widget->findChild<QListWidget*>(QStringLiteral("listWidget"));
    // The rows must also be visible, because the click position below is taken from where the list
    // has laid them out.
    ASSERT_TRUE(processEventsUntil([&] { return rows->count() == 20 && rows->isVisible(); }, 20000));
    // Index 2 is the third row, patient "p-2".
    const QRect third = rows->visualItemRect(rows->item(2));
    // Sent to the viewport, since visualItemRect() gives viewport coordinates. The single click
    // selects the row before the double click accepts it.
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, third.center());
    QTest::mouseDClick(rows->viewport(), Qt::LeftButton, {}, third.center());
    ASSERT_TRUE(processEventsUntil([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The patient and the source can still be read from the dialog after it has closed.
    EXPECT_EQ(dialog.selectedPatient().uuid, "p-2");
    EXPECT_EQ(dialog.emrSource().kivoId, "emr-1");
}

} // namespace
} // namespace kivo::test
