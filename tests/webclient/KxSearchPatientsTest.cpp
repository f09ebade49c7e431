// The EMR's patient search through the real desktop web client against the
// test service, whose pages are compressed and encrypted to Alice's key by
// the service's own RSA and zlib code, not by ours.
#include "KxSignedInTest.h"
#include "RequestTimeouts.h"

#include "duvoz/duvoz/web/KxSearchPatientsWebService.h"

#include <QRandomGenerator>

#include <memory>
#include <optional>

namespace kivo::test {
namespace {

using kx::web::SearchPatientsWebService;
using KxError = kx::web::KivoWebError;
using Query = SearchPatientsWebService::Query;
using Result = SearchPatientsWebService::Result;
using KeyHash = PatientSearchState::KeyHash;

// What a search's callback delivered. The count tells a missing or repeated callback from a single
// one; error and result are those of the latest call.
struct Heard
{
    int calls = 0;
    KxError error;
    Result result;
};

class KxSearchPatientsTest : public KxSignedInTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes first because the key setup, the sign-in and the service state
        // below use its crypto and service.
        KxSignedInTest::SetUp();
        // Alice's own pair, as the session holds it after her login.
        ASSERT_TRUE(crypto.setKeys(alicePublicKey(), Rsa2048Pem, std::string()));
        signIn();
        // Five patients numbered from 0, so that one index ties the fields together: i = 1 is
        // Dorsey with id p-1, born 1970-03-02, record MR-1. The "0%1" day holds for up to nine
        // patients; a tenth would get the day 010.
        service.withState([](ServiceState& state) {
            const QStringList families = {QStringLiteral("Doe"), QStringLiteral("Dorsey"), QStringLiteral("Roe"),
                                          QStringLiteral("doherty"), QStringLiteral("Smith")};
            for (int i = 0; i < families.size(); ++i)
                state.patientSearch.patients << fhirPatient(QStringLiteral("p-%1").arg(i), families[i],
                                                            QStringLiteral("Ann"), QStringLiteral("1970-03-0%1").arg(i + 1),
                                                            QStringLiteral("MR-%1").arg(i));
        });
    }

    // Changes the service's patient search in place. Changes add up within a test, so a setting a
    // later search must not see has to be put back.
    void setEmr(const std::function<void(PatientSearchState&)>& change)
    {
        service.withState([&](ServiceState& state) { change(state.patientSearch); });
    }

    // One search, its reply waited for.
    Heard search(const Query& query, int page, int perPage)
    {
        // The callback writes into this local by reference, so the function may return only after
        // the client has gone idle.
        Heard heard;
        SearchPatientsWebService search(&crypto, client.get());
        search.call(
            query, page, perPage,
            [&heard](const KxError& error, const Result& result) {
                ++heard.calls;
                heard.error = error;
                heard.result = result;
            },
            nullptr);
        // EXPECT is used, not ASSERT, because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(waitFor([&] { return heard.calls > 0; }));
        // Waiting for idle before the count is checked gives a wrongly repeated callback time to
        // arrive and be counted.
        EXPECT_TRUE(waitUntilIdle());
        EXPECT_EQ(heard.calls, 1);
        return heard;
    }

    // The uuid ties the pages of one search together. With an empty one the service names the
    // search itself.
    static Query byLastName(const std::string& lastName, const std::string& uuid)
    {
        Query query;
        query.lastName = lastName;
        query.searchUuid = uuid;
        query.kivoStorKivoId = "stor-1";
        return query;
    }
};

TEST_F(KxSearchPatientsTest, ASearchIsReadPageByPage)
{
    setEmr([](PatientSearchState& emr) {
        emr.emrSource = QVariantMap{{QStringLiteral("kivo_id"), QStringLiteral("emr-1")},
                                    {QStringLiteral("name"), QStringLiteral("County EMR")}};
    });
    // The match is on the start of the name and ignores case: Doe, Dorsey and doherty fit "do",
    // Roe and Smith do not. Three matches at two a page make two pages.
    const Heard first = search(byLastName("do", "s-1"), 1, 2);
    ASSERT_TRUE(first.error.isSuccess()) << first.error.toString();
    EXPECT_EQ(first.result.searchUuid, "s-1");
    EXPECT_EQ(first.result.totalCount, 3);
    EXPECT_EQ(first.result.totalPages, 2);
    EXPECT_EQ(first.result.page, 1);
    EXPECT_EQ(first.result.perPage, 2);
    EXPECT_EQ(first.result.emrSource.kivoId, "emr-1");
    EXPECT_EQ(first.result.emrSource.name, "County EMR");
    ASSERT_EQ(first.result.patients.size(), 2u);
    EXPECT_EQ(first.result.patients[0].lastName, "Doe");
    EXPECT_EQ(first.result.patients[0].medicalRecordNumber, "MR-0");
    EXPECT_EQ(first.result.patients[1].uuid, "p-1");
    EXPECT_EQ(first.result.patients[1].dateOfBirth, "1970-03-02");

    // value(0) gives a default request if none arrived, so the checks below would fail instead of
    // reading past the end of the list.
    const HttpRequest sent = service.requests(QStringLiteral("search_patients")).value(0);
    // The whole map is compared, so a search field that was not filled in must not be sent. The
    // my_patients_only flag goes out as false although the query here never sets it.
    EXPECT_EQ(sent.data.value(QStringLiteral("search_by")).toMap(),
              (QVariantMap{{QStringLiteral("last_name"), QStringLiteral("do")},
                           {QStringLiteral("my_patients_only"), false}}));
    EXPECT_EQ(sent.data.value(QStringLiteral("kivostor_kivo_id")), QStringLiteral("stor-1"));
    EXPECT_EQ(sent.data.value(QStringLiteral("content_type")), QStringLiteral("encrypted+zlib"));
    EXPECT_EQ(sent.data.value(QStringLiteral("username")), QStringLiteral("alice@example.test"));

    // The next page is of the same search, even after the EMR has changed.
    setEmr([](PatientSearchState& emr) {
        // Dover fits "do" as well and goes to the front. A search run afresh would find four and
        // put Dorsey and doherty on page two, so the single doherty and the total of 3 below prove
        // that the first result was kept.
        emr.patients.prepend(fhirPatient(QStringLiteral("p-new"), QStringLiteral("Dover"), QStringLiteral("Bo"),
                                         QStringLiteral("1980-01-01"), QStringLiteral("MR-new")));
    });
    // The uuid s-1 is that of the first page, which is what makes this a continuation and not a
    // new search.
    const Heard second = search(byLastName("do", "s-1"), 2, 2);
    ASSERT_TRUE(second.error.isSuccess()) << second.error.toString();
    ASSERT_EQ(second.result.patients.size(), 1u);
    EXPECT_EQ(second.result.patients[0].lastName, "doherty");
    EXPECT_EQ(second.result.totalCount, 3);

    // A record number is looked for among visit ids as well.
    Query byMrn;
    // A new uuid starts a new search. Only Smith, the patient with index 4, has the record number
    // MR-4.
    byMrn.mrn = "MR-4";
    byMrn.searchUuid = "s-2";
    const Heard mrn = search(byMrn, 1, 20);
    ASSERT_EQ(mrn.result.patients.size(), 1u);
    EXPECT_EQ(mrn.result.patients[0].lastName, "Smith");
    // The service has recorded all three requests of this test by now; the last is the one by
    // record number.
    const QVariantMap searchBy =
        service.requests(QStringLiteral("search_patients")).last().data.value(QStringLiteral("search_by")).toMap();
    EXPECT_EQ(searchBy.value(QStringLiteral("mrn")), QStringLiteral("MR-4"));
    EXPECT_EQ(searchBy.value(QStringLiteral("mrn_or_visit_id")), QStringLiteral("MR-4"));
}

// A page meant for another key is refused before any block is decrypted.
TEST_F(KxSearchPatientsTest, APageForAnotherKeyIsNotDecrypted)
{
    // A wrong hash and an absent one must end the same way: neither may be taken for a match.
    for (const KeyHash hash : {KeyHash::Wrong, KeyHash::Missing}) {
        setEmr([hash](PatientSearchState& emr) { emr.keyHash = hash; });
        // Cleared in each round, so that the log lines looked for below can only come from this
        // search.
        LogCapture::instance().clear();
        const Heard heard = search(byLastName("Doe", ""), 1, 20);
        EXPECT_EQ(heard.error.status(), KxError::ApplicationErrorStatus);
        EXPECT_EQ(heard.error.message(), "Application error: The received 'pk_hash' doesn't match");
        EXPECT_TRUE(heard.result.patients.empty());
        // A decryption that was tried with the wrong key would have left this message, so its
        // absence is part of the proof that the check comes first.
        EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("Cannot decrypt")));
        // Only the start of the line is compared, since the hash that follows differs between the
        // two rounds.
        EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("Received pk_hash: '")));
    }
}

TEST_F(KxSearchPatientsTest, WhatTheServerGetsWrongComesBackAsAnError)
{
    // Each row spoils the reply in one way and names the exact message expected. The rows fail at
    // different stages: decrypting, parsing as JSON, and finding an array at the top level.
    const struct
    {
        const char* name;
        std::function<void(PatientSearchState&)> arrange;
        std::string error; // empty: success
    } cases[] = {
        {"plain JSON, nobody found", [](PatientSearchState& emr) { emr.plainJson = true; }, ""},
        {"no array", [](PatientSearchState& emr) { emr.replacementContent = R"({"entry":[]})"; },
         "Application error: Cannot parse 'content' as JSON array"},
        {"no JSON", [](PatientSearchState& emr) { emr.replacementContent = "<html>"; },
         "Application error: Cannot parse 'content' as JSON"},
        {"damaged ciphertext", [](PatientSearchState& emr) { emr.damagedCiphertext = true; },
         "Application error: Cannot decrypt 'content'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything but the patients goes back to its defaults before the row's own change is
        // applied. Otherwise plainJson from the first row would still be set when the damaged
        // ciphertext is tried.
        setEmr([&c](PatientSearchState& emr) {
            const QList<QVariantMap> patients = emr.patients;
            emr = PatientSearchState();
            emr.patients = patients;
            c.arrange(emr);
        });
        // No patient's last name starts with this, so the first row is a successful search with a
        // total of 0, not an error.
        const Heard heard = search(byLastName("Nobody", ""), 1, 20);
        if (c.error.empty()) {
            EXPECT_TRUE(heard.error.isSuccess()) << heard.error.toString();
            EXPECT_EQ(heard.result.totalCount, 0);
            EXPECT_FALSE(heard.result.searchUuid.empty()); // the service named the search
        } else {
            // On an error the result stays empty as a whole, down to the uuid, so a caller cannot
            // mistake it for an empty page.
            EXPECT_EQ(heard.error.message(), c.error);
            EXPECT_TRUE(heard.result.searchUuid.empty());
        }
        EXPECT_TRUE(heard.result.patients.empty());
    }
}

TEST_F(KxSearchPatientsTest, AServerErrorIsPassedOn)
{
    setEmr([](PatientSearchState& emr) { emr.serverError = true; });
    const Heard heard = search(byLastName("Doe", ""), 1, 20);
    // The HTTP status reaches the caller unchanged. ApplicationErrorStatus is kept for replies
    // that arrived but could not be used, as in the tests above.
    EXPECT_EQ(heard.error.status(), 500);
    EXPECT_NE(heard.error.status(), KxError::ApplicationErrorStatus);
    EXPECT_FALSE(heard.error.isSuccess());
    EXPECT_TRUE(heard.result.patients.empty());
}

TEST_F(KxSearchPatientsTest, AStalledSearchEndsInTheClientsTimeOut)
{
    setEmr([](PatientSearchState& emr) { emr.stall = true; });
    // Lets the test end the request's time limit itself, without sitting out the real one.
    RequestTimeouts timeouts(*client);
    Heard heard;
    SearchPatientsWebService search(&crypto, client.get());
    // The search is started by hand here, because the search() helper would only wait while this
    // test has to expire the request during the wait.
    search.call(byLastName("Doe", ""), 1, 20,
                [&heard](const KxError& error, const Result&) {
                    ++heard.calls;
                    heard.error = error;
                },
                nullptr);
    ASSERT_TRUE(waitFor([&] {
        // The condition runs again and again while waiting. It expires the request only once the
        // service has received it, and not again after a timeout was counted, so exactly one
        // timeout occurs.
        if (service.requestCount(QStringLiteral("search_patients")) == 1 && timeouts.timedOut() == 0)
            timeouts.expire();
        return heard.calls > 0;
    }));
    EXPECT_EQ(heard.calls, 1);
    EXPECT_EQ(timeouts.timedOut(), 1);
    EXPECT_FALSE(heard.error.isSuccess());
    EXPECT_NE(heard.error.status(), KxError::ApplicationErrorStatus);
}

TEST_F(KxSearchPatientsTest, ACancelledSearchHearsNothing)
{
    // The service holds its reply back, which leaves a moment in which the search is surely still
    // under way.
    service.addFault(QStringLiteral("search_patients"), Fault::hold());
    bool cancelled = false;
    int calls = 0;
    SearchPatientsWebService search(&crypto, client.get());
    search.call(byLastName("Doe", ""), 1, 20, [&](const KxError&, const Result&) { ++calls; },
                [&cancelled] { return cancelled; });
    // Cancelling before the request is out would test something else, so its arrival at the
    // service is awaited first.
    ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("search_patients")) == 1; }));
    // The flag must be set before the reply is released; the search asks for it through the
    // function passed to call.
    cancelled = true;
    EXPECT_EQ(service.releaseHeld(QStringLiteral("search_patients")), 1);
    // The reply has to be fully handled before the count means anything. The wait also keeps the
    // captured locals alive until then.
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(calls, 0);
}

// Fifty patients with photos inflate well past a fixed 160 KiB buffer.
// A page the service made larger than any search gives: a clear error, and
// not one block of it decrypted (a second a megabyte of the window's time).
TEST_F(KxSearchPatientsTest, AnOversizedPageIsRefusedBeforeAnyBlockIsDecrypted)
{
    // Random Base64 shrinks to three quarters in zlib and grows by 1.42 again
    // in RSA blocks and Base64 with line breaks: the page ends up past the
    // ceiling however long the ceiling is.
    setEmr([](PatientSearchState& emr) {
        // Content as long as the ceiling is enough: 1,000,000 characters deflate to about 750,000
        // bytes and grow to about 1,065,000 when encrypted, some six percent over.
        emr.oversizedContentBytes = int(SearchPatientsWebService::MaxEncryptedContentBytes);
    });
    LogCapture::instance().clear();
    const Heard heard = search(byLastName("Doe", ""), 1, 20);
    EXPECT_EQ(heard.error.status(), KxError::ApplicationErrorStatus);
    EXPECT_EQ(heard.error.message(),
              "Application error: The server's reply is too large to be a page of patients");
    EXPECT_TRUE(heard.result.patients.empty());
    // Together with the message above this shows that the size is judged before the decryption
    // starts.
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("Cannot decrypt")));

    // The same search of a page of normal size is read.
    setEmr([](PatientSearchState& emr) { emr.oversizedContentBytes = 0; });
    // The refusal leaves nothing behind in the client or the service: "Doe" finds its one patient
    // again.
    const Heard normal = search(byLastName("Doe", ""), 1, 20);
    ASSERT_TRUE(normal.error.isSuccess()) << normal.error.toString();
    EXPECT_EQ(normal.result.patients.size(), 1u);
}

// The photos alone come to 50 times 4096, or 204,800 bytes, against the 163,840 of a 160 KiB
// buffer, before Base64 and the other fields are added.
TEST_F(KxSearchPatientsTest, AFullPageOfPhotosIsDecoded)
{
    QList<QByteArray> photos;
    setEmr([&photos](PatientSearchState& emr) {
        // The fixture's own Doe has to go, or the search would find fifty-one patients and the
        // indexes would no longer match the photos.
        emr.patients.clear();
        // The fixed seed gives the same photos in each run. Random bytes hardly compress, so the
        // encrypted page stays large too.
        QRandomGenerator random(127);
        for (int i = 0; i < 50; ++i) {
            QByteArray photo(4096, '\0');
            for (char& byte : photo)
                byte = char(random.generate());
            photos << photo;
            emr.patients << fhirPatient(QStringLiteral("p-%1").arg(i), QStringLiteral("Doe"), QStringLiteral("Ann"),
                                        QStringLiteral("1970-03-04"), QStringLiteral("MR-%1").arg(i), photo);
        }
    });
    const Heard heard = search(byLastName("Doe", "s-photos"), 1, 50);
    ASSERT_TRUE(heard.error.isSuccess()) << heard.error.toString();
    ASSERT_EQ(heard.result.patients.size(), 50u);
    // Photos are compared by position and byte for byte. A std::string carries its length, so zero
    // bytes inside a photo do not cut it short.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(QByteArray::fromStdString(heard.result.patients[size_t(i)].photo.data), photos[i]) << i;
}

} // namespace
} // namespace kivo::test
