// Viewing attachments: the decrypted copy made on the pool, the viewer the
// desktop associates with the type (a fake one from the test's own XDG
// folders) watched until it ends, and the download offered again.
#include "AttachmentFixture.h"
#include "RecordingDefaultHandler.h"

#include "util/platform/DefaultHandler.h"
#include "util/qtpromise/QPromise.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>

namespace kivo::test {
namespace {

struct Outcome
{
    bool done = false;
    QString path;
    QString error;
};

class AttachmentViewingTest : public AttachmentFixture
{
protected:
    void SetUp() override
    {
        AttachmentFixture::SetUp();
        for (const char* name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP", "PATH",
                                 "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            m_saved.append({name, qgetenv(name)});
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral(".local/share"))));
        // Only the test's associations, and its own xdg-open first on the path.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(home.filePath(QStringLiteral("system/share"))));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(home.filePath(QStringLiteral("system/xdg"))));
        qunsetenv("XDG_CURRENT_DESKTOP");
        // The shared MIME database is read from the data folders too: the
        // system's, without the system's applications.
        QDir().mkpath(home.filePath(QStringLiteral("system/share")));
        QFile::link(QStringLiteral("/usr/share/mime"), home.filePath(QStringLiteral("system/share/mime")));
        qputenv("PATH", QFile::encodeName(home.filePath(QStringLiteral("bin"))) + ':' + qgetenv("PATH"));
        actAs(alice.kivoId);
        manager = managerOf(alice, nullptr);
        // The conversation the messages belong to: a message is read with it.
        QSqlQuery conversation(alice.database);
        ASSERT_TRUE(conversation.exec(
            QStringLiteral(
                "INSERT INTO conversation (subject, created_at, last_updated, status, contact_kivo_id, "
                "conversation_uuid, is_broadcast) VALUES ('files', 0, 0, 0, '%1', 'viewing-conversation', 0)")
                .arg(bob.kivoId)));
        conversationId = conversation.lastInsertId().toInt();
    }

    void TearDown() override
    {
        for (const auto& [name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
        AttachmentFixture::TearDown();
    }

    QString decryptedFolder() const { return home.filePath(QStringLiteral("alice/decrypted")); }

    // A script that records the file it is given and then runs `seconds`.
    QString script(const QString& name, double seconds)
    {
        const QString path = home.filePath(QStringLiteral("bin/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFile(path, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\nsleep %2\n")
                            .arg(home.filePath(name + QStringLiteral(".record")))
                            .arg(seconds)
                            .toUtf8());
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    // The desktop's viewer of PDF files: a fake that runs `seconds`.
    void installViewer(double seconds)
    {
        const QString program = script(QStringLiteral("fake-viewer"), seconds);
        const QString applications = home.filePath(QStringLiteral(".local/share/applications"));
        QDir().mkpath(applications);
        writeFile(applications + QStringLiteral("/fake-viewer.desktop"),
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=Fake viewer\nExec=\"%1\" %f\n")
                      .arg(program)
                      .toUtf8());
        QDir().mkpath(home.filePath(QStringLiteral(".config")));
        writeFile(home.filePath(QStringLiteral(".config/mimeapps.list")),
                  "[Default Applications]\napplication/pdf=fake-viewer.desktop\n");
    }

    QStringList recorded(const QString& name) const
    {
        return QString::fromUtf8(readFile(home.filePath(name + QStringLiteral(".record"))))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // An attachment as Bob's message brought it: only the encrypted copy here.
    AttachmentPtr received(const QString& fileName, const QByteArray& plain)
    {
        ChatMessage message;
        message.metadata = core::Metadata::createNew();
        message.conversationId = conversationId;
        message.fromUserId = bob.kivoId;
        message.toUserId = alice.kivoId;
        message.text = QStringLiteral("received");
        message.hasAttachment = true;
        EXPECT_GT(DBHelperConversation::addMessage(message, alice.database), 0);
        const AttachmentPtr attachment = manager->createAttachment(
            writeSource(QStringLiteral("source.bin"), plain), message.metadata.uuid, nullptr);
        EXPECT_TRUE(attachment);
        if (!attachment)
            return attachment;
        QFile::remove(attachment->originalPath);
        attachment->originalPath.clear();
        attachment->fileName = fileName;
        attachment->status = Attachment::Downloaded;
        EXPECT_TRUE(DBHelperConversation::updateAttachment(attachment, alice.database));
        return attachment;
    }

    static Outcome wait(QtPromise::QPromise<QString> promise)
    {
        auto outcome = std::make_shared<Outcome>();
        promise
            .then([outcome](const QString& path) {
                outcome->path = path;
                outcome->done = true;
            })
            .fail([outcome](const QString& error) {
                outcome->error = error;
                outcome->done = true;
            });
        EXPECT_TRUE(processEventsUntil([&] { return outcome->done; }, 30000));
        return *outcome;
    }

    AttachmentManager* manager = nullptr;
    int conversationId = 0;

private:
    QList<QPair<const char*, QByteArray>> m_saved;
};

TEST_F(AttachmentViewingTest, AReceivedFileIsDecryptedOffTheGuiThreadUnderItsOwnName)
{
    const struct
    {
        QString fileName;
        const char* pattern;
    } cases[] = {
        {QStringLiteral("report.final.pdf"), "^report-[A-Za-z0-9]{6}\\.final\\.pdf$"},
        {QStringLiteral("a.b.c"), "^a-[A-Za-z0-9]{6}\\.b\\.c$"},
        {QStringLiteral("notes"), "^notes-[A-Za-z0-9]{6}\\.$"},
        {QStringLiteral("what?:now.txt"), "^what__now-[A-Za-z0-9]{6}\\.txt$"},
        {QStringLiteral("../../escape.txt"), "^-[A-Za-z0-9]{6}\\.\\._\\.\\._escape\\.txt$"},
    };
    int serial = 0;
    for (const auto& c : cases) {
        ++serial;
        const QByteArray plain = patternBytes(70000 + serial, serial);
        const AttachmentPtr attachment = received(c.fileName, plain);
        ASSERT_TRUE(attachment);
        // The GUI thread reads the record all the while the job runs.
        auto promise = manager->attachmentFilePathPromise(attachment);
        bool done = false;
        QString path;
        promise.then([&](const QString& p) {
            path = p;
            done = true;
        });
        qint64 reads = 0;
        ASSERT_TRUE(processEventsUntil(
            [&] {
                reads += attachment->decryptedPath.size() + attachment->decryptedSize;
                return done;
            },
            30000))
            << c.fileName.toStdString();
        const QFileInfo copy(path);
        EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.pattern)).match(copy.fileName()).hasMatch())
            << copy.fileName().toStdString();
        EXPECT_EQ(copy.absolutePath(), QDir(decryptedFolder()).absolutePath());
        EXPECT_TRUE(readFile(path) == plain) << c.fileName.toStdString();
        EXPECT_EQ(permissionBits(path), OwnerReadWrite);
        EXPECT_EQ(attachment->decryptedPath, path);
        EXPECT_EQ(attachment->decryptedSize, unsigned(plain.size()));
        EXPECT_EQ(value(alice, QStringLiteral("SELECT decrypted_path FROM message_attachment WHERE id = ?"),
                        {attachment->id})
                      .toString(),
                  path);
        // Asked again: the same copy, with nothing decrypted.
        QString again;
        bool justDecrypted = true;
        EXPECT_EQ(manager->attachmentFilePath(attachment, again, justDecrypted), AttachmentManager::NoError);
        EXPECT_EQ(again, path);
        EXPECT_FALSE(justDecrypted);
    }

    // The synchronous form decrypts on the pool too, and the loop goes on meanwhile.
    const AttachmentPtr big = received(QStringLiteral("big.pdf"), patternBytes(8 * 1024 * 1024));
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(1);
    QString path;
    bool justDecrypted = false;
    EXPECT_EQ(manager->attachmentFilePath(big, path, justDecrypted), AttachmentManager::NoError);
    EXPECT_TRUE(justDecrypted);
    EXPECT_GT(ticks, 0) << "the event loop ran while it decrypted";
    EXPECT_EQ(QFileInfo(path).size(), 8 * 1024 * 1024);

    // The user's own file, while it is there: as it is, nothing decrypted.
    const QString own = writeSource(QStringLiteral("own.pdf"), "own bytes");
    ChatMessage sent;
    sent.metadata = core::Metadata::createNew();
    sent.conversationId = conversationId;
    sent.fromUserId = alice.kivoId;
    sent.toUserId = bob.kivoId;
    sent.hasAttachment = true;
    ASSERT_GT(DBHelperConversation::addMessage(sent, alice.database), 0);
    const AttachmentPtr mine = manager->createAttachment(own, sent.metadata.uuid, nullptr);
    ASSERT_TRUE(mine);
    EXPECT_EQ(wait(manager->attachmentFilePathPromise(mine)).path, own);
    path.clear();
    justDecrypted = false;
    EXPECT_EQ(manager->attachmentFilePath(mine, path, justDecrypted), AttachmentManager::NoError);
    EXPECT_EQ(path, own);
    EXPECT_FALSE(justDecrypted);
    EXPECT_TRUE(mine->decryptedPath.isEmpty());
}

TEST_F(AttachmentViewingTest, AFileThatCannotBeViewedSaysWhyAndLeavesNoPlainText)
{
    const struct
    {
        const char* name;
        std::function<void(const AttachmentPtr&)> spoil;
        AttachmentManager::Error error;
    } cases[] = {
        {"corrupted",
         [](const AttachmentPtr& a) {
             QFile f(a->localPath);
             f.open(QIODevice::Append);
             f.write("x");
         },
         AttachmentManager::EncryptedFileCorruptedError},
        {"a key that is no key",
         [](const AttachmentPtr& a) { a->encryptionKey = QStringLiteral("bm90|c2hvcnQ="); },
         AttachmentManager::DecryptionError},
        {"the wrong key",
         [](const AttachmentPtr& a) {
             a->encryptionKey =
                 QStringLiteral("%1|%2").arg(QString::fromLatin1(QByteArray(32, 'k').toBase64()),
                                             QString::fromLatin1(QByteArray(16, 'i').toBase64()));
         },
         AttachmentManager::DecryptionError},
        {"missing", [](const AttachmentPtr& a) { QFile::remove(a->localPath); },
         AttachmentManager::EncryptedFileMissingError},
        {"another method", [](const AttachmentPtr& a) { a->encryptionMethod = 2; },
         AttachmentManager::UnsupportedEncryptionMethodError},
    };
    for (const auto& c : cases) {
        const AttachmentPtr attachment = received(QStringLiteral("scan.pdf"), patternBytes(50000));
        ASSERT_TRUE(attachment);
        c.spoil(attachment);
        const Outcome outcome = wait(manager->attachmentFilePathPromise(attachment));
        EXPECT_TRUE(outcome.path.isEmpty()) << c.name;
        EXPECT_EQ(outcome.error, AttachmentManager::errorToString(c.error)) << c.name;
        QString path;
        bool justDecrypted = false;
        EXPECT_EQ(manager->attachmentFilePath(attachment, path, justDecrypted), c.error) << c.name;
        EXPECT_TRUE(path.isEmpty()) << c.name;
        EXPECT_TRUE(filesIn(decryptedFolder()).isEmpty()) << c.name << ": no partial plain text";
        EXPECT_TRUE(attachment->decryptedPath.isEmpty()) << c.name;
    }
    EXPECT_EQ(AttachmentManager::errorToString(AttachmentManager::Error(99)),
              QStringLiteral("Unknown error"));
}

TEST_F(AttachmentViewingTest, TheWatchedViewersCopyGoesWhenItEndsAndASecondOpenReusesIt)
{
    installViewer(2.0);
    manager->setViewerMinimumRunMs(500);
    const AttachmentPtr attachment = received(QStringLiteral("scan.pdf"), patternBytes(40000));
    ASSERT_TRUE(attachment);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(manager->openAttachment(attachment), AttachmentManager::NoError);
    const QString copy = attachment->decryptedPath;
    ASSERT_TRUE(QFile::exists(copy));
    ASSERT_TRUE(
        processEventsUntil([&] { return recorded(QStringLiteral("fake-viewer")).size() == 1; }, 10000));
    EXPECT_EQ(recorded(QStringLiteral("fake-viewer")), QStringList{copy}) << "the viewer got the copy";
    EXPECT_EQ(manager->watchedViewerCount(), 1);

    // Again while the viewer runs: the same copy, shown again, not watched twice.
    EXPECT_EQ(manager->openAttachment(attachment), AttachmentManager::NoError);
    ASSERT_TRUE(
        processEventsUntil([&] { return recorded(QStringLiteral("fake-viewer")).size() == 2; }, 10000));
    EXPECT_EQ(recorded(QStringLiteral("fake-viewer")), (QStringList{copy, copy}));
    EXPECT_EQ(manager->watchedViewerCount(), 1);

    ASSERT_TRUE(processEventsUntil([&] { return !QFile::exists(copy); }, 10000));
    // How soon after is the watch's interval (1 s), not something a loaded
    // machine's clock can judge.
    EXPECT_GE(clock.elapsed(), 1900) << "not before the viewer ended";
    EXPECT_EQ(manager->watchedViewerCount(), 0);

    // A viewer that hands the file on and ends at once: the copy stays for
    // the clean-up of decrypted copies.
    installViewer(0);
    manager->setViewerMinimumRunMs(3000);
    const AttachmentPtr other = received(QStringLiteral("letter.pdf"), patternBytes(30000, 5));
    EXPECT_EQ(manager->openAttachment(other), AttachmentManager::NoError);
    ASSERT_TRUE(processEventsUntil([&] { return manager->watchedViewerCount() == 0; }, 10000));
    EXPECT_TRUE(QFile::exists(other->decryptedPath));
}

TEST_F(AttachmentViewingTest, WithoutAnApplicationForItsTypeTheDesktopsOpenerGetsItUnwatched)
{
    script(QStringLiteral("xdg-open"), 0);
    const AttachmentPtr attachment = received(QStringLiteral("values.kivo-unknown-type"), patternBytes(3000));
    ASSERT_TRUE(attachment);
    EXPECT_EQ(manager->openAttachment(attachment), AttachmentManager::NoError);
    ASSERT_TRUE(processEventsUntil([&] { return !recorded(QStringLiteral("xdg-open")).isEmpty(); }, 10000));
    EXPECT_EQ(recorded(QStringLiteral("xdg-open")), QStringList{attachment->decryptedPath});
    EXPECT_EQ(manager->watchedViewerCount(), 0);
}

// The header of a 64-bit program for Linux: what the MIME database knows a program by.
QByteArray elfProgram()
{
    QByteArray elf(64, '\0');
    elf.replace(0, 7,
                QByteArray("\x7f"
                           "ELF\x02\x01\x01",
                           7));
    elf[16] = 2;    // an executable file
    elf[18] = 0x3e; // x86-64
    elf[20] = 1;    // the current version
    return elf;
}

// Whichever of the manager's ways a caller takes, a file that could run as a
// program never reaches the desktop, and the caller gets the reason to show.
// One refused by its name is not even decrypted.
TEST_F(AttachmentViewingTest, WhatCouldRunAsAProgramIsRefusedByEveryWayToOpenAFile)
{
    QList<QUrl> opened;
    manager->setDefaultHandler(std::make_unique<RecordingDefaultHandler>(&opened));
    const struct
    {
        const char* name;
        QString fileName;
        QByteArray content;
        bool runs;
        bool byName;
    } cases[] = {
        {"a document", QStringLiteral("scan.pdf"), "%PDF-1.4 potassium 4.1", false, false},
        {"a shell script", QStringLiteral("rounds.sh"), "#!/bin/sh\necho hi\n", true, true},
        {"a desktop entry", QStringLiteral("rounds.desktop"), "[Desktop Entry]\nExec=sh\n", true, true},
        {"a program", QStringLiteral("setup.exe"), QByteArray("MZ\x90\x00", 4), true, true},
        {"a Java archive", QStringLiteral("tool.jar"), "PK\x03\x04", true, true},
        {"a script named as text", QStringLiteral("notes.txt"), "#!/bin/sh\nrm -rf ~\n", true, false},
        {"a program named as a picture", QStringLiteral("photo.png"), elfProgram(), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AttachmentManager::refusalReason(c.fileName).isEmpty(), !c.byName);
        const AttachmentPtr attachment = received(c.fileName, c.content);
        ASSERT_TRUE(attachment);
        // The copy under a name that tells nothing: only its content does.
        const QString plain = writeSource(QStringLiteral("plain-%1").arg(attachment->id), c.content);

        opened.clear();
        const AttachmentManager::Error error = manager->openAttachment(attachment);
        EXPECT_EQ(error, c.runs ? AttachmentManager::RunnableFileRefused : AttachmentManager::NoError);
        if (c.runs) {
            EXPECT_TRUE(
                AttachmentManager::errorToString(error).contains(QStringLiteral("could run as a program")));
            EXPECT_EQ(AttachmentManager::errorFromString(AttachmentManager::errorToString(error)), error);
        }
        if (c.byName)
            EXPECT_TRUE(attachment->decryptedPath.isEmpty())
                << "nothing decrypted for a file refused by its name";

        QString refusal = QStringLiteral("stale");
        EXPECT_EQ(manager->openAttachmentInDefaultApp(plain, attachment, false, &refusal), !c.runs);
        EXPECT_EQ(refusal.isEmpty(), !c.runs) << refusal.toStdString();
        refusal = QStringLiteral("stale");
        EXPECT_EQ(manager->openFileInDefaultApp(plain, c.fileName, &refusal), !c.runs);
        EXPECT_EQ(refusal.isEmpty(), !c.runs) << refusal.toStdString();

        if (c.runs)
            EXPECT_TRUE(opened.isEmpty()) << opened.value(0).toString().toStdString();
        else
            EXPECT_EQ(opened, (QList<QUrl>{QUrl::fromLocalFile(attachment->decryptedPath),
                                           QUrl::fromLocalFile(plain), QUrl::fromLocalFile(plain)}));
    }
}

// When nothing on the desktop can open a file, the caller gets the reason in
// words for the user, not only the log.
TEST_F(AttachmentViewingTest, WhenNothingCanOpenAFileTheCallerGetsTheReason)
{
    const QString bin = home.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    // No opener anywhere on the path: the test's own folder alone.
    qputenv("PATH", QFile::encodeName(bin));
    const QString applications = home.filePath(QStringLiteral(".local/share/applications"));
    QDir().mkpath(applications);
    writeFile(applications + QStringLiteral("/gone-viewer.desktop"),
              "[Desktop Entry]\nType=Application\nName=Gone viewer\nExec=/nonexistent/gone-viewer %f\n");
    QDir().mkpath(home.filePath(QStringLiteral(".config")));
    writeFile(home.filePath(QStringLiteral(".config/mimeapps.list")),
              "[Default Applications]\napplication/pdf=gone-viewer.desktop\n");
    const struct
    {
        const char* name;
        QString fileName;
        QByteArray content;
        QString failure;
    } cases[] = {
        {"no application for the type, no opener", QStringLiteral("values.kivo-unknown-type"), "1,2,3\n",
         QStringLiteral("No application is set up for this type of file,\nand xdg-open is not installed.")},
        {"a viewer that cannot be started", QStringLiteral("scan.pdf"), "%PDF-1.4 potassium 4.1",
         QStringLiteral("Cannot start /nonexistent/gone-viewer.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = home.filePath(c.fileName);
        writeFile(path, c.content);
        QString refusal = QStringLiteral("stale");
        QString failure = QStringLiteral("stale");
        EXPECT_FALSE(manager->openFileInDefaultApp(path, c.fileName, &refusal, &failure));
        EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(AttachmentManager::cannotOpenText(failure),
                  QStringLiteral("The file cannot be opened.\n") + c.failure);

        // The same file received: opening it says so too, with the reason.
        const AttachmentPtr attachment = received(c.fileName, c.content);
        ASSERT_TRUE(attachment);
        QString reason;
        const AttachmentManager::Error error = manager->openAttachment(attachment, &reason);
        EXPECT_EQ(error, AttachmentManager::OpenFailedError);
        EXPECT_EQ(AttachmentManager::openFailureText(error, reason),
                  QStringLiteral("The file cannot be opened.\n") + c.failure);
    }
    EXPECT_EQ(AttachmentManager::cannotOpenText(QString()), QStringLiteral("The file cannot be opened."));
}

TEST_F(AttachmentViewingTest, DownloadAgainFetchesTheFileFromTheServiceAfresh)
{
    WebClient* aliceClient = webClientOf(alice);
    aliceEngine = attachmentEngineOf(alice, aliceClient);
    AttachmentManager* own = managerOf(*aliceEngine);
    const QByteArray plain = patternBytes(90000);
    const AttachmentPtr attachment = received(QStringLiteral("scan.pdf"), plain);
    ASSERT_TRUE(attachment);
    // What the sender uploaded, kept by the file server.
    attachment->url = QStringLiteral("kept-scan.bin");
    const QByteArray cipher = readFile(attachment->localPath);
    keyService->withState([&](ServiceState& state) { state.storeFile(attachment->url, cipher); });
    // The copy here went bad, and an earlier decrypted copy is there too.
    const QString decrypted = writeSource(QStringLiteral("earlier.pdf"), "earlier");
    attachment->decryptedPath = decrypted;
    {
        QFile file(attachment->localPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("damaged");
    }
    const QString damaged = attachment->localPath;

    own->downloadAgain(attachment);
    EXPECT_FALSE(QFile::exists(decrypted));
    EXPECT_NE(attachment->localPath, QString()) << "a place for the new copy";
    EXPECT_EQ(attachment->status, Attachment::Downloading);
    EXPECT_TRUE(attachment->decryptedPath.isEmpty());
    ASSERT_TRUE(processEventsUntil([&] { return attachment->status == Attachment::Downloaded; }, 30000));
    EXPECT_EQ(storedStatus(alice, attachment->id), Attachment::Downloaded);
    EXPECT_EQ(keyService->requestCount(QStringLiteral("get_file")), 1);
    EXPECT_TRUE(readFile(attachment->localPath) == cipher);
    if (attachment->localPath != damaged) {
        EXPECT_FALSE(QFile::exists(damaged));
    }
    EXPECT_TRUE(readFile(wait(own->attachmentFilePathPromise(attachment)).path) == plain);
}

} // namespace
} // namespace kivo::test
