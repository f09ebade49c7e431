/*
 * Checks the attachment manager against a real database, real files in the temporary home and the
 * local test service. The tests follow an attachment through its life: encrypted into a private
 * folder and stored as a row, uploaded or downloaded according to its status, checked against a
 * checksum, decrypted and finally wiped. Most compare three things after a step: the object in
 * memory, its row and the files on disk. Tests without transfers use a manager with a null client;
 * the others sign in first and process events until the transfers have ended.
 */
#include "AttachmentFixture.h"

#include "core/AesCipher.h"
#include "models/AttachmentSource.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryFile>

namespace kivo::test {
namespace {

class AttachmentManagerTest : public AttachmentFixture
{
protected:
    // These two spell out for Alice the folders that managerOf builds from the party's id; both
    // must change together.
    QString attachmentFolder() const { return home.filePath(QStringLiteral("alice/attachments")); }
    QString decryptedFolder() const { return home.filePath(QStringLiteral("alice/decrypted")); }

    // A received attachment's row as the incoming path stores it.
    AttachmentPtr receivedRow(int status, const QString& url,
                              const QString& fileName = QStringLiteral("a.bin"))
    {
        // The status is set freely, so a test can begin in any state. Key, checksum and local path
        // are left unset: nothing has been fetched yet. The insert also gives the object the row
        // id that later lookups use.
        auto attachment = AttachmentPtr::create();
        attachment->uuid = uuid();
        attachment->url = url;
        attachment->fileName = fileName;
        attachment->mime = QStringLiteral("application/octet-stream");
        attachment->status = status;
        EXPECT_TRUE(DBHelperConversation::insertAttachment(attachment, alice.database));
        return attachment;
    }
};

// The key text: Base64 key and Base64 IV, joined by "|", as hex for openssl.
QStringList opensslKeyArguments(const QString& keyText)
{
    // Either part may carry line breaks from its Base64 encoding, hence the trimming. For
    // AES-256-CBC a 32 byte key becomes 64 hex digits and a 16 byte IV 32. A text without exactly
    // two parts gives an empty list, which the caller notices by its size.
    const QStringList parts = keyText.split(QLatin1Char('|'));
    if (parts.size() != 2)
        return {};
    return {QStringLiteral("-K"),
            QString::fromLatin1(QByteArray::fromBase64(parts[0].trimmed().toLatin1()).toHex()),
            QStringLiteral("-iv"),
            QString::fromLatin1(QByteArray::fromBase64(parts[1].trimmed().toLatin1()).toHex())};
}

TEST_F(AttachmentManagerTest, EncryptsEachFileUnderAFreshKeyIntoAPrivateFolderAsOpenSslReadsIt)
{
    AttachmentManager* manager = managerOf(alice, nullptr);
    // More than one piece of the cipher, the last one partial.
    const QByteArray plain = patternBytes(core::AesCipher::PieceSize + 4099);
    const QString source = writeSource(QStringLiteral("scan 1.pdf"), plain);
    const QString messageUuid = uuid();

    QString error;
    // The same file is attached twice to one message, so any difference between the two results
    // comes from the encryption and not from the input.
    const AttachmentPtr first = manager->createAttachment(source, messageUuid, &error);
    ASSERT_TRUE(first) << error.toStdString();
    const AttachmentPtr second = manager->createAttachment(source, messageUuid, &error);
    ASSERT_TRUE(second) << error.toStdString();

    EXPECT_EQ(first->uuid, messageUuid);
    EXPECT_EQ(first->status, Attachment::ToSend);
    EXPECT_EQ(first->encryptionMethod, 1);
    EXPECT_EQ(first->fileName, QStringLiteral("scan 1.pdf"));
    EXPECT_EQ(first->mime, QStringLiteral("application/pdf"));
    EXPECT_EQ(first->originalPath, QFileInfo(source).absoluteFilePath());
    EXPECT_TRUE(first->url.isEmpty());
    EXPECT_NE(first->encryptionKey, second->encryptionKey) << "every file gets a key of its own";
    EXPECT_NE(first->localPath, second->localPath);

    // Size and checksum describe the encrypted copy, since that is what travels to the server. The
    // MD5 of the plain file would not match here.
    const QByteArray cipher = readFile(first->localPath);
    EXPECT_EQ(QFileInfo(first->localPath).absolutePath(), QDir(attachmentFolder()).absolutePath());
    EXPECT_EQ(QFileInfo(first->localPath).fileName(), first->checksum) << "the stored name tells nothing";
    EXPECT_TRUE(first->thumbnail.isEmpty()) << "no picture, no thumbnail";
    EXPECT_EQ(first->fileSize, unsigned(cipher.size()));
    EXPECT_EQ(first->checksum, md5Hex(cipher));
    EXPECT_FALSE(cipher.contains(plain.left(32)));
    EXPECT_EQ(permissionBits(first->localPath), OwnerReadWrite);
    EXPECT_EQ(permissionBits(attachmentFolder()), OwnerOnlyFolder);
    EXPECT_EQ(filesIn(attachmentFolder()).size(), 2)
        << "nothing but the two encrypted copies, no temporary file";

    // Decrypting with the openssl tool rather than the program's own cipher shows that key text,
    // padding and mode follow the common format; a mistake made alike in both directions would
    // otherwise pass.
    const QStringList key = opensslKeyArguments(first->encryptionKey);
    ASSERT_EQ(key.size(), 4) << first->encryptionKey.toStdString();
    const CliResult decrypted =
        openssl(QStringList{QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"),
                            QStringLiteral("-in"), first->localPath} +
                key);
    ASSERT_TRUE(decrypted.succeeded()) << decrypted.err.toStdString();
    EXPECT_TRUE(decrypted.out == plain);

    // Stored, and the row's object is the one handed out.
    EXPECT_EQ(storedStatus(alice, first->id), Attachment::ToSend);
    // Shared pointers compare by address, so this asks for the very same object and not for an
    // equal copy.
    EXPECT_EQ(manager->getAttachment(first->id), first);
    core::connect::ChatMessageAttachmentList ofMessage;
    EXPECT_EQ(manager->getAttachmentsWithUuid(messageUuid, &ofMessage), 2);
}

TEST_F(AttachmentManagerTest, AFileThatCannotBeAttachedLeavesNeitherFileNorRow)
{
    AttachmentManager* manager = managerOf(alice, nullptr);
    const QString empty = writeSource(QStringLiteral("empty.txt"), QByteArray());
    const QString folder = home.filePath(QStringLiteral("a folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // This file is fine in itself, so in the last case only the empty folder setting can be the
    // reason for the refusal.
    const QString good = writeSource(QStringLiteral("good.txt"), patternBytes(100));
    const struct
    {
        const char* name;
        QString path;
        QString attachmentFolder;
        QString expectedError; // empty: any reason
    } cases[] = {
        {"empty file", empty, attachmentFolder(), QStringLiteral("Cannot send an empty file")},
        {"missing file", home.filePath(QStringLiteral("gone.txt")), attachmentFolder(), QString()},
        {"a folder", folder, attachmentFolder(), QString()},
        {"no attachment folder", good, QString(), QString()},
    };
    for (const auto& c : cases) {
        // Set anew for each case, because the last one takes the folder away. The checks below
        // look into Alice's usual folder in every case.
        manager->setAttachmentDirectory(c.attachmentFolder);
        QString error;
        EXPECT_FALSE(manager->createAttachment(c.path, uuid(), &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
        if (!c.expectedError.isEmpty()) {
            EXPECT_EQ(error, c.expectedError) << c.name;
        }
        EXPECT_TRUE(filesIn(attachmentFolder()).isEmpty()) << c.name;
        EXPECT_EQ(attachmentRows(alice), 0) << c.name;
    }
}

TEST_F(AttachmentManagerTest, UploadsAndDownloadsStartOnlyFromTheirStatuses)
{
    WebClient* client = webClientOf(alice);
    AttachmentManager* manager = managerOf(alice, client);
    keyService->withState([](ServiceState& state) { state.storeFile(QStringLiteral("f-1.bin"), "cipher"); });
    const QString source = writeSource(QStringLiteral("note.txt"), patternBytes(5000));

    // The loop relies on the status values following one another without a gap from Waiting to
    // SendFailedNoRetry. A status added outside this range would not be tested.
    for (int status = Attachment::Waiting; status <= Attachment::SendFailedNoRetry; ++status) {
        QString error;
        const AttachmentPtr outgoing = manager->createAttachment(source, uuid(), &error);
        ASSERT_TRUE(outgoing) << error.toStdString();
        outgoing->status = status;
        // Object and row must agree before the call, or the comparison after it could not tell who
        // changed what.
        ASSERT_TRUE(DBHelperConversation::updateAttachment(outgoing, alice.database));
        const bool uploads = status == Attachment::ToSend || status == Attachment::SendFailed;
        EXPECT_EQ(manager->sendAttachment(outgoing, bob.kivoId), uploads) << status;
        // The new status is checked before any events run, so a started transfer still shows as
        // Sending. A refused one keeps its status, both in memory and in the row.
        EXPECT_EQ(outgoing->status, uploads ? int(Attachment::Sending) : status) << status;
        EXPECT_EQ(storedStatus(alice, outgoing->id), outgoing->status) << status;
        EXPECT_EQ(outgoing->transferId > 0, uploads) << status;

        // A received row without its file: a sent or downloaded one is fetched again too.
        const AttachmentPtr incoming = receivedRow(status, QStringLiteral("f-1.bin"));
        // Sent and Downloaded count only because this row has no local file. The case of a copy
        // still in place follows after the loop.
        const bool downloads = status == Attachment::ToDownload || status == Attachment::DownloadFailed ||
                               status == Attachment::Sent || status == Attachment::Downloaded;
        EXPECT_EQ(manager->downloadAttachment(incoming), downloads) << status;
        EXPECT_EQ(incoming->status, downloads ? int(Attachment::Downloading) : status) << status;
        EXPECT_EQ(storedStatus(alice, incoming->id), incoming->status) << status;
        EXPECT_EQ(incoming->transferId > 0, downloads) << status;
    }
    ASSERT_TRUE(processEventsUntil([&] { return client->outstandingRequestCount() == 0; }, 30000));
    EXPECT_EQ(keyService->requests(QStringLiteral("put_file")).size(), 2);
    EXPECT_EQ(keyService->requests(QStringLiteral("get_file")).size(), 4);

    // A sent attachment whose encrypted copy is still there is not fetched;
    // once the copy went, it comes back to the same place.
    QString error;
    const AttachmentPtr own = manager->createAttachment(source, uuid(), &error);
    ASSERT_TRUE(own) << error.toStdString();
    // Turns the fresh attachment into one already sent, in memory only; the url is what a later
    // fetch asks for.
    own->status = Attachment::Sent;
    own->url = QStringLiteral("f-1.bin");
    const QString ownPath = own->localPath;
    EXPECT_FALSE(manager->downloadAttachment(own));
    EXPECT_EQ(own->status, Attachment::Sent);
    ASSERT_TRUE(QFile::remove(ownPath));
    EXPECT_TRUE(manager->downloadAttachment(own));
    EXPECT_EQ(own->localPath, ownPath);
    ASSERT_TRUE(processEventsUntil([&] { return client->outstandingRequestCount() == 0; }, 30000));
    // The bytes arrive as the server holds them. Downloading does not decrypt; that waits until
    // attachmentFilePath is called.
    EXPECT_TRUE(readFile(ownPath) == "cipher");

    // A received attachment without a url has nothing to fetch: it ends as
    // failed, stored, rather than waiting for ever.
    LogCapture::instance().clear();
    // The log was cleared just before, so the message found below must come from this download.
    const AttachmentPtr withoutUrl = receivedRow(Attachment::ToDownload, QString());
    EXPECT_FALSE(manager->downloadAttachment(withoutUrl));
    EXPECT_EQ(withoutUrl->status, Attachment::DownloadFailed);
    EXPECT_EQ(storedStatus(alice, withoutUrl->id), Attachment::DownloadFailed);
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("without url")));
}

TEST_F(AttachmentManagerTest, AnUploadThatCannotStartIsStoredAsFailedAndSendsNothing)
{
    WebClient* client = webClientOf(alice);
    AttachmentManager* manager = managerOf(alice, client);
    const AttachmentPtr attachment =
        manager->createAttachment(writeSource(QStringLiteral("x.txt"), patternBytes(64)), uuid(), nullptr);
    ASSERT_TRUE(attachment);
    // Without the encrypted copy the upload has nothing to read and must fail before any request
    // is made.
    ASSERT_TRUE(QFile::remove(attachment->localPath));

    EXPECT_FALSE(manager->sendAttachment(attachment, bob.kivoId));
    // SendFailed, not SendFailedNoRetry: the upload may be tried again, as the test of the
    // statuses shows.
    EXPECT_EQ(attachment->status, Attachment::SendFailed);
    EXPECT_EQ(storedStatus(alice, attachment->id), Attachment::SendFailed);
    EXPECT_TRUE(keyService->requests(QStringLiteral("put_file")).isEmpty());
}

TEST_F(AttachmentManagerTest, AtSignInTransfersLeftRunningBecomeRetryableAndMessagesFindTheirAttachments)
{
    AttachmentManager* manager = managerOf(alice, nullptr);
    QList<AttachmentPtr> rows;
    // Rows are added in the order of the status values, beginning with Waiting, so that
    // rows[status] below is the row which began with that status.
    for (int status = Attachment::Waiting; status <= Attachment::SendFailedNoRetry; ++status)
        rows << receivedRow(status, QStringLiteral("f.bin"));
    KivoUser me;
    me.kivoId = alice.kivoId;
    manager->setUser(me);
    // The session's manager is where messages find their attachments.
    ChatMessage message;
    // The message knows its attachment only through the shared uuid; no pointer or row id is set
    // on it.
    message.metadata.uuid = rows[Attachment::Sent]->uuid;
    message.hasAttachment = true;
    ASSERT_EQ(message.attachments().size(), 1u);
    EXPECT_EQ(message.attachments().front(), rows[Attachment::Sent]);

    for (int status = Attachment::Waiting; status <= Attachment::SendFailedNoRetry; ++status) {
        // No transfer survives a restart, so Sending and Downloading turn into their failed
        // states, from which a new attempt may start. Every other status stays. The list still
        // holds the objects, so memory must change along with the rows.
        const int expected = status == Attachment::Sending       ? int(Attachment::SendFailed)
                             : status == Attachment::Downloading ? int(Attachment::DownloadFailed)
                                                                 : status;
        EXPECT_EQ(rows[status]->status, expected) << status;
        EXPECT_EQ(storedStatus(alice, rows[status]->id), expected) << status;
    }

    // With the session's manager gone, no message reaches into its store.
    managers.clear();
    // The fixture's list held the only manager, so clearing it runs the destructor, which has to
    // withdraw the manager as the source.
    EXPECT_EQ(core::connect::AttachmentSource::instance(), nullptr);
}

TEST_F(AttachmentManagerTest, ADownloadedFileMustMatchTheSendersChecksum)
{
    AttachmentManager* manager = managerOf(alice, nullptr);
    const QByteArray bytes = patternBytes(3000);
    const QString digest = md5Hex(bytes);
    const struct
    {
        const char* name;
        QString checksum;
        QString md5;
        bool accepted;
    } cases[] = {
        {"same digest", digest, digest, true},
        {"same digest as the peer writes it", QStringLiteral(" ") + digest.toUpper(), digest, true},
        {"another digest", md5Hex("other"), digest, false},
        {"no digest came with the file", digest, QString(), false},
        {"the message carried none", QString(), digest, true},
    };
    // The file is written again for each case, since a rejected one is deleted. Only the message's
    // checksum may be missing: a message that carries one needs a digest to compare with, and an
    // empty md5 is then refused.
    for (const auto& c : cases) {
        const AttachmentPtr attachment = receivedRow(Attachment::Downloading, QStringLiteral("f.bin"));
        attachment->checksum = c.checksum;
        attachment->localPath = writeSource(QStringLiteral("downloaded.bin"), bytes);
        EXPECT_EQ(manager->acceptDownloadedFile(attachment, c.md5), c.accepted) << c.name;
        EXPECT_EQ(QFile::exists(attachment->localPath), c.accepted) << c.name << ": a wrong file is not kept";
    }
}

TEST_F(AttachmentManagerTest, DecryptsIntoThePrivateFolderAndWipeLeavesNoFile)
{
    AttachmentManager* manager = managerOf(alice, nullptr);
    // Pattern bytes under a picture's name: decryption must return the content unchanged, whatever
    // the name promises.
    const QByteArray plain = patternBytes(70000);
    const AttachmentPtr attachment =
        manager->createAttachment(writeSource(QStringLiteral("photo.png"), plain), uuid(), nullptr);
    ASSERT_TRUE(attachment);
    // A name from the network never leads out of the folder.
    attachment->fileName = QStringLiteral("../../escape.png");

    QString decrypted;
    bool justDecrypted = false;
    ASSERT_EQ(manager->attachmentFilePath(attachment, decrypted, justDecrypted), AttachmentManager::NoError);
    // The separator at the end matters: without it a sibling folder whose name merely starts like
    // the decrypted folder would pass as well.
    EXPECT_TRUE(
        QFileInfo(decrypted).absoluteFilePath().startsWith(QDir(decryptedFolder()).absolutePath() + '/'));
    EXPECT_TRUE(readFile(decrypted) == plain);
    EXPECT_EQ(permissionBits(decrypted), OwnerReadWrite);
    EXPECT_EQ(permissionBits(QFileInfo(decrypted).absolutePath()), OwnerOnlyFolder);
    EXPECT_EQ(attachment->decryptedSize, unsigned(plain.size()));
    // The path is stored as well as returned, so the row names the readable copy that exists on
    // disk.
    EXPECT_EQ(value(alice, QStringLiteral("SELECT decrypted_path FROM message_attachment WHERE id = ?"),
                    {attachment->id})
                  .toString(),
              decrypted);

    // A key text from the network that is no key decrypts nothing and leaves nothing.
    const AttachmentPtr other = manager->createAttachment(
        writeSource(QStringLiteral("other.txt"), patternBytes(999, 3)), uuid(), nullptr);
    ASSERT_TRUE(other);
    // The text has two parts around the bar like a real one, so splitting it succeeds and the
    // refusal has to come from what the parts hold.
    other->encryptionKey = QStringLiteral("bm90IGEga2V5\n|c2hvcnQ=\n");
    QString none;
    EXPECT_EQ(manager->attachmentFilePath(other, none, justDecrypted), AttachmentManager::DecryptionError);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(filesIn(decryptedFolder()).size(), 1) << "only the first copy";

    // A static call without a manager, yet it must empty both folders, the encrypted copies as
    // well as the readable one made above.
    EXPECT_TRUE(AttachmentManager::wipeData());
    EXPECT_TRUE(filesIn(attachmentFolder()).isEmpty());
    EXPECT_TRUE(filesIn(decryptedFolder()).isEmpty());
}

// A picture of the given size, written as PNG.
QByteArray pngBytes(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer writes straight into bytes and must be open before the image is saved to it.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST_F(AttachmentManagerTest, APictureCarriesAThumbnailOfAtMost128PixelsAsJpeg)
{
    // The longer side becomes 128 and the other keeps the proportion: 1000x500 gives 128x64,
    // 300x600 gives 64x128. A small picture is enlarged, 40x20 by 3.2 to 128x64. The broken one
    // keeps its PNG signature but loses most of its data, so recognising the format is not enough.
    const struct
    {
        const char* name;
        QString fileName;
        QByteArray bytes;
        QSize thumbnail; // invalid: none
    } cases[] = {
        {"wide picture", QStringLiteral("wide.png"), pngBytes(QSize(1000, 500)), QSize(128, 64)},
        {"tall picture under another suffix", QStringLiteral("tall.dat"), pngBytes(QSize(300, 600)),
         QSize(64, 128)},
        {"small picture", QStringLiteral("small.png"), pngBytes(QSize(40, 20)), QSize(128, 64)},
        {"text file", QStringLiteral("notes.txt"), QByteArray("plain words\n"), QSize()},
        {"broken picture", QStringLiteral("broken.png"), pngBytes(QSize(100, 100)).left(60), QSize()},
    };
    AttachmentManager* manager = managerOf(alice, nullptr);
    for (const auto& c : cases) {
        const QString path = writeSource(c.fileName, c.bytes);
        const QString thumbnail = AttachmentManager::maybeCreateThumbnail(QFileInfo(path));
        if (!c.thumbnail.isValid()) {
            EXPECT_TRUE(thumbnail.isEmpty()) << c.name;
            continue;
        }
        // The thumbnail is Base64 text. It is decoded and read back as a picture, so both the
        // format and the real size are checked, not just that some text came out.
        const QByteArray jpeg = QByteArray::fromBase64(thumbnail.toLatin1());
        EXPECT_TRUE(jpeg.startsWith("\xFF\xD8\xFF")) << c.name << ": a JPEG";
        EXPECT_EQ(QImage::fromData(jpeg, "JPG").size(), c.thumbnail) << c.name;
        // The attachment made of it carries the same one.
        const AttachmentPtr attachment = manager->createAttachment(path, uuid(), nullptr);
        ASSERT_TRUE(attachment) << c.name;
        EXPECT_EQ(attachment->thumbnail, thumbnail) << c.name;
    }
    // With a size given, the result has picture dimensions instead of text. The longer side
    // follows that size: 1000x500 at 74 gives 74x37.
    EXPECT_EQ(AttachmentManager::maybeCreateThumbnail(
                  writeSource(QStringLiteral("p.png"), pngBytes(QSize(1000, 500))), 74)
                  .size(),
              QSize(74, 37));
}

TEST_F(AttachmentManagerTest, TheMimeTypeComesFromTheNameAlone)
{
    const struct
    {
        QString path;
        QString mime;
    } cases[] = {
        {QStringLiteral("/x/Report.PDF"), QStringLiteral("application/pdf")},
        {QStringLiteral("scan.jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("/x/no suffix"), QStringLiteral("application/octet-stream")},
        {QStringLiteral("/x/file.unknownsuffix"), QStringLiteral("application/octet-stream")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AttachmentManager::mimeTypeForPath(c.path), c.mime) << c.path.toStdString();
    // The content does not change it: a picture named .txt is text.
    const QString renamed = writeSource(QStringLiteral("picture.txt"), pngBytes(QSize(10, 10)));
    const AttachmentPtr attachment = managerOf(alice, nullptr)->createAttachment(renamed, uuid(), nullptr);
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->mime, QStringLiteral("text/plain"));
}

TEST_F(AttachmentManagerTest, APastedPictureIsGoneOnceItBecameAnAttachmentTheOthersWithTheManager)
{
    // Made here rather than by managerOf, because the test destroys the manager itself to see what
    // happens to the remaining picture.
    auto manager = std::make_unique<AttachmentManager>(nullptr);
    manager->setDatabase(alice.database);
    manager->setAttachmentDirectory(attachmentFolder());
    const auto pasted = [&] {
        // The manager takes the file object over, so the test never deletes it. The flush matters
        // because createAttachment reads the file through its path and would miss bytes still
        // buffered in this object.
        auto* file = new QTemporaryFile(home.filePath(QStringLiteral("clipboard-XXXXXX.jpg")));
        EXPECT_TRUE(file->open());
        file->write(pngBytes(QSize(30, 30)));
        file->flush();
        manager->addTemporaryAttachment(file);
        return file->fileName();
    };
    const QString sent = pasted();
    const QString kept = pasted();
    ASSERT_EQ(manager->temporaryAttachmentCount(), 2);

    // Named as the composer hands it on, with a doubled separator.
    QString asGiven = sent;
    // This puts a "/." step after the home folder: the text differs but the file is the same. A
    // manager that compared the paths as plain text would not recognise its temporary file and
    // would leave it behind.
    asGiven.replace(home.path(), home.path() + QStringLiteral("/."));
    const AttachmentPtr attachment = manager->createAttachment(asGiven, uuid(), nullptr);
    ASSERT_TRUE(attachment);
    EXPECT_FALSE(QFile::exists(sent));
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_EQ(manager->temporaryAttachmentCount(), 1);

    manager.reset();
    EXPECT_FALSE(QFile::exists(kept)) << "a pasted picture never sent goes with the session";
}

TEST_F(AttachmentManagerTest, AnEncryptedCopyThatCannotMoveIntoTheFolderLeavesNoRowAndSaysWhy)
{
    AttachmentManager* manager = managerOf(alice, nullptr);
    // Something already takes the copy's name when it is to move there.
    manager->setBeforeMoveHook(
        [](const QString&, const QString& to) { QDir().mkpath(to + QStringLiteral("/x")); });
    // The hook makes a folder with something in it at the target path just before the move, and a
    // file cannot replace that. Encryption has already succeeded by then, so the cleanup after a
    // late failure is tested.
    QString error;
    EXPECT_FALSE(
        manager->createAttachment(writeSource(QStringLiteral("a.txt"), patternBytes(500)), uuid(), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot move the encrypted attachment")))
        << error.toStdString();
    EXPECT_EQ(attachmentRows(alice), 0);
    // filesIn lists files only, so the folders made by the hook do not count here.
    EXPECT_TRUE(filesIn(attachmentFolder()).isEmpty()) << "the temporary copy is gone too";
}

TEST_F(AttachmentManagerTest, OneLiveObjectPerRowWhileHeldOrTransferring)
{
    WebClient* client = webClientOf(alice);
    AttachmentManager* manager = managerOf(alice, client);
    AttachmentPtr row = receivedRow(Attachment::ToDownload, QStringLiteral("f-1.bin"));
    const unsigned int id = row->id;

    AttachmentPtr first = manager->getAttachment(id);
    ASSERT_TRUE(first);
    // Progress has no place in the row, which makes it a good mark: whoever sees 42 has this
    // object, and a newly read one starts at 0.
    first->progress = 42; // in memory only
    EXPECT_EQ(manager->getAttachment(id), first);

    // A copy read on its own is swapped for the live object; one of a row
    // nobody holds becomes the row's object.
    AttachmentPtr other = receivedRow(Attachment::ToDownload, QStringLiteral("f-2.bin"));
    const unsigned int otherId = other->id;
    core::connect::ChatMessageAttachmentList read;
    // These copies have the ids of existing rows but addresses of their own, as if they had just
    // been read by a query.
    read.push_back(AttachmentPtr::create(*first));
    read.push_back(AttachmentPtr::create(*other));
    // A second holder keeps the copy alive, while the reset below drops the original. Only then is
    // nobody holding the other row, and its copy may take the place.
    const AttachmentPtr freshOther = read[1];
    other.reset();
    manager->returnFromCache(&read);
    // The list is changed in place: the first entry now points to the live object, the second is
    // left as it was.
    EXPECT_EQ(read[0], first);
    EXPECT_EQ(read[1], freshOther);
    EXPECT_EQ(manager->getAttachment(otherId), freshOther);

    // Released by every holder: read again from the row.
    read.clear();
    row.reset();
    first.reset();
    AttachmentPtr again = manager->getAttachment(id);
    ASSERT_TRUE(again);
    // Every strong pointer to the old object is gone, so the progress of 42 went with it. Had the
    // manager kept the object, it would still show here.
    EXPECT_EQ(again->progress, 0);

    // A running download holds its object even when no view does.
    keyService->withState([](ServiceState& state) { state.storeFile(QStringLiteral("f-1.bin"), "cipher"); });
    // The held reply keeps the download running for as long as the test needs, instead of leaving
    // the checks to race against it.
    keyService->addFault(QStringLiteral("get_file"), Fault::hold());
    ASSERT_TRUE(manager->downloadAttachment(again));
    again->progress = 7;
    // A weak pointer watches the object without keeping it alive, so from the reset on only the
    // manager can be holding it.
    const QWeakPointer<Attachment> watched = again.toWeakRef();
    again.reset();
    EXPECT_TRUE(manager->isTransferring(id));
    // The request must have reached the server before it is released further down, or there would
    // be nothing held to let go.
    ASSERT_TRUE(
        processEventsUntil([&] { return keyService->requestCount(QStringLiteral("get_file")) == 1; }));
    EXPECT_EQ(manager->getAttachment(id)->progress, 7);
    keyService->releaseHeld(QStringLiteral("get_file"));
    ASSERT_TRUE(processEventsUntil([&] { return manager->transferCount() == 0; }, 30000));
    // Were the manager to keep its pointer after the transfer, each attachment ever moved would
    // stay in memory.
    EXPECT_TRUE(watched.isNull()) << "let go once the transfer ended";
}

TEST_F(AttachmentManagerTest, AReceivedFileIsNamedByTheManagerNeverByTheSendersUrl)
{
    WebClient* client = webClientOf(alice);
    AttachmentManager* manager = managerOf(alice, client);
    const QByteArray cipher = patternBytes(4000);
    const struct
    {
        const char* name;
        QString url;
        QString uuid;
    } cases[] = {
        {"url leading out", QStringLiteral("../../x"), uuid()},
        {"absolute url", QStringLiteral("/etc/passwd-x"), uuid()},
        {"uuid leading out too", QStringLiteral("../y"), QStringLiteral("../../../z")},
    };
    for (const auto& c : cases) {
        // The file is stored under exactly the url the row carries, so the download succeeds and
        // the check is about where the bytes land, not about a refusal.
        keyService->withState([&](ServiceState& state) { state.storeFile(c.url, cipher); });
        const AttachmentPtr attachment = receivedRow(Attachment::ToDownload, c.url);
        // In the last case the uuid tries to lead out as well, so a name built from it unchanged
        // would be caught too.
        attachment->uuid = c.uuid;
        ASSERT_TRUE(manager->downloadAttachment(attachment)) << c.name;
        ASSERT_TRUE(processEventsUntil([&] { return !manager->isTransferring(attachment->id); }, 30000))
            << c.name;
        // The parent must be the attachment folder itself; a subfolder would fail as well.
        EXPECT_EQ(QFileInfo(attachment->localPath).absolutePath(), QDir(attachmentFolder()).absolutePath())
            << c.name;
        EXPECT_TRUE(readFile(attachment->localPath) == cipher) << c.name;
    }
    // Seen from alice/attachments, "../../x" is the file x in the home folder, and one step less
    // would be alice/x. Neither may have appeared, even beside a correct copy.
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("x"))));
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("alice/x"))));
}

} // namespace
} // namespace kivo::test
