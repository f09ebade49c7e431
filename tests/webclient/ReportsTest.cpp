/*
 * Checks the client's reports, archive account requests, encounters, muting and EMR statuses
 * against a test service that records what it receives. The fixture turns end signals into text
 * lines in one shared list. A test starts a call, runs the event loop until that list or a
 * callback's record fills, then compares the text and looks at the recorded request. Unusual
 * replies come from a fault added to the service before the call. Waits count the lines already in
 * the list, so a test that makes several calls in turn clears it before the next wait.
 */
#include "WebClientFixture.h"

#include "FileBytes.h"
#include "webclient/WebServiceSettings.h"
#include "util/MachineId.h"
#include "duvoz/duvoz/model/fhir/FhirResources.h"

#include <QSettings>

#include <optional>

namespace kivo::test {
namespace {

// Keeping whole signals as text lets one comparison check which signal came, with which arguments,
// and that no other came beside it.
class ReportsTest : public WebClientTest
{
protected:
    // Moves the system-wide settings below the test's own home directory, so that configure() does
    // not write to the machine's settings. The path holds for the whole process and reaches just
    // the QSettings objects created after it, so it has to be set before configure() or a client
    // reads them.
    void SetUp() override
    {
        WebClientTest::SetUp();
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                           home.filePath(QStringLiteral("etc")));
    }

    // Writes one value as "group/key". The settings object is local, so its destructor stores the
    // change before the function returns. The scope and both names must be those the reader uses,
    // or the value would go unnoticed there.
    static void configure(const char* key, const QString& value)
    {
        QSettings settings(QSettings::SystemScope, QStringLiteral("KivoSOFT"), QStringLiteral("riruDODEVAR"));
        settings.setValue(QLatin1String(WebServiceSettings::Group) + QLatin1Char('/') + QLatin1String(key),
                          value);
    }

    // Every end signal of these calls, in order, as "<signal>: <texts>".
    void listenTo(WebClient* source)
    {
        // The text after the prefix is the incident number here, but an error text for feedback
        // and problems. A successful feedback therefore leaves the bare prefix, while a successful
        // report reads like "report: INC-1".
        QObject::connect(source, &WebClient::reportErrorFinished, &guard,
                         [this](const QString& number) { ends << QStringLiteral("report: ") + number; });
        QObject::connect(source, &WebClient::sendFeedbackFinished, &guard,
                         [this](const QString& error) { ends << QStringLiteral("feedback: ") + error; });
        QObject::connect(source, &WebClient::sendServiceProblemFinished, &guard,
                         [this](const QString& error) { ends << QStringLiteral("problem: ") + error; });
        QObject::connect(source, &WebClient::kivoStorConfigReceived, &guard,
                         [this](const QString& email, const QString& password, const QString& kivoId) {
                             // The three texts go into one arg() call, which replaces the places
                             // in a single pass. With chained calls, a password containing "%3"
                             // would itself be taken for a place to fill.
                             ends << QStringLiteral("stor: %1 %2 %3").arg(email, password, kivoId);
                         });
        QObject::connect(source, &WebClient::kivoStorConfigFailedToReceive, &guard,
                         [this](const QString& error) { ends << QStringLiteral("stor failed: ") + error; });
        QObject::connect(source, &WebClient::createEncounterFinished, &guard,
                         [this](int id, const QString& response, int status) {
                             // Id 7 answered with status 200 becomes "encounter: 7 200". The
                             // reply's body is kept apart, so that the line can be compared
                             // without knowing the id the service gave out.
                             ends << QStringLiteral("encounter: %1 %2").arg(id).arg(status);
                             encounterReplies << response;
                         });
    }

    // Counts the lines since the last ends.clear() and is satisfied by more than asked for, so a
    // caller that must rule out extra signals compares the whole list afterwards. Lines that are
    // already there count at once.
    bool waitForEnds(int count)
    {
        return processEventsUntil([&] { return ends.size() >= count; }, 15000);
    }

    QObject guard; // destroyed before the lists its connections write to
    QStringList ends;
    // Not emptied together with ends: index 0 remains the first encounter reply of the test, even
    // after later calls.
    QStringList encounterReplies;
};

// A client without a session must take both the account and the server from the settings. The test
// follows one report of each sort from the call to the received request, and checks in between
// that the client's own state gains no account.
TEST_F(ReportsTest, BeforeLoginReportsGoUnderTheIncidentAccountToItsServerAndLeaveNoCredentials)
{
    configure(WebServiceSettings::IncidentAccountEmailKey, QStringLiteral("incidents@kivo.test"));
    configure(WebServiceSettings::IncidentAccountPasswordKey, QStringLiteral("Inc1dent!"));
    // ".test" addresses go to the staging server: here the test service.
    configure(WebServiceSettings::StagingServerUrlKey, service.url());
    // The ".invalid" domain never resolves, so a client that chose this server by mistake would
    // fail here and could not reach a real host.
    configure(WebServiceSettings::ProductionServerUrlKey, QStringLiteral("https://production.invalid"));
    // The service gets the same email and password as the settings above; the two places have to
    // be changed together.
    service.withState([](ServiceState& state) {
        TestUser incidents;
        incidents.kivoId = QStringLiteral("u900");
        incidents.email = QStringLiteral("incidents@kivo.test");
        incidents.password = QStringLiteral("Inc1dent!");
        state.addUser(incidents);
    });
    const QByteArray archive = patternBytes(300 * 1024);
    const QString path = home.filePath(QStringLiteral("support-archive.zip"));
    ASSERT_TRUE(writeFile(path, archive));

    WebClient reporter; // nobody signed in, no server chosen
    listenTo(&reporter);
    QList<int> progressIds;
    // The third argument is the id handed to sendErrorReport, 9 further down. How often progress
    // is signalled, and with what numbers, is left open.
    QObject::connect(&reporter, &WebClient::attachmentProgress, &guard,
                     [&](qlonglong, qlonglong, int id) { progressIds << id; });

    // Without its file nothing is sent and nothing changes.
    EXPECT_FALSE(reporter.sendErrorReport(QStringLiteral("s"), QStringLiteral("m"),
                                          home.filePath(QStringLiteral("missing.zip")), 8));
    EXPECT_FALSE(reporter.sendErrorReport(QStringLiteral("s"), QStringLiteral("m"), QString(), 8));
    // The address is still empty, so a report refused for its file returns before a server is
    // chosen. The accepted report below is what sets it.
    EXPECT_TRUE(reporter.webServerUrl().isEmpty());
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("Cannot open file ") +
                                                    home.filePath(QStringLiteral("missing.zip")) +
                                                    QStringLiteral(" to send report error")));

    // The dash and the Japanese characters have no Latin-1 form. A subject sent in that encoding,
    // as passwords are, would not survive the comparison below.
    const QString subject = QStringLiteral("Absturz beim Öffnen – 東京");
    ASSERT_TRUE(reporter.sendErrorReport(subject, QStringLiteral("details"), path, 9));
    // Asked before the event loop runs again, thus while the request is still under way: the
    // account must not be put into the client even for that time.
    EXPECT_FALSE(reporter.areCredentialsSet()) << "the account signs the request only";
    EXPECT_TRUE(reporter.userInfo().ownUser.email.isEmpty());
    reporter.sendFeedback(QStringLiteral("Praise"), QStringLiteral("Works well"));
    // The false at the end marks the service as working again and is received as the type
    // "RECOVERED". Without this argument the type is "ERROR", as the next test shows.
    reporter.sendServiceProblem(QStringLiteral("Back"), QStringLiteral("The service answers again"), false);
    EXPECT_FALSE(reporter.areCredentialsSet());
    // Unlike the credentials, the chosen server does stay in the client.
    EXPECT_EQ(reporter.webServerUrl(), service.url());
    ASSERT_TRUE(waitForEnds(3));
    // The three requests are independent and may end in any order. Sorting puts the lines in the
    // order feedback, problem, report.
    ends.sort();
    EXPECT_EQ(ends, (QStringList{QStringLiteral("feedback: "), QStringLiteral("problem: "),
                                 QStringLiteral("report: INC-1")}));
    EXPECT_TRUE(progressIds.contains(9));

    for (const QString& operation : {QStringLiteral("report_incident"), QStringLiteral("send_feedback"),
                                     QStringLiteral("service_report")}) {
        // value(0) gives a default request when none was received, so a report that was not sent
        // fails the comparisons below and does not crash the test.
        const HttpRequest request = service.requests(operation).value(0);
        EXPECT_EQ(request.data.value(QStringLiteral("username")).toString(),
                  QStringLiteral("incidents@kivo.test"))
            << operation.toStdString();
        EXPECT_EQ(request.data.value(QStringLiteral("password")).toString(),
                  QString::fromLatin1(QByteArray("Inc1dent!").toBase64()));
        // The account travels in the JSON data alone. Encounters do it the other way round, with a
        // header and no credentials in the body.
        EXPECT_TRUE(request.header("Authorization").isNull());
    }
    const HttpRequest report = service.requests(QStringLiteral("report_incident")).value(0);
    EXPECT_EQ(report.data.value(QStringLiteral("subject")).toString(), subject) << "the JSON part is UTF-8";
    EXPECT_EQ(report.data.value(QStringLiteral("message")).toString(), QStringLiteral("details"));
    // This has to be an assertion that ends the test, since the following lines index the second
    // part.
    ASSERT_EQ(report.parts.size(), 2);
    EXPECT_EQ(report.parts[1].name, QByteArray("uploaded_file"));
    // The name is sent without the directory it was read from.
    EXPECT_EQ(report.parts[1].fileName, QByteArray("support-archive.zip"));
    EXPECT_EQ(report.parts[1].header("Content-Type"), QByteArray("text/plain"));
    // The part is labelled as text, yet its 307200 bytes must arrive unchanged.
    EXPECT_EQ(report.parts[1].body, archive);

    const HttpRequest feedback = service.requests(QStringLiteral("send_feedback")).value(0);
    // Counted in the raw body, because a member written twice would show up just once in the
    // parsed data.
    EXPECT_EQ(feedback.body.count("\"device_uuid\""), 1);
    EXPECT_EQ(feedback.data.value(QStringLiteral("device_uuid")).toString(), MachineId::id());
    const HttpRequest problem = service.requests(QStringLiteral("service_report")).value(0);
    EXPECT_EQ(problem.data.value(QStringLiteral("report_type")).toString(), QStringLiteral("RECOVERED"));
    // The same machine id as in the feedback, but under the member name "uuid" where feedback uses
    // "device_uuid".
    EXPECT_EQ(problem.data.value(QStringLiteral("uuid")).toString(), MachineId::id());
    EXPECT_EQ(problem.data.value(QStringLiteral("report_subject")).toString(), QStringLiteral("Back"));
    EXPECT_EQ(problem.data.value(QStringLiteral("report_details")).toString(),
              QStringLiteral("The service answers again"));
}

// Runs each reply through both calls, since the two must judge a reply alike: a service error
// passes on its own text, an HTTP error gives a text with the status, and a reply with neither
// data nor error still counts as failed.
TEST_F(ReportsTest, FeedbackAndServiceProblemRepliesAreJudgedAsServiceReplies)
{
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    listenTo(client.get());
    const struct
    {
        const char* name;
        // Without a value the service answers in its ordinary way.
        std::optional<Fault> fault;
        QString error; // null: any text but an empty one
    } cases[] = {
        {"ordinary reply", std::nullopt, QStringLiteral("")},
        {"server error", Fault::jsonError(105, QStringLiteral("subject is required")),
         QStringLiteral("subject is required")},
        {"neither data nor error", Fault::raw(200, "application/json", R"({"Message":{}})"), QString()},
        {"HTTP 503", Fault::httpStatus(503), QStringLiteral("Webserver error. Status code: 503")},
    };
    for (const auto& c : cases) {
        for (const bool feedback : {true, false}) {
            // Needed before each call: a line left from the previous round would satisfy the wait
            // at once and be judged as this round's result.
            ends.clear();
            if (c.fault)
                service.addFault(
                    feedback ? QStringLiteral("send_feedback") : QStringLiteral("service_report"), *c.fault);
            if (feedback)
                client->sendFeedback(QStringLiteral("Subject"), QStringLiteral("Text"));
            else
                client->sendServiceProblem(QStringLiteral("Subject"), QStringLiteral("Text"));
            ASSERT_TRUE(waitForEnds(1)) << c.name;
            const QString prefix = feedback ? QStringLiteral("feedback: ") : QStringLiteral("problem: ");
            // Makes sure that the signal belongs to the call just made before its prefix is cut
            // off; otherwise the rest would be no error text.
            ASSERT_TRUE(ends.value(0).startsWith(prefix)) << c.name;
            const QString error = ends.value(0).mid(prefix.size());
            if (c.error.isNull())
                EXPECT_FALSE(error.isEmpty()) << c.name;
            else
                EXPECT_EQ(error, c.error) << c.name;
        }
    }
    // The first recorded report is the one from the ordinary round. It was sent without the last
    // argument, so this pins the default type.
    EXPECT_EQ(
        service.requests(QStringLiteral("service_report")).value(0).data.value(QStringLiteral("report_type")),
        QStringLiteral("ERROR"));
    EXPECT_EQ(client->credentials().userName, QStringLiteral("alice@example.test")) << "the user's own stay";
}

// Success needs a complete account. A refusal by the service, a reply that fails validation and a
// reply without data each have to end in the failure signal with their own text.
TEST_F(ReportsTest, TheArchiveServerAccountIsReceivedOnlyWhenItIsWhole)
{
    // Asked with the account's own credentials, before or without any session.
    listenTo(client.get());
    const char storData[] = R"({"Message":{"Data":{"kivo_id":"s1","email":"s1@archive.example.test",)"
                            R"("password":"","sip_uri":"sip:s1@x"}}})";
    const struct
    {
        const char* name;
        // The text "wrong" makes the service refuse the account by its own check, so that case
        // needs no fault.
        QString password;
        std::optional<Fault> fault;
        // The whole expected line, prefix included, so it also decides between the success and the
        // failure signal.
        QString end;
    } cases[] = {
        {"ordinary reply", QStringLiteral("Bob-pw-2"), std::nullopt,
         QStringLiteral("stor: stor-u101@archive.example.test archive-pw-u101 stor-u101")},
        {"server error", QStringLiteral("wrong"), std::nullopt,
         QStringLiteral("stor failed: Invalid user name or password")},
        // The reply's schema already refuses an empty password.
        {"address without password", QStringLiteral("Bob-pw-2"),
         Fault::raw(200, "application/json", storData),
         QStringLiteral("stor failed: Webserver error. Invalid message (validation failed)")},
        {"empty data", QStringLiteral("Bob-pw-2"),
         Fault::raw(200, "application/json", R"({"Message":{"Data":{}}})"),
         QStringLiteral("stor failed: Webserver error. Invalid message (validation failed)")},
        {"neither data nor error", QStringLiteral("Bob-pw-2"),
         Fault::raw(200, "application/json", R"({"Message":{}})"),
         QStringLiteral("stor failed: Cannot get configuration from the webserver")},
    };
    // The service keeps the requests of earlier rounds, so this index moves on by one per case to
    // find the request of the current one.
    int sent = 0;
    for (const auto& c : cases) {
        ends.clear();
        if (c.fault)
            service.addFault(QStringLiteral("get_kivostor_config"), *c.fault);
        client->getKivoStorConfig(QStringLiteral("bob@example.test"), c.password);
        ASSERT_TRUE(waitForEnds(1)) << c.name;
        // Comparing the list as a whole also fails if both the success and the failure signal
        // came.
        EXPECT_EQ(ends, QStringList{c.end}) << c.name << ": " << ends.join(QLatin1Char('|')).toStdString();
        // The account asked about signs the request, not the session's.
        const HttpRequest request = service.requests(QStringLiteral("get_kivostor_config")).value(sent++);
        EXPECT_EQ(request.data.value(QStringLiteral("username")).toString(),
                  QStringLiteral("bob@example.test"));
        EXPECT_EQ(request.data.value(QStringLiteral("password")).toString(),
                  QString::fromLatin1(c.password.toLatin1().toBase64()));
    }
    EXPECT_FALSE(client->areCredentialsSet()) << "they never become the session's";

    // An accented password goes as its Latin-1 bytes, as for the session's own.
    const QString accented = QStringLiteral("Gr\u00fc\u00dfe-2024");
    // The service's copy of the password changes first, so that the accented one is accepted and
    // the call ends in success.
    service.withState([&](ServiceState& state) { state.userById(QStringLiteral("u101"))->password = accented; });
    ends.clear();
    client->getKivoStorConfig(QStringLiteral("bob@example.test"), accented);
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(ends, QStringList{QStringLiteral("stor: stor-u101@archive.example.test archive-pw-u101 stor-u101")});
    // The ten characters are ten bytes in Latin-1, and ten bytes in Base64 end in "==". In UTF-8
    // the two accented letters take two bytes each, and the resulting twelve bytes would give a
    // text without padding. last() is used because the table's requests come before this one.
    EXPECT_EQ(service.requests(QStringLiteral("get_kivostor_config")).last().data.value(QStringLiteral("password")),
              QStringLiteral("R3L832UtMjAyNA=="));
}

// Encounter calls report twice, by signal and by an optional callback. The test goes through the
// cases in which one of them is missing, late or refused, and checks that the resource itself is
// the request's body.
TEST_F(ReportsTest, EncountersAreCreatedAndUpdatedAsFhirResources)
{
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    listenTo(client.get());
    const QString encounter = QStringLiteral(R"({"resourceType":"Encounter","status":"planned"})");

    WebOutcome created;
    client->createEncounter(7, encounter, recordInto(created), &guard);
    // Waits for both ways of reporting, as neither is assumed to come first.
    ASSERT_TRUE(waitForEnds(1) && processEventsUntil([&] { return created.calls > 0; }));
    EXPECT_EQ(ends, QStringList{QStringLiteral("encounter: 7 200")});
    EXPECT_TRUE(created.error.isSuccess());
    // Callback and signal must hand over the same reply text.
    EXPECT_EQ(created.value.toString(), encounterReplies.value(0));
    const QString id = Json::parse(encounterReplies.value(0)).toMap().value(QStringLiteral("id")).toString();
    ASSERT_TRUE(id.startsWith(QStringLiteral("enc-")));
    const HttpRequest post = service.requests(QStringLiteral("/fhir/encounters")).value(0);
    EXPECT_EQ(post.method, QByteArray("POST"));
    EXPECT_EQ(post.body, encounter.toUtf8()) << "the resource itself, no envelope, no credentials";
    // The client's key follows "Basic " as it stands, with no further encoding.
    EXPECT_EQ(post.header("Authorization"), "Basic " + client->apiKey().toUtf8());

    // Without a callback no record is kept, and the signal still comes; an id
    // that is no number is reported as 0.
    ends.clear();
    client->updateEncounter(id, encounter);
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(ends, QStringList{QStringLiteral("encounter: 0 200")});
    // The id the service gave out becomes the last part of the path, and an update differs from a
    // creation by its method.
    EXPECT_EQ(service.requests(QStringLiteral("/fhir/encounters/") + id).value(0).method, QByteArray("PUT"));

    ends.clear();
    WebOutcome missing;
    // If put into the address unescaped, this id could be resolved to the path
    // "/fhir/encounters/9" with the query "x", which is another encounter. Escaped, it reaches the
    // service whole, and the 404 is the answer for an id it does not know.
    client->updateEncounter(QStringLiteral("enc/../9?x"), encounter, recordInto(missing));
    ASSERT_TRUE(waitForEnds(1) && processEventsUntil([&] { return missing.calls > 0; }));
    EXPECT_EQ(ends, QStringList{QStringLiteral("encounter: 0 404")});
    EXPECT_EQ(missing.error.status, 404);
    const HttpRequest put = service.requests(QStringLiteral("/fhir/encounters/enc/../9?x")).value(0);
    EXPECT_EQ(put.method, QByteArray("PUT")) << "the id stays one segment of the path";
    EXPECT_TRUE(put.query.isEmpty());

    // A callback whose context is gone is skipped; the signal is not.
    ends.clear();
    WebOutcome skipped;
    auto context = std::make_unique<QObject>();
    client->createEncounter(8, encounter, recordInto(skipped), context.get());
    // Destroyed before the event loop runs, so the reply cannot have been delivered while the
    // context still existed.
    context.reset();
    ASSERT_TRUE(waitForEnds(1));
    EXPECT_EQ(ends, QStringList{QStringLiteral("encounter: 8 200")});
    // The signal alone does not prove that the callback was skipped, since it might still follow.
    // Waiting until the client is idle gives it that chance before the count is checked.
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(skipped.calls, 0);

    WebOutcome refused;
    // An update without an id is refused inside the call: the callback has run by the next line,
    // with no event processing, and no request is sent.
    client->updateEncounter(QString(), encounter, recordInto(refused));
    EXPECT_EQ(refused.calls, 1);
    EXPECT_EQ(refused.error.jsonError, WebClient::RefusedCallCode);
    EXPECT_EQ(service.requestCount(), 5) << "login, two creations, two updates";
}

// The service refuses, as a validating FHIR server does, an encounter whose
// local references name no contained resource; whatever the writer makes
// resolves, whichever parts are set.
TEST_F(ReportsTest, EncountersWithDanglingReferencesAreRefusedAndWrittenOnesAccepted)
{
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    listenTo(client.get());
    // Uses the program's own writer, so the test follows whatever references it produces.
    const auto serialized = [](const fhir::Encounter& encounter) {
        rapidjson::StringBuffer buffer;
        fhir::JsonWriter writer(buffer);
        encounter.serialize(writer);
        return QString::fromUtf8(buffer.GetString());
    };
    // Filled unevenly on purpose: two location fields without the rest, one participant with a
    // uuid and one without. References must resolve although parts they could point to are absent.
    fhir::Encounter located;
    located.patient.uuid = "the-patient";
    located.location.bed = "A";
    located.location.building = "B";
    fhir::Participant withoutUuid;
    withoutUuid.practitioner.kivoId = "u100";
    withoutUuid.setTypeFromText("Attending Physician");
    located.participants.insert(withoutUuid);
    fhir::Participant withUuid;
    withUuid.practitioner.uuid = "pr-1";
    withUuid.practitioner.kivoId = "u101";
    located.participants.insert(withUuid);

    int request = 0;
    QString id;
    // The encounter with nothing set goes first and the filled one second, so after the loop id
    // names the filled one, which is then updated.
    for (const QString& json : {serialized(fhir::Encounter()), serialized(located)}) {
        WebOutcome created;
        client->createEncounter(++request, json, recordInto(created), &guard);
        ASSERT_TRUE(processEventsUntil([&] { return created.calls > 0; })) << json.toStdString();
        EXPECT_TRUE(created.error.isSuccess()) << json.toStdString();
        id = Json::parse(created.value.toString()).toMap().value(QStringLiteral("id")).toString();
    }
    ASSERT_FALSE(id.isEmpty());
    WebOutcome updated;
    client->updateEncounter(id, serialized(located), recordInto(updated), &guard);
    ASSERT_TRUE(processEventsUntil([&] { return updated.calls > 0; }));
    EXPECT_TRUE(updated.error.isSuccess());
    // Reads the service's stored text for the id current at the time of the call, so it can be
    // compared before and after the refused update.
    const auto storedBody = [&] {
        return service.withState([&](ServiceState& state) { return state.encounters.value(id); });
    };
    const QByteArray before = storedBody();

    // The patient reference "#p1" matches the contained resource, while "#location-room" matches
    // none. That single reference is what the 422 answers are about.
    const QString dangling = QStringLiteral(
        R"({"resourceType":"Encounter","contained":[{"resourceType":"Patient","id":"p1"}],)"
        R"("patient":{"reference":"#p1"},"location":[{"location":{"reference":"#location-room"}}]})");
    WebOutcome refusedPost;
    client->createEncounter(9, dangling, recordInto(refusedPost), &guard);
    ASSERT_TRUE(processEventsUntil([&] { return refusedPost.calls > 0; }));
    EXPECT_EQ(refusedPost.error.status, 422);
    WebOutcome refusedPut;
    client->updateEncounter(id, dangling, recordInto(refusedPut), &guard);
    ASSERT_TRUE(processEventsUntil([&] { return refusedPut.calls > 0; }));
    EXPECT_EQ(refusedPut.error.status, 422);
    EXPECT_EQ(storedBody(), before) << "the refused update changed nothing";
}

// The client follows no redirect: an encounter answered with one went nowhere.
TEST_F(ReportsTest, AnEncounterAnsweredWithARedirectIsNotCreated)
{
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    listenTo(client.get());
    // The fault is bound to the path used for creating, and its target lies on the same service,
    // so a followed redirect would show up in the request count below.
    service.addFault(QStringLiteral("/fhir/encounters"), Fault::redirect(302, QStringLiteral("/echo/elsewhere")));
    WebOutcome created;
    client->createEncounter(7, QStringLiteral(R"({"resourceType":"Encounter"})"), recordInto(created), &guard);
    ASSERT_TRUE(waitForEnds(1) && processEventsUntil([&] { return created.calls > 0; }));
    // The redirect status is handed on as the final result, to the signal as well as to the
    // callback.
    EXPECT_EQ(ends, QStringList{QStringLiteral("encounter: 7 302")});
    EXPECT_TRUE(created.error.isError());
    EXPECT_EQ(created.error.status, 302);
    EXPECT_EQ(service.requestCount(QStringLiteral("/echo/elsewhere")), 0);
}

// These calls are judged by what the service received, and by the log when a required id is empty.
TEST_F(ReportsTest, MutingAndEmrStatusesCarryTheirMembers)
{
    ASSERT_TRUE(logIn(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1")));
    // The file server under a name of its own, to tell where a request went.
    client->setFileServerUrl(QStringLiteral("https://localhost:%1").arg(service.port()));
    QVariantMap uploadedBy{{QStringLiteral("kivo_id"), QStringLiteral("u100")}};
    QVariantMap target{{QStringLiteral("system"), QStringLiteral("emr-1")}};

    client->setConversationMuted(QStringLiteral("c-1"), true);
    client->emrUploadStatus(QStringLiteral("up-1"), uploadedBy, target, 3, QString());
    client->emrUploadStatus(QStringLiteral("up-2"), uploadedBy, target, 4, QStringLiteral("Rejected"));
    // This call and the next have an empty id. They log an error and send nothing.
    client->setConversationMuted(QString(), false);
    client->emrUploadStatus(QString(), uploadedBy, target, 1, QString());
    // Four requests are the login, one muting and two EMR statuses; the two calls with an empty id
    // add none.
    ASSERT_TRUE(processEventsUntil([&] { return service.requestCount() == 4; }));
    ASSERT_TRUE(waitUntilIdle());

    const QVariantList conversations = service.requests(QStringLiteral("modify_conversations_status"))
                                           .value(0)
                                           .data.value(QStringLiteral("conversations"))
                                           .toList();
    EXPECT_EQ(conversations,
              (QVariantList{QVariantMap{{QStringLiteral("conversation_uuid"), QStringLiteral("c-1")},
                                        {QStringLiteral("muted"), true}}}));
    // Two connections may deliver them in either order.
    QList<HttpRequest> statuses = service.requests(QStringLiteral("upload_to_emr_status"));
    ASSERT_EQ(statuses.size(), 2);
    if (statuses[0].data.value(QStringLiteral("upload_uuid")) != QStringLiteral("up-1"))
        statuses.swapItemsAt(0, 1);
    // An empty description is left out of the status, so code 3 stands alone, while code 4 below
    // carries its text.
    EXPECT_EQ(statuses[0].data.value(QStringLiteral("status")).toMap(),
              (QVariantMap{{QStringLiteral("code"), 3}}));
    EXPECT_EQ(statuses[1].data.value(QStringLiteral("status")).toMap(),
              (QVariantMap{{QStringLiteral("code"), 4},
                           {QStringLiteral("description"), QStringLiteral("Rejected")}}));
    EXPECT_EQ(statuses[0].data.value(QStringLiteral("upload_uuid")).toString(), QStringLiteral("up-1"));
    EXPECT_EQ(statuses[0].data.value(QStringLiteral("uploaded_by")).toMap(), uploadedBy);
    EXPECT_EQ(statuses[0].data.value(QStringLiteral("emr_target")).toMap(), target);
    EXPECT_TRUE(statuses[0].host.startsWith(QStringLiteral("localhost:"))) << "to the file server";
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel,
                                                QStringLiteral("BUG: conversationUuid is empty")));
    EXPECT_TRUE(
        LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("BUG: uploadUuid is empty")));
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("not supported RequestType")));
}

} // namespace
} // namespace kivo::test
