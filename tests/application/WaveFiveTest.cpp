// Care channels, the census, fax and the support tools in two programs on one
// display (Alice's here, in tester mode, Bob's the GUI driver), with
// Kamailio, the test service and its notifier, the EMR's archive server
// among the service's accounts and the outside ticket tracker's double:
// 1. Alice creates a care channel in the wizard for a patient found in the
//    EMR search, with Bob on the care team. The service then holds the care
//    team's chat with the encounter as its structured attachment, and the
//    notifier posts the chat's opening message to the team: both rosters
//    show the care channel with the patient's line, both chat views the
//    patient's button. Alice edits the team and the encounter follows.
// 2. The notifier's census list fills Alice's patient table; the same list
//    from Bob changes nothing. The care channel's patient is among the
//    patients the patient picker lists.
// 3. A file from the Media Files page goes as a fax to a fax contact saved
//    through the service; the archive server's notice marks it "Fax Sent";
//    the same file goes to the chosen patient's EMR record.
// 4. The Expert page: the web, SIP and change-notification logs show the
//    traffic of steps 1 to 3, the database console reads and refuses to
//    write, the archive server (signed in to SIP now) answers the status
//    query "OK", and "Block Main Thread for 5 secs" leaves one stack dump in
//    the log folder.
// 5. A ticket with the support logs in the tracker; the uploaded zip holds
//    no database and no key.
// 6. A 200-message stress test between the two programs, 200/200 on both.
// Pictures of every step land in build/screenshots/e2e/wave5/.

#include "ProgramRoads.h"

#include "ArchiveServerPeer.h"
#include "LogCapture.h"
#include "SheetEnding.h"
#include "TestKeys.h"
#include "TrackerDouble.h"
#include "ViewerTesting.h"

#include "CommandLine.h"
#include "db/Database.h"
#include "debug/UiThreadMonitor.h"
#include "debug/cnlog/ChangeNotificationTableModel.h"
#include "debug/cnlog/ChangeNotificationViewerWidget.h"
#include "debug/dashboard/DebugDashboard.h"
#include "debug/dashboard/KivoStorStatusQueryWidget.h"
#include "debug/msgtest/ChatMessageModel.h"
#include "debug/msgtest/StressTestSockets.h"
#include "debug/dbview/DatabaseViewerWidget.h"
#include "debug/siplog/SipLogDatabaseTableModel.h"
#include "debug/siplog/SipLogViewerWidget.h"
#include "debug/weblog/WebLogDatabaseTableModel.h"
#include "debug/weblog/WebLogViewerWidget.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "json/qt-json/Json.h"
#include "session/Hl7MessageReceiver.h"
#include "ui/fax/FaxContactsDialog.h"
#include "ui/fhir/CareChannelButton.h"
#include "ui/fhir/FhirEncounterDialog.h"
#include "ui/fhir/FhirParticipantsWidget.h"
#include "ui/fhir/PatientListModel.h"
#include "ui/fhir/SearchPatientsDialog.h"
#include "ui/fhir/SearchPatientsWidget.h"
#include "ui/mainwindow/media/MediaFilesWidget.h"
#include "ui/models/MediaFileAttachmentListModel.h"
#include "ui/settings/AssemblaCreateTicketDialog.h"
#include "ui/settings/SettingsWidget.h"
#include "util/DrMinGW.h"
#include "util/platform/CrashReport.h"
#include "widget/ContactTextEdit.h"
#include "widget/ElidedLabel.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QJsonDocument>
#include <QListView>
#include <QPlainTextEdit>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QUdpSocket>
#include <QSpinBox>

namespace {

using kivo::test::ArchiveServerPeer;
using kivo::test::processEventsUntil;
using kivo::test::TrackerDouble;
using kivo::testservice::ServiceSip;

// Adds an EMR with two patients, an archive server's account, the ticket tracker's double and a
// log folder to the two-program fixture. Several settings made here belong to the whole process
// and not to the application object: the stress test's discovery port, the stack dump path, the
// SIP log switch and tester mode. TearDown() has to put each of them back, or they would carry
// over into the next test.
class WaveFive : public kivo::test::TwoPrograms
{
protected:
    // Set in the constructor, so the folder name is in place before the fixture's set-up begins.
    WaveFive() { shotsFolder = QStringLiteral("wave5"); }

    // Only the account is added here. The archive server itself does not register until step 4, so
    // steps 1 to 3 run while it is absent from SIP.
    void adjust(kivo::test::KamailioHarness::Options* kamailioOptions, ServiceSip::Options*) override
    {
        // The ward's archive server signs in to SIP for the status query.
        kamailioOptions->users.append(
            {QLatin1String(ArchiveId), kivo::test::MessagingPeers::sipPassword(QLatin1String(ArchivePassword))});
    }

    void beforeLoginWindow() override
    {
        // The EMR with two patients, served by the archive server of Alice's
        // ward, which also carries faxes.
        service.withState([](kivo::test::ServiceState& state) {
            // The census in step 2 uses the same two names under the ids c-1 and c-2. The ids p-1
            // and p-2 here let a check tell an EMR patient from a census row.
            state.patientSearch.patients
                << kivo::test::fhirPatient(QStringLiteral("p-1"), QStringLiteral("Quarrington"),
                                           QStringLiteral("Zelphine"), QStringLiteral("1950-06-07"),
                                           QStringLiteral("MR-1"))
                << kivo::test::fhirPatient(QStringLiteral("p-2"), QStringLiteral("Fairweather"),
                                           QStringLiteral("Ignatius"), QStringLiteral("1961-01-02"),
                                           QStringLiteral("MR-2"));
            // Comes before the EMR source below, which reads the public key of user stor-1. The
            // key given here is the one ArchiveServerPeer is built with in step 4, and the two
            // must stay the same pair.
            addArchiveGroup(state, QLatin1String(ArchiveId), kivo::test::OtherRsa2048Pem, QStringLiteral("g-ward"),
                            QStringLiteral("Ward 3"), QStringLiteral("W3"));
            state.patientSearch.emrSource = QVariantMap{
                {QStringLiteral("kivo_id"), QStringLiteral("stor-1")},
                {QStringLiteral("name"), QStringLiteral("County EMR")},
                {QStringLiteral("device_uuid"), QStringLiteral("stor-device-1")},
                {QStringLiteral("pub_key"), state.userById(QStringLiteral("stor-1"))->publicKey}};
            // The features are in place before anyone signs in. The two users differ: u1 has care
            // channels, the EMR and fax, u2 care channels alone.
            state.userById(QStringLiteral("u1"))->features =
                QVariantMap{{QStringLiteral("care_channels"), true},
                            {QStringLiteral("emr_integration"), true},
                            {QStringLiteral("fax_integration"), true}};
            state.userById(QStringLiteral("u2"))->features = QVariantMap{{QStringLiteral("care_channels"), true}};
        });
        // A discovery port of this run's own for the stress test.
        QUdpSocket probe;
        // Binding to port 0 lets the system pick a free port, which localPort() then tells. Both
        // programs need the same number: this one gets it from setDiscoveryPort(), Bob's from the
        // --stress-port argument.
        ASSERT_TRUE(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
        stressPort = probe.localPort();
        msgtest::MessagingStressTestWidget::setDiscoveryPort(stressPort);
        QString error;
        ASSERT_TRUE(tracker.start(&error)) << error.toStdString();
        ASSERT_TRUE(HeadlessSession::trustCertificates(tracker.caCertificatePath()));
        tracker.writeInstallerValues();
        tracker.withState([](TrackerDouble::State& state) {
            // The one user who can be picked as a ticket's reporter. Step 5 waits for exactly two
            // entries in the dialog's list, this one being the second, so another user added here
            // would break that wait.
            state.users << QJsonObject{{QStringLiteral("id"), QStringLiteral("u-triage")},
                                       {QStringLiteral("name"), QStringLiteral("Triage Nurse")}};
        });
        // Started as support staff start it: readable SIP bodies in the log
        // database, the log and the watchdog's stack dumps in one folder.
        CommandLineOptions options;
        // The options are handed over as one object, so the SIP server's address has to be in it
        // along with the logging flag.
        options.sipServer = peers.sipServer();
        options.logPlainTextSipMessage = true;
        application->setCommandLineOptions(options);
        kx::LogDatabase::setSipEnabled(true);
        // The folder must exist before the log and the stack dump are pointed into it, because
        // opening a file does not create its folder.
        ASSERT_TRUE(QDir().mkpath(logFolder()));
        application->setLogPath(logFolder() + QStringLiteral("/kivo.log"));
        ASSERT_TRUE(platform::setThreadStackPath(stackDumpPath()));
    }

    void TearDown() override
    {
        // The order matters. Open sheets are ended while the program can still process it, and the
        // two servers stop before the base class takes the program down, since the tracker's
        // thread needs the application's events in order to stop. The archive pointer is null when
        // the test ended before step 4.
        kivo::test::endEverySheet();
        if (archive)
            archive->stop();
        msgtest::MessagingStressTestWidget::setDiscoveryPort(msgtest::StressTestSockets::DefaultDiscoveryPort);
        tracker.stop();
        TwoPrograms::TearDown();
        // Reset after the program is down, so that its last moments still log and dump into this
        // run's folder.
        platform::setThreadStackPath(QString());
        kx::LogDatabase::setSipEnabled(false);
        kx::Session::instance()->setIsTesterMode(false);
    }

    // The id serves as the SIP user name and as the service's user. The set-up and the fax and EMR
    // checks also spell out "stor-1", so a change here has to be made there too.
    static constexpr char ArchiveId[] = "stor-1";
    // Not used as it stands: Kamailio's account and the peer in step 4 both pass it through
    // sipPassword(), and they must go on doing the same or the registration is refused.
    static constexpr char ArchivePassword[] = "Stor-pw-1";
    quint16 stressPort = 0;
    // Null until step 4 creates it.
    std::unique_ptr<ArchiveServerPeer> archive;

    QString logFolder() const { return home.filePath(QStringLiteral("logs")); }
    QString stackDumpPath() const
    {
        return logFolder() + QLatin1Char('/') + QLatin1String(DrMinGW::ThreadStackFileName);
    }

    // The captured log lines holding any of the words, for a failure's message.
    static std::string capturedAbout(const QStringList& words)
    {
        std::string text;
        for (const kivo::test::CapturedLine& line : kivo::test::LogCapture::instance().lines())
            for (const QString& word : words)
                if (line.text.contains(word)) {
                    text += "\n" + line.text.toStdString();
                    // One hit is enough. Without the break, a line holding two of the words would
                    // appear twice.
                    break;
                }
        return text;
    }

    // Describes the rows for a failure's message: text, conversation id, care or plain, and last
    // message. A roster without a list gives an empty string, as the loop's condition tests the
    // pointer first.
    static std::string recentRows(RosterWidget* roster)
    {
        std::string text;
        RecentListWidget* list = roster->recentList();
        for (int row = 0; list && row < list->count(); ++row)
            text += "\nrow: " + list->item(row)->text().toStdString() + " | " +
                    list->item(row)->data(ConversationUuidRole).toString().toStdString() + " | " +
                    (list->item(row)->data(CareChannelRole).toBool() ? "care" : "plain") + " | " +
                    list->item(row)->data(LastMessageTextRole).toString().toStdString();
        return text;
    }

    // The recent list's care channel row; null while there is none.
    static QListWidgetItem* careChannelRow(RosterWidget* roster)
    {
        // Returns the first match. The item belongs to the list, which may drop it when its rows
        // change, so waiting code fetches it again on each round and does not hold on to an old
        // pointer.
        RecentListWidget* list = roster->recentList();
        for (int row = 0; list && row < list->count(); ++row)
            if (list->item(row)->data(CareChannelRole).toBool())
                return list->item(row);
        return nullptr;
    }

    // "uuid:last name" of the session's census rows.
    QStringList censusRows() const
    {
        // In SQL, joining a text with NULL gives NULL, so without IFNULL a patient lacking a last
        // name would turn into an empty row and lose the id. The ORDER BY lets the tests compare
        // whole lists, for instance "c-1:Quarrington" followed by "c-2:Fairweather". A failed
        // query returns a marker, because an empty list is itself an expected result in step 2.
        QSqlQuery query(application->session()->database()->database());
        if (!query.exec(QStringLiteral("SELECT patient_uuid || ':' || IFNULL(last_name, '') FROM patient "
                                       "ORDER BY patient_uuid")))
            return {QStringLiteral("<query failed>")};
        QStringList rows;
        while (query.next())
            rows << query.value(0).toString();
        return rows;
    }

    // Wraps the entries unchanged, so they must form a complete JSON array, brackets included.
    static QByteArray census(const QByteArray& entries)
    {
        return R"({"Message":{"Type":"a2a","Command":"hl7message","Subject":"census","Data":)" + entries + "}}";
    }

    // The settings window on the page.
    SettingsWidget* openSettingsPage(RosterWidget* roster, int page)
    {
        // A function that returns a pointer cannot use ASSERT, so failures are recorded with
        // EXPECT and a missing window comes back as null. The page number is also used as the row
        // to click, which ties the list's order to the enum.
        EXPECT_TRUE(kivo::test::chooseFromMainMenu(roster, QStringLiteral("Settings")));
        SettingsWidget* settings = mainWindow()->settingsWidget();
        if (!settings || !settings->isVisible())
            return nullptr;
        auto* list = settings->findChild<QListWidget*>(QStringLiteral("categoryListWidget"));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualItemRect(list->item(page)).center());
        EXPECT_EQ(static_cast<int>(settings->currentPage()), page);
        return settings;
    }

    // Finds a tool window by its type, because the dashboard's buttons open windows without
    // handing the test a pointer. The first visible one is taken, which is clear as long as one
    // window of the type is open; null means none is.
    template <typename T>
    static T* shownWindow()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<T*>(widget); window && window->isVisible())
                return window;
        return nullptr;
    }

    TrackerDouble tracker;
};

TEST_F(WaveFive, CareChannelsCensusFaxAndSupportToolsInTwoPrograms)
{
    // Two processes share one display here and are pictured together, which needs a real X11
    // platform. Under Qt's offscreen platform each would draw to itself.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // The first eight characters of a random UUID. It marks this run's file name, SIP message id
    // and ticket summary, so none of them matches something from another run.
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);

    // Alice signs in as support staff; Bob beside her.
    ASSERT_TRUE(dialog());
    // Tester mode is chosen at login, so the box is ticked before the credentials go in.
    dialog()->setTesterModeChecked(true);
    SignedInWindow alices;
    ASSERT_NO_FATAL_FAILURE(
        signInThroughTheLoginWindow(QStringLiteral("01-alice-login-window"), &alices, QPoint(0, 0)));
    ASSERT_TRUE(kx::Session::instance()->isTesterMode());
    MainWindow* window = alices.window;
    RosterWidget* roster = alices.roster;
    ChatWidget* chat = alices.chat;
    std::unique_ptr<kivo::test::HeadlessProcess> bobs =
        startBobsProgram({QStringLiteral("--stress-port"), QString::number(stressPort)});
    ASSERT_TRUE(bobs);
    ASSERT_TRUE(ok(perform(*bobs, QStringLiteral("login %1 %2").arg(bob.email, bob.password),
                           QStringLiteral("logged-in"))))
        << bobs->transcript().toStdString() << bobs->standardError().toStdString();
    // Bob's window goes to the right of Alice's, which sits at 0,0, so that the pictures show
    // both.
    ASSERT_TRUE(ok(perform(*bobs, QStringLiteral("place 1300 0"), QStringLiteral("placed"))));

    // --- 1. A care channel from the wizard, for a patient the EMR search found.
    const QString encounters = QStringLiteral("/fhir/encounters");
    // The watchers for the final notice and for the wizard are armed before the menu entry is
    // chosen. The wizard is modal, so its steps have to be driven from a callback and not from the
    // lines after the menu call.
    const std::shared_ptr<bool> created = kivo::test::closeSheetWhenShown(QStringLiteral("Care Channel created"));
    QString foundPatient;
    // The second function holds the steps back until the wizard is the active modal widget. Until
    // then, clicks sent to its pages could come too early.
    const std::shared_ptr<bool> walked = kivo::test::whenShown<FhirEncounterDialog>(
        [&](FhirEncounterDialog* wizard) {
            const FhirEncounterDialog::Form& f = wizard->form();
            SearchPatientsWidget* search = f.searchPatientsWidget;
            search->findChild<QLineEdit*>(QStringLiteral("lastNameLineEdit"))->setText(QStringLiteral("quar"));
            search->findChild<QPushButton*>(QStringLiteral("searchButton"))->click();
            auto* rows = search->findChild<QListWidget*>(QStringLiteral("listWidget"));
            // Leaving here avoids touching item 0 of an empty list. The channel is then not
            // created, and the test fails at the wait for the "Care Channel created" sheet.
            if (!processEventsUntil([&] { return rows->count() > 0 && rows->isVisible(); }, 20000))
                return;
            foundPatient = rows->item(0)->text();
            QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::NoModifier,
                              rows->visualItemRect(rows->item(0)).center());
            shoot(QStringLiteral("02-wizard-patient-found"));
            QTest::mouseClick(f.nextButton, Qt::LeftButton);
            f.roomLineEdit->setText(QStringLiteral("4B-12"));
            shoot(QStringLiteral("03-wizard-visit"));
            QTest::mouseClick(f.nextButton, Qt::LeftButton);
            // Only Bob is added. Alice needs no row of her own from the test, yet the service's
            // chat is checked below to hold both of them.
            f.participantsWidget->appendParticipantRow(bob.kivoId, QStringLiteral("Attending Physician"), false);
            shoot(QStringLiteral("04-wizard-care-team"));
            // The third press of Next, on the care team's page, is what creates the channel.
            QTest::mouseClick(f.nextButton, Qt::LeftButton);
        },
        [](FhirEncounterDialog* wizard) { return QApplication::activeModalWidget() == wizard; });
    ASSERT_TRUE(kivo::test::chooseFromMainMenu(roster, QStringLiteral("New Care Channel")));
    ASSERT_TRUE(processEventsUntil([&] { return *created; }, 30000));
    ASSERT_TRUE(*walked);
    EXPECT_TRUE(foundPatient.startsWith(QStringLiteral("Quarrington, Zelphine"))) << foundPatient.toStdString();
    // Exactly one: a second request would mean a second channel for the same patient.
    ASSERT_EQ(service.requestCount(encounters), 1);
    // The search's pages came encrypted and compressed for Alice's key.
    EXPECT_GE(service.requestCount(QStringLiteral("search_patients")), 1);
    const QStringList encounterIds =
        service.withState([](kivo::test::ServiceState& state) { return state.encounters.keys(); });
    // Asserted before first(), which must not be called on an empty list.
    ASSERT_EQ(encounterIds.size(), 1);
    const QString encounterId = encounterIds.first();

    // The service opened the channel itself: the care team's chat holding
    // the encounter, and its opening message to the team.
    const QStringList team = service.withState([](kivo::test::ServiceState& state) {
        // The care team's chat is recognised by its structured attachment. If no chat has one, the
        // empty list fails the comparison below. qAsConst keeps the loop from detaching the shared
        // Qt container.
        for (const kivo::test::TestMultiparty& chat : qAsConst(state.chats.multiparties))
            if (!chat.structuredAttachments.isEmpty())
                return chat.participants;
        return QStringList();
    });
    // Compared as sets, since the order of the participants carries no meaning. The parentheses
    // around the second set keep the macro from splitting it at the comma.
    EXPECT_EQ(QSet<QString>(team.begin(), team.end()), (QSet<QString>{alice.kivoId, bob.kivoId}));
    const QString opening = QStringLiteral("Care channel opened");

    // Alice's roster offers care channels, the new one's line the patient's.
    QTest::mouseClick(roster->findChild<QPushButton*>(QStringLiteral("recentButton")), Qt::LeftButton);
    auto* careChannels = roster->findChild<QAbstractButton*>(QStringLiteral("careChannelsCategoryButton"));
    ASSERT_TRUE(careChannels);
    // findChild() also returns hidden widgets, so having the button proves nothing yet. What
    // counts is that it becomes visible once the roster knows of a care channel.
    ASSERT_TRUE(processEventsUntil([&] { return careChannels->isVisible(); }, 30000))
        << capturedAbout({QStringLiteral("mp-care"), QStringLiteral("tructured")});
    QTest::mouseClick(careChannels, Qt::LeftButton);
    QListWidgetItem* channelRow = nullptr;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // Fetched anew on each round, for the row may be replaced while the roster updates.
            // The row can also exist before it shows the patient, so its text is part of the
            // condition.
            channelRow = careChannelRow(roster);
            return channelRow && channelRow->data(LastMessageTextRole).toString().startsWith(QLatin1String("Quarrington"));
        },
        30000))
        << (channelRow ? channelRow->data(LastMessageTextRole).toString().toStdString() : std::string("no row"))
        << recentRows(roster) << capturedAbout({QStringLiteral("mp-care"), QStringLiteral("ultiparty"), QStringLiteral("ncrypt"),
                          QStringLiteral("tructured"), QStringLiteral("efusing"), QStringLiteral("nknown")});
    const QString patientLine = channelRow->data(LastMessageTextRole).toString();
    // The roster's conversation goes by the encounter's id, which ties this row to the record the
    // service holds.
    EXPECT_EQ(channelRow->data(ConversationUuidRole).toString(), encounterId);
    RecentListWidget* recent = roster->recentList();
    // An item scrolled out of view has a rectangle outside the viewport, and a click there would
    // miss it.
    recent->scrollToItem(channelRow);
    QTest::mouseClick(recent->viewport(), Qt::LeftButton, Qt::NoModifier, recent->visualItemRect(channelRow).center());
    const Ui_ChatWidget* form = chat->form();
    ASSERT_TRUE(processEventsUntil(
        [&] { return chat->isVisible() && chat->careChannelMode() && form->patientTopicButton->isVisible(); }, 20000));
    EXPECT_TRUE(form->patientTopicButton->firstLineLabel()->text().startsWith(QLatin1String("Quarrington")))
        << form->patientTopicButton->firstLineLabel()->text().toStdString();
    // Bob's roster and chat view alike.
    const QJsonObject bobsTop = perform(*bobs, QStringLiteral("care-channels-top ") + patientLine, QStringLiteral("care-channels-top"));
    EXPECT_TRUE(ok(bobsTop)) << bobsTop.value(QStringLiteral("text")).toString().toStdString() << " / ["
                             << patientLine.toStdString() << "] "
                             << QJsonDocument(bobsTop).toJson(QJsonDocument::Compact).toStdString();
    // Opens whatever row is on top, so it relies on the command before it, which checked that the
    // top row is the care channel with the patient's line.
    ASSERT_TRUE(ok(perform(*bobs, QStringLiteral("open-top"), QStringLiteral("opened"))))
        << bobs->transcript().toStdString();
    const QJsonObject bobsChannel = perform(*bobs, QStringLiteral("care-channel"), QStringLiteral("care-channel"));
    EXPECT_TRUE(ok(bobsChannel)) << bobs->transcript().toStdString();
    EXPECT_TRUE(bobsChannel.value(QStringLiteral("patient")).toString().startsWith(QLatin1String("Quarrington")));
    // The opening text in Bob's view shows that the service's message reached his program and
    // could be read there.
    EXPECT_TRUE(bobsChannel.value(QStringLiteral("texts")).toVariant().toStringList().contains(opening));
    shoot(QStringLiteral("05-care-channel-in-both-programs"));

    // Alice edits the care team: Bob becomes the charge nurse.
    QAction* editTeam = nullptr;
    // The action is found by its visible text. A renamed entry leaves the pointer null, and the
    // ASSERT below reports it.
    for (QAction* action : chat->conversationActions())
        if (action->text() == QLatin1String("Edit Care Team"))
            editTeam = action;
    ASSERT_TRUE(editTeam && editTeam->isEnabled());
    editTeam->trigger();
    FhirParticipantsWidget* editor = form->fhirParticipantsWidget;
    ASSERT_TRUE(processEventsUntil([&] { return editor->isVisible(); }, 10000));
    QLineEdit* bobsRole = nullptr;
    // Row 0 is passed over, and Bob is found by his id and not by a fixed position. The role is an
    // editable box, and its line edit is what takes typed text.
    for (int i = 1; i < editor->rows().size(); ++i)
        if (editor->rows().at(i).contact->firstKivoId() == bob.kivoId)
            bobsRole = editor->rows().at(i).role->lineEdit();
    ASSERT_TRUE(bobsRole);
    // Without clearing first, the typed keys would be added to the old role and give something
    // like "Attending PhysicianCharge Nurse".
    bobsRole->clear();
    QTest::keyClicks(bobsRole, QStringLiteral("Charge Nurse"));
    shoot(QStringLiteral("06-alice-edits-the-care-team"));
    const QString encounterPath = encounters + QLatin1Char('/') + encounterId;
    QTest::mouseClick(form->doneParticipantsEditButton, Qt::LeftButton);
    // Waits for the chat view to be enabled again as well as for the request, so that the
    // following steps do not act on a view still busy with the edit.
    ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(encounterPath) == 1 && chat->isEnabled(); }, 30000));
    // PUT on the encounter's own path means that the existing encounter was changed and no second
    // one created.
    EXPECT_EQ(service.requests(encounterPath).value(0).method, QByteArray("PUT"));
    EXPECT_TRUE(service.withState([&](kivo::test::ServiceState& state) { return state.encounters.value(encounterId); })
                    .contains("Charge Nurse"));

    // --- 2. The census: the notifier's list fills the patient table, Bob's does nothing.
    ASSERT_TRUE(application->session()->hl7MessageReceiver());
    // Notes who sent each census message that arrives. Without it, the empty table checked after
    // Bob's message could simply mean that the message was still on its way.
    QStringList censusSenders;
    QObject::connect(application->session()->sip(), &KivoSip::messageReceived,
                     [&](const QString&, const QString& from, const QVariantMap& message, const QVariantMap&) {
                         if (message.value(QStringLiteral("Command")).toString() == QLatin1String("hl7message"))
                             censusSenders << from;
                     });
    // The entries differ in shape on purpose: the first has a room and an admitting physician but
    // no type, the second a type but neither of the others.
    const QByteArray admissions = census(R"([
        {"admitDate":"2024-03-01T08:30:00","room":"4B-12",
         "patient":{"firstName":"Zelphine","lastName":"Quarrington","gender":"F","uuid":"c-1"},
         "admittingPhysician":{"name":"Dr. Brandt","npi":"1093817465"}},
        {"admitDate":"2024-03-02T21:05:00","type":"Consult",
         "patient":{"firstName":"Ignatius","lastName":"Fairweather","gender":"M","uuid":"c-2"}}])");
    // Bob's list goes first, while the table is still empty, so any row found afterwards would be
    // his doing.
    ASSERT_NO_FATAL_FAILURE(fromBob(admissions, "census-from-bob-" + tag.toLatin1()));
    ASSERT_TRUE(processEventsUntil([&] { return censusSenders.contains(bob.kivoId); }, 15000));
    EXPECT_EQ(censusRows(), QStringList());
    // The very same bytes as Bob's message. Only the sender differs, so the sender must be what
    // decides.
    ASSERT_NO_FATAL_FAILURE(fromService(admissions));
    EXPECT_TRUE(processEventsUntil(
        [&] { return censusRows() == QStringList{QStringLiteral("c-1:Quarrington"), QStringLiteral("c-2:Fairweather")}; },
        15000))
        << censusRows().join(QLatin1Char(' ')).toStdString();
    // The patient picker lists the care channel's patient.
    PatientListModel picker;
    picker.setFilter(QStringLiteral("quar"));
    // The census row c-1 bears the same last name by now, yet the filter has to leave exactly one
    // row.
    ASSERT_EQ(picker.rowCount(), 1);
    EXPECT_TRUE(picker.index(0, PatientListModel::TextColumn).data().toString().contains(QLatin1String("Quarrington")));
    shoot(QStringLiteral("07-after-the-census"));

    // --- 3. A file from the Media Files page as a fax, and to the patient's EMR record.
    const QString scan = home.filePath(QStringLiteral("labs-%1.txt").arg(tag));
    {
        // The block closes the file, so its text is on disk before sendFile() reads it.
        QFile file(scan);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Potassium 4.1 mmol/L\n");
    }
    QString error;
    // Sending the file to Bob is what puts it on the Media Files page, where the next steps pick
    // it up.
    ASSERT_TRUE(application->session()->sendFile(bob.kivoId, scan, QStringLiteral("Labs"), &error)) << error.toStdString();
    QTest::mouseClick(roster->findChild<QPushButton*>(QStringLiteral("mediaButton")), Qt::LeftButton);
    MediaFilesWidget* browser = roster->mediaFilesWidget();
    ASSERT_TRUE(browser);
    ASSERT_TRUE(processEventsUntil([&] { return browser->isVisible(); }, 10000));
    QListView* files = browser->listView();
    int scanRow = -1;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // The model is fetched and cast on each round, and a model of another kind counts as
            // not ready. The file's name contains the run's tag, so it identifies the row, and
            // scanRow stays -1 until then.
            auto* attachments = qobject_cast<MediaFileAttachmentListModel*>(files->model());
            for (int row = 0; attachments && row < attachments->rowCount(); ++row)
                if (QString::fromStdString(attachments->rowData(row)->fileName) == QFileInfo(scan).fileName())
                    scanRow = row;
            return scanRow >= 0;
        },
        20000));
    // One point in the viewport's coordinates serves both the selecting click and the context
    // menu, so both hit the same file.
    const QPoint at = files->visualRect(files->model()->index(scanRow, 0)).center();
    QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    shoot(QStringLiteral("08-media-files"));
    // A new fax number, saved as a contact through the service.
    bool typed = false;
    // The dialog, the success sheet and the menu each get a watcher before the right click is
    // sent. The menu runs inside that call, and the dialog follows from the menu's choice.
    const std::shared_ptr<bool> faxDialog = kivo::test::whenShown<FaxContactsDialog>([&](FaxContactsDialog* dialog) {
        const FaxContactsDialog::Form& fax = dialog->form();
        fax.tabWidget->setCurrentWidget(fax.newContactTab);
        fax.faxNumberLineEdit->setText(QStringLiteral("+1 555 010 0300"));
        fax.organizationLineEdit->setText(QStringLiteral("Rehab clinic"));
        // Sending and saving are separate: this box is why the service holds one fax contact for
        // Alice further down.
        fax.saveContactCheckBox->setChecked(true);
        shoot(QStringLiteral("09-new-fax-contact"));
        typed = true;
        QTest::mouseClick(fax.sendButton, Qt::LeftButton);
    });
    const std::shared_ptr<bool> handed = kivo::test::closeSheetWhenShown(QStringLiteral("Upload to Kivo Cloud successful"));
    const std::shared_ptr<bool> asFax = kivo::test::pickFromMenuWhenShown(QStringLiteral("Send as Fax"));
    {
        // The event carries the position twice, for the viewport and for the screen. sendEvent()
        // returns once it has been handled, so the menu's watcher can be checked right after it
        // without a wait.
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, files->viewport()->mapToGlobal(at));
        QApplication::sendEvent(files->viewport(), &rightClick);
    }
    ASSERT_TRUE(*asFax);
    ASSERT_TRUE(processEventsUntil([&] { return *handed; }, 30000))
        << "requests: " << service.requestCount(QStringLiteral("upload_to_kivostor"));
    EXPECT_TRUE(typed);
    const QList<kivo::test::HttpRequest> faxes = service.requests(QStringLiteral("upload_to_kivostor"));
    ASSERT_EQ(faxes.size(), 1);
    const QVariantMap faxData = faxes[0].data;
    EXPECT_EQ(faxData.value(QStringLiteral("upload_type")), QStringLiteral("FAX"));
    // The number must arrive as it was typed, with the plus sign and the spaces.
    EXPECT_EQ(faxData.value(QStringLiteral("upload_target")).toMap().value(QStringLiteral("number")),
              QStringLiteral("+1 555 010 0300"));
    EXPECT_EQ(service.withState([&](kivo::test::ServiceState& state) { return state.fax.contacts.value(alice.kivoId).size(); }),
              1);
    // The archive server's notice, through the service, marks it sent.
    QByteArray checksum;
    // One file was sent, so the loop ends with that file's checksum. The notice below quotes it,
    // together with the upload's id, from the request the service actually received.
    for (const QVariant& file : faxData.value(QStringLiteral("media_files")).toList())
        checksum = file.toMap().value(QStringLiteral("checksum")).toByteArray();
    fromService(ServiceSip::changeNotification(
        "kivostor-upload-status",
        R"({"payload":{"upload_uuid":")" + faxData.value(QStringLiteral("upload_uuid")).toByteArray() +
            R"(","upload_type":"FAX","upload_target":{"kivostor_kivo_id":"stor-1","number":"+1 555 010 0300"},)"
            R"("media_files":[{"fileName":")" + QFileInfo(scan).fileName().toUtf8() + R"(","checksum":")" +
            checksum + R"(","url":"f-fax"}],"status":{"code":201,"detailCode":0,"message":"Sent"}}})"));
    // Gives the one fax's status text, or the number found, such as "0 faxes", so that a failure
    // says whether the upload is missing or merely not marked yet.
    const auto faxStatus = [] {
        const std::vector<kx::MediaFileUpload> sent =
            kx::MediaFileUploadDao::selectWithShareType(kx::MediaFileUpload::ShareType::Fax, 0, 0);
        return sent.size() == 1 ? sent.front().statusToUiText() : std::to_string(sent.size()) + " faxes";
    };
    EXPECT_TRUE(processEventsUntil([&] { return faxStatus() == "Fax Sent"; }, 20000)) << faxStatus();
    shoot(QStringLiteral("10-fax-sent"));

    // The same file to the patient's EMR record, the patient chosen in the search.
    QAction* toEmr = roster->uploadToEmrAction();
    ASSERT_TRUE(toEmr);
    ASSERT_TRUE(processEventsUntil([&] { return toEmr->isVisible() && toEmr->isEnabled(); }, 10000));
    // Stays null until the patient dialog's callback sets it, which is why the wait below tests
    // the pointer before reading the flag.
    std::shared_ptr<bool> fileChosen;
    const std::shared_ptr<bool> chosenPatient = kivo::test::whenShown<SearchPatientsDialog>([&](SearchPatientsDialog* dialog) {
        SearchPatientsWidget* search = dialog->searchPatientsWidget();
        search->findChild<QLineEdit*>(QStringLiteral("lastNameLineEdit"))->setText(QStringLiteral("quar"));
        search->findChild<QPushButton*>(QStringLiteral("searchButton"))->click();
        auto* rows = search->findChild<QListWidget*>(QStringLiteral("listWidget"));
        if (!processEventsUntil([&] { return rows->count() > 0 && rows->isVisible(); }, 20000))
            return;
        shoot(QStringLiteral("11-emr-upload-patient"));
        // Armed before the double click, because choosing the patient leads on to the file dialog.
        fileChosen = kivo::test::chooseInFileDialog(scan);
        const QPoint first = rows->visualItemRect(rows->item(0)).center();
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, first);
        QTest::mouseDClick(rows->viewport(), Qt::LeftButton, {}, first);
    });
    const std::shared_ptr<bool> toldEmr =
        kivo::test::closeSheetWhenShown(QStringLiteral("Upload to Kivo Cloud successful"));
    toEmr->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return *chosenPatient && fileChosen && *fileChosen; }, 30000));
    ASSERT_TRUE(processEventsUntil([&] { return service.requestCount(QStringLiteral("upload_to_emr")) > 0; }, 30000));
    const QVariantMap emrTarget =
        service.requests(QStringLiteral("upload_to_emr")).value(0).data.value(QStringLiteral("emr_target")).toMap();
    EXPECT_EQ(emrTarget.value(QStringLiteral("kivostor_kivo_id")), QStringLiteral("stor-1"));
    // p-1 is the patient from the EMR search. The census knows the same name as c-1, so the id
    // shows which record was used.
    EXPECT_EQ(emrTarget.value(QStringLiteral("uuid")), QStringLiteral("p-1"));
    ASSERT_TRUE(processEventsUntil([&] { return *toldEmr; }, 30000));
    shoot(QStringLiteral("12-emr-upload-sent"));

    // --- 4. The Expert page over the real log.db.
    SettingsWidget* settings = openSettingsPage(roster, SettingsWidget::Expert);
    ASSERT_TRUE(settings);
    auto* dashboard = settings->findChild<DebugDashboard*>(QStringLiteral("debugDashboard"));
    ASSERT_TRUE(dashboard && dashboard->isVisible());
    shoot(QStringLiteral("13-expert-page"));
    // An ASSERT inside a lambda leaves the lambda only, so the calls are wrapped in
    // ASSERT_NO_FATAL_FAILURE. The button's name is printed when it is missing, hidden or
    // disabled.
    const auto click = [&](const char* name) {
        auto* button = dashboard->findChild<QPushButton*>(QLatin1String(name));
        ASSERT_TRUE(button && button->isVisible() && button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    };
    // The web log: the care channel, the fax and the EMR upload.
    ASSERT_NO_FATAL_FAILURE(click("webLogButton"));
    WebLogViewerWidget* webLog = shownWindow<WebLogViewerWidget>();
    ASSERT_TRUE(webLog);
    // The logged URL only has to contain the path, as a server address may stand before it. Rows
    // without an entry are skipped.
    const auto webLogHas = [&](const QString& path) {
        WebLogDatabaseTableModel* model = webLog->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (const auto* entry = model->entry(model->index(row, 0)); entry && entry->url.contains(path))
                return true;
        return false;
    };
    for (const QString& path : {encounters, encounterPath, QStringLiteral("search_patients"),
                                QStringLiteral("upload_to_kivostor"), QStringLiteral("upload_to_emr"),
                                QStringLiteral("get_multiparty")})
        EXPECT_TRUE(processEventsUntil([&] { return webLogHas(path); }, 10000)) << path.toStdString();
    shoot(QStringLiteral("14-web-log"));
    // The SIP log: the care team's opening message, the census and the fax notice, decrypted.
    ASSERT_NO_FATAL_FAILURE(click("sipLogPushButton"));
    SipLogViewerWidget* sipLog = shownWindow<SipLogViewerWidget>();
    ASSERT_TRUE(sipLog);
    // Looks at incoming MESSAGE requests alone, so something Alice sent herself cannot satisfy the
    // search. The readable bodies depend on the plain text option set before the login window.
    const auto sipLogHas = [&](const QString& text) {
        SipLogDatabaseTableModel* model = sipLog->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (SipLogDatabaseTableModel::Entry* entry = model->entry(model->index(row, 0));
                entry && entry->direction == SipLogDatabaseTableModel::In && entry->method == QLatin1String("MESSAGE") &&
                entry->plainTextRequestBody().contains(text))
                return true;
        return false;
    };
    for (const QString& text : {opening, QStringLiteral("Quarrington"), QStringLiteral("kivostor-upload-status")})
        EXPECT_TRUE(processEventsUntil([&] { return sipLogHas(text); }, 10000)) << text.toStdString();
    shoot(QStringLiteral("15-sip-log"));
    // The change-notification log: the archive server's notice of step 3.
    ASSERT_NO_FATAL_FAILURE(click("changeNotificationLogButton"));
    ChangeNotificationViewerWidget* cnLog = shownWindow<ChangeNotificationViewerWidget>();
    ASSERT_TRUE(cnLog);
    const auto cnLogHas = [&](const QString& subject) {
        ChangeNotificationTableModel* model = cnLog->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, ChangeNotificationTableModel::SubjectColumn).data().toString() == subject)
                return true;
        return false;
    };
    EXPECT_TRUE(processEventsUntil([&] { return cnLogHas(QStringLiteral("kivostor-upload-status")); }, 10000));
    shoot(QStringLiteral("15b-change-notification-log"));

    // The database console reads and refuses a writing PRAGMA; the database is unchanged.
    ASSERT_NO_FATAL_FAILURE(click("databaseViewerButton"));
    DatabaseViewerWidget* database = shownWindow<DatabaseViewerWidget>();
    ASSERT_TRUE(database);
    // Asks the database directly and not through the console under test. A failed query gives -1,
    // which the ASSERT below catches.
    const auto userVersion = [&] {
        QSqlQuery query(application->session()->database()->database());
        return query.exec(QStringLiteral("PRAGMA user_version")) && query.next() ? query.value(0).toInt() : -1;
    };
    const int version = userVersion();
    // The console is about to try to set the version to 0. Were it 0 already, a refused write and
    // a successful one would look the same.
    ASSERT_GT(version, 0);
    auto* console = database->findChild<QPlainTextEdit*>(QStringLiteral("queryTextEdit"));
    auto* grid = database->findChild<QTableView*>(QStringLiteral("tableView"));
    auto* exec = database->findChild<QPushButton*>(QStringLiteral("execButton"));
    console->setPlainText(QStringLiteral("select patient_uuid from patient order by patient_uuid;"));
    exec->click();
    // The console's query does not finish within the click, so the grid is read only once the
    // widget is no longer busy.
    ASSERT_TRUE(processEventsUntil([&] { return !database->isBusy(); }, 20000));
    ASSERT_EQ(grid->model()->rowCount(), 2);
    EXPECT_EQ(grid->model()->index(0, 0).data().toString(), QStringLiteral("c-1"));
    shoot(QStringLiteral("16-database-console"));
    // Armed before the statement runs, so the box that reports the refusal gets its answer and its
    // appearance is recorded.
    const auto refused = kivo::test::answerMessageBox();
    console->setPlainText(QStringLiteral("pragma user_version = 0"));
    exec->click();
    ASSERT_TRUE(processEventsUntil([&] { return !database->isBusy() && refused->shown; }, 20000));
    EXPECT_EQ(userVersion(), version);
    EXPECT_EQ(censusRows().size(), 2);
    // The archive server's status query: the ward's server answers "OK".
    {
        // Signs in with the account added in adjust(), so the id and the converted password must
        // match what Kamailio was given there.
        const ArchiveServerPeer::Options options = ArchiveServerPeer::Options::through(
            *kamailio, ArchiveId, kivo::test::MessagingPeers::sipPassword(QLatin1String(ArchivePassword)).toLatin1());
        archive = std::make_unique<ArchiveServerPeer>(options, QString::fromLatin1(kivo::test::OtherRsa2048Pem));
        QString error;
        ASSERT_TRUE(archive->start(&error)) << "the archive server does not register: " << error.toStdString();
    }
    // The answer is prepared before the button is pressed, so the peer has it ready when the query
    // arrives.
    archive->answerStatus(QString::fromUtf8(alicesKey()), ArchiveServerPeer::statusData(0, QStringLiteral("4.2.1")));
    ASSERT_NO_FATAL_FAILURE(click("kivoStorStatusPushButton"));
    KivoStorStatusQueryWidget* status = shownWindow<KivoStorStatusQueryWidget>();
    ASSERT_TRUE(status);
    auto* statusTable = status->findChild<QTableWidget*>(QStringLiteral("tableWidget"));
    QTest::mouseClick(status->findChild<QPushButton*>(QStringLiteral("queryStatusPushButton")), Qt::LeftButton);
    // The row count is tested before the cell is read, because an empty table has no item to ask
    // for its text.
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return !status->isQuerying() && statusTable->rowCount() == 1 &&
                   statusTable->item(0, KivoStorStatusQueryWidget::StatusColumn)->text() == QLatin1String("OK");
        },
        20000))
        << (statusTable->rowCount() > 0
                ? statusTable->item(0, KivoStorStatusQueryWidget::StatusColumn)->text().toStdString()
                : std::string("no rows"));
    shoot(QStringLiteral("16b-archive-server-status"));

    // A blocked main thread: the watchdog leaves one stack dump in the log folder.
    UiThreadMonitor* watchdog = application->uiThreadMonitor();
    ASSERT_TRUE(watchdog);
    // 2 s: the 5 s block is caught for sure (see the dashboard's own test).
    watchdog->setBlockTimeout(2000);
    // The test waits until the watchdog's thread is really running; a block that began earlier
    // could go partly unmeasured.
    watchdog->start(QThread::InheritPriority);
    ASSERT_TRUE(processEventsUntil([&] { return watchdog->isRunning(); }, 5000));
    auto& log = kivo::test::LogCapture::instance();
    // Emptied so that the "Restored" line and the dumps counted below belong to this block.
    log.clear();
    ASSERT_NO_FATAL_FAILURE(click("blockMainThreadButton"));
    EXPECT_TRUE(processEventsUntil([&] { return log.contains(QStringLiteral("Restored")); }, 10000));
    int dumps = 0;
    for (const kivo::test::CapturedLine& line : log.lines())
        dumps += line.text.contains(QLatin1String("Starting main thread stack dump")) ? 1 : 0;
    // The block of 5 seconds is longer than two timeouts of 2 seconds, yet one block must give one
    // dump.
    EXPECT_EQ(dumps, 1);
    // Expects the third line to be the heading and the fourth to hold something, so at least four
    // lines are needed before they are indexed. It is polled, as the file may not be complete when
    // the thread is released.
    const auto dumped = [&] {
        QFile file(stackDumpPath());
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QList<QByteArray> lines = file.readAll().split('\n');
        return lines.size() >= 4 && lines[2] == "Backtrace:" && !lines[3].isEmpty();
    };
    EXPECT_TRUE(processEventsUntil(dumped, 10000));
    EXPECT_EQ(QDir(logFolder()).entryList({QStringLiteral("*stacktrace*")}, QDir::Files).size(), 1);
    // The casts give the five windows one common type, which a braced list in a range-based for
    // needs.
    for (QWidget* tool : {static_cast<QWidget*>(webLog), static_cast<QWidget*>(sipLog),
                          static_cast<QWidget*>(cnLog), static_cast<QWidget*>(database),
                          static_cast<QWidget*>(status)})
        tool->close();
    settings->close();

    // --- 5. A ticket with the support logs in the tracker.
    settings = openSettingsPage(roster, SettingsWidget::Support);
    ASSERT_TRUE(settings);
    auto* createTicket = settings->findChild<QPushButton*>(QStringLiteral("createAssemblaTicketButton"));
    ASSERT_TRUE(createTicket);
    ASSERT_TRUE(processEventsUntil([&] { return createTicket->isVisible(); }, 5000));
    QString progress;
    // The click on the ticket button returns only when the dialog is over, so the dialog is worked
    // from this callback and the flag is checked directly after the click.
    const std::shared_ptr<bool> filed = kivo::test::whenShown<AssemblaCreateTicketDialog>(
        [&](AssemblaCreateTicketDialog* ticket) {
            auto* reporter = ticket->findChild<QComboBox*>(QStringLiteral("reportedByComboBox"));
            // The reporters come from the tracker and arrive after the dialog has opened. Index 1
            // exists only from then on.
            processEventsUntil([&] { return reporter->count() == 2 && reporter->itemText(1) == "Triage Nurse"; },
                               10000);
            reporter->setCurrentIndex(1);
            ticket->findChild<QLineEdit*>(QStringLiteral("summaryLineEdit"))
                ->setText(QStringLiteral("Census arrives late ") + tag);
            shoot(QStringLiteral("17-ticket"));
            ticket->findChild<QPushButton*>(QStringLiteral("createButton"))->click();
            // The result of this wait is not tested here. Even after a timeout the dialog is
            // closed with its button, so the test goes on to fail on the progress text and does
            // not hang in the dialog.
            processEventsUntil([&] { return ticket->progressText().contains(QStringLiteral("Finished")); }, 30000);
            progress = ticket->progressText();
            shoot(QStringLiteral("18-ticket-filed"));
            ticket->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        });
    QTest::mouseClick(createTicket, Qt::LeftButton);
    ASSERT_TRUE(*filed);
    EXPECT_TRUE(progress.contains(QStringLiteral("Logs uploaded."))) << progress.toStdString();
    ASSERT_EQ(tracker.requestCount(QStringLiteral("upload")), 1);
    QByteArray zip;
    // The last document's id is the key to its content. A missing file gives an empty array, which
    // the check for "PK", the first two bytes of a zip, rejects.
    tracker.withState([&](TrackerDouble::State& state) {
        zip = state.files.value(state.documents.last().value(QStringLiteral("id")).toString());
    });
    ASSERT_TRUE(zip.startsWith("PK"));
    const QString zipPath = home.filePath(QStringLiteral("ticket-logs.zip"));
    {
        // Written and closed within the block, because zipinfo reads the file by its path.
        QFile file(zipPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(zip);
    }
    const kivo::test::CommandResult listing =
        kivo::test::runCommand(QStringLiteral("zipinfo"), {QStringLiteral("-1"), zipPath});
    ASSERT_TRUE(listing.succeeded()) << listing.err.toStdString();
    const QStringList entries = QString::fromUtf8(listing.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Without this check, an empty archive would pass the loop below without a single comparison.
    EXPECT_FALSE(entries.isEmpty());
    for (const QString& entry : entries) {
        // The folder part is cut off, so "logs/kivo.db" is judged as "kivo.db". The ".db-" test
        // covers the files SQLite keeps beside a database, such as "kivo.db-wal".
        const QString name = QFileInfo(entry).fileName();
        EXPECT_FALSE(name.endsWith(QLatin1String(".db")) || name.contains(QLatin1String(".db-"))) << entry.toStdString();
        EXPECT_NE(name, QStringLiteral("keys")) << entry.toStdString();
        EXPECT_FALSE(name.endsWith(QLatin1String(".key")) || name.endsWith(QLatin1String(".pem"))) << entry.toStdString();
    }
    settings->close();

    // --- 6. The 200-message stress test between the two programs: both find
    // each other, Alice's burst reaches Bob, both count 200/200.
    ASSERT_TRUE(ok(perform(*bobs, QStringLiteral("stress-open"), QStringLiteral("stress-open"))))
        << bobs->transcript().toStdString();
    // A QPointer turns null if the widget is deleted, so the ASSERT and later uses do not rest on
    // a stale address.
    QPointer<msgtest::MessagingStressTestWidget> stress = kivo::test::openStressTest(window);
    ASSERT_TRUE(stress);
    stress->move(0, 500);
    // Each program must have found the other before the burst starts, so Alice's list is checked
    // here and Bob's by the command after it.
    ASSERT_TRUE(processEventsUntil([&] { return stress->instances().contains(bob.email); }, 20000));
    ASSERT_TRUE(ok(perform(*bobs, QStringLiteral("stress-listed ") + alice.email, QStringLiteral("stress-listed"))));
    auto* instances = stress->findChild<QTableWidget*>(QStringLiteral("instancesTableWidget"));
    // The row is taken from the instance found under Bob's address, since his place in the table
    // is not fixed.
    instances->selectRow(stress->instances().value(bob.email).tableRow);
    stress->findChild<QSpinBox*>(QStringLiteral("messageCountSpinBox"))->setValue(200);
    QTest::mouseClick(stress->findChild<QPushButton*>(QStringLiteral("startButton")), Qt::LeftButton);
    const QString all = QStringLiteral("200/200");
    EXPECT_TRUE(processEventsUntil(
        [&] {
            // The counts come as one line divided by spaces, for example "200/200 - 200/200
            // 200/200". Fields 0, 2 and 3 must be full; field 1 is left out of the check.
            const QStringList counts = kivo::test::stressTestCounts(stress).split(QLatin1Char(' '));
            return counts.at(0) == all && counts.at(2) == all && counts.at(3) == all;
        },
        120000))
        << kivo::test::stressTestCounts(stress).toStdString();
    // Bob's program is asked for the full line "200/200 - 200/200 200/200", so on his side the
    // dash in the second field is part of what is expected.
    const QJsonObject bobsCounts = perform(*bobs, QStringLiteral("stress-counts ") + all + QStringLiteral(" - ") + all +
                                                      QLatin1Char(' ') + all,
                                           QStringLiteral("stress-counts"));
    EXPECT_TRUE(ok(bobsCounts)) << bobsCounts.value(QStringLiteral("counts")).toString().toStdString();
    stress->findChild<QTabWidget*>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
    shoot(QStringLiteral("19-stress-test-200-of-200"));
    stress->close();

    // Bob's program has to log out and end with exit code 0 within 30 seconds; a crash on the way
    // out would fail the test here.
    EXPECT_EQ(bobs->logout(30000), 0) << bobs->transcript().toStdString();
}

} // namespace
