/*
 * Stores one message from bob to alice in a session's database, then times how long the push
 * helper takes to turn it into its archive document. The row and its status lines are written once
 * per call, before the timed loop. The attachments exist only on the in-memory message, so the
 * document draws on both the database and that object. The session is shared through
 * BenchmarkFixture and released at the end of main.
 */
#include "QuietBenchmarkMain.h"

#include "ChatEngineSession.h"
#include "core/connect/PushMessageToKivoStorHelper.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/MessageStatusLogDao.h"
#include "models/ChatMessage.h"
#include "models/MessageStatusLog.h"
#include "models/Metadata.h"
#include "json/qt-json/Json.h"

#include <benchmark/benchmark.h>

#include <memory>

// The archived copy of one sent message with ten status lines and two
// attachments, as the archive push builds it before each update: the
// conversation, contact, name and status-log reads and the document itself.
namespace {

ChatEngineSession& fixture()
{
    return BenchmarkFixture<ChatEngineSession>::instance();
}

core::connect::ChatMessageAttachmentSharedPtr attachment(int n)
{
    core::connect::ChatMessageAttachmentSharedPtr file(new core::connect::ChatMessageAttachment);
    file->url = QStringLiteral("f-%1.bin").arg(n);
    file->fileName = QStringLiteral("scan-%1.pdf").arg(n);
    file->mime = QStringLiteral("application/pdf");
    file->checksum = QStringLiteral("0123456789abcdef0123456789abcdef");
    file->encryptionMethod = 1;
    file->encryptionKey =
        QStringLiteral("a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2U=\n|aXZpdml2aXZpdml2aXY=\n");
    file->fileSize = 250000;
    return file;
}

// The library may call this several times while it settles the iteration count. Each call adds a
// new message with fresh metadata, so its ten status lines belong to that id alone even though the
// database is reused.
void BM_ArchivedDocumentOfAMessage(benchmark::State& state)
{
    ChatEngineSession& f = fixture();
    if (!f.ok) {
        state.SkipWithError("no database");
        return;
    }
    const QSqlDatabase db = f.database->database();
    core::connect::ChatMessage::setUserId(QStringLiteral("bob"));
    core::connect::ChatMessage message;
    message.metadata = core::Metadata::createNew();
    message.fromUserId = QStringLiteral("bob");
    message.toUserId = QStringLiteral("alice");
    message.text = QStringLiteral("bed 4 is free, patient moved to 7");
    message.subject = QStringLiteral("Rounds");
    message.priority = core::connect::ChatMessage::Urgent;
    message.totalRecipientCount = 1;
    // The status lines below refer to this id, so the row has to come first; zero or less is taken
    // as a failed insert.
    message.id = core::connect::DBHelperConversation::addMessage(message, db);
    if (message.id <= 0) {
        state.SkipWithError("no message row");
        return;
    }
    // One line a minute, from 1765000000 to 1765000540: even ones carry status 200, odd ones
    // Sending, five of each.
    for (int line = 0; line < 10; ++line)
        MessageStatusLogDao::insert(message.id, 1765000000u + unsigned(line) * 60u,
                                    line % 2 ? MessageStatusLog::Sending : 200, QStringLiteral("alice"),
                                    QString(), db);
    message.addAttachment(attachment(1));
    message.addAttachment(attachment(2));
    KivoUser bob;
    bob.kivoId = QStringLiteral("bob");
    core::connect::PushMessageToKivoStorHelper push(nullptr, bob);
    push.setDatabase(db);

    qint64 bytes = 0;
    for (auto _ : state) {
        const core::connect::PushMessageToKivoStorHelper::Document document =
            push.messageToKivoStorDoc(message);
        benchmark::DoNotOptimize(document);
        // Runs inside the timing, so the figure includes these lookups and the JSON serialization.
        // The last iteration's result decides whether the run counts.
        bytes = document.first.value(QStringLiteral("statusLog")).toList().size() == 10 &&
                        document.first.value(QStringLiteral("attachments")).toList().size() == 2
                    ? Json::toJson(document.first).size()
                    : -1;
    }
    // A figure without the content it claims to time is no figure.
    if (bytes < 0)
        state.SkipWithError("the document lacks its status lines or attachments");
    state.counters["document_bytes"] = double(bytes);
}
BENCHMARK(BM_ArchivedDocumentOfAMessage)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The session sits in a function static and would otherwise outlive the application object.
    return runBenchmarksQuietly(argc, argv, [] { BenchmarkFixture<ChatEngineSession>::release(); });
}
