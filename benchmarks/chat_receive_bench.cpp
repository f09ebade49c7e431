#include "QuietBenchmarkMain.h"

#include "core/connect/RiruDodevar.h"
#include "dao/SipContactDao.h"
#include "db/Database.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "models/Metadata.h"
#include "sip/KivoSip.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <memory>

// One received chat message from a known user, from the SIP layer's signal to
// the committed message row with its history, into the same conversation each
// time (found by its uuid); and the same with one attachment row.
namespace {

const QString hexKey = QStringLiteral("2dd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d99");

struct Fixture
{
    QTemporaryDir folder;
    std::unique_ptr<Database> database;
    std::unique_ptr<KivoSip> sip;
    std::unique_ptr<core::connect::RiruDodevar> engine;
    bool ok = false;
};

Fixture& fixture()
{
    static Fixture f;
    if (!f.database) {
        f.database = std::make_unique<Database>();
        f.database->setDatabasePath(f.folder.filePath(QStringLiteral("kivo.db")));
        f.database->setEncryptionKeyHexString(hexKey);
        f.database->setMyKivoId(QStringLiteral("bob"));
        QString error;
        f.ok = f.database->open(&error);
        // Both parties known, as after a login (the user's own row included):
        // an unknown one would be looked up, and the message kept meanwhile.
        for (const char* kivoId : {"alice", "bob"}) {
            SipContact contact(SipContact::User);
            contact.kivoId = QString::fromLatin1(kivoId);
            f.ok = f.ok && SipContactDao::insertOrUpdate(contact, f.database->database());
        }
        f.sip = std::make_unique<KivoSip>();
        f.sip->setDatabase(f.database->database());
        f.engine = std::make_unique<core::connect::RiruDodevar>(nullptr, f.sip.get(), nullptr);
        f.engine->setDatabase(f.database->database());
        KivoUser bob;
        bob.kivoId = QStringLiteral("bob");
        f.engine->setUser(bob);
    }
    return f;
}

void receive(benchmark::State& state, bool withAttachment)
{
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("no database");
        return;
    }
    const QString conversationUuid = core::Metadata::generateUuid();
    for (auto _ : state) {
        const QString uuid = core::Metadata::generateUuid();
        QVariantMap data{{QStringLiteral("messageId"), uuid},
                         {QStringLiteral("conversationUuid"), conversationUuid},
                         {QStringLiteral("conversationSubject"), QStringLiteral("Rounds")},
                         {QStringLiteral("text"), QStringLiteral("bed 4 is free, patient moved to 7")}};
        if (withAttachment)
            data.insert(QStringLiteral("attachments"),
                        QVariantList{QVariantMap{{QStringLiteral("mime"), QStringLiteral("image/png")},
                                                 {QStringLiteral("url"), QStringLiteral("f-1")},
                                                 {QStringLiteral("fileName"), QStringLiteral("x.png")}}});
        const QVariantMap message{{QStringLiteral("Command"), QStringLiteral("extended-im")},
                                  {QStringLiteral("Subject"), QStringLiteral("text")},
                                  {QStringLiteral("Data"), data}};
        emit f.sip->messageReceived(QStringLiteral("bob"), QStringLiteral("alice"), message,
                                    {{QStringLiteral("Call-ID"), uuid}});
    }
}

void BM_ReceiveChatMessage(benchmark::State& state)
{
    receive(state, false);
}
BENCHMARK(BM_ReceiveChatMessage)->Unit(benchmark::kMicrosecond);

void BM_ReceiveChatMessageWithAttachment(benchmark::State& state)
{
    receive(state, true);
}
BENCHMARK(BM_ReceiveChatMessageWithAttachment)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    const int result = runBenchmarksQuietly(argc, argv);
    fixture().engine.reset();
    fixture().sip.reset();
    fixture().database.reset();
    KxDatabase::deleteDefaultInstance();
    return result;
}
