/*
 * Checks how an attachment answers questions about itself: which path to open, whether it can be
 * decrypted or downloaded, whether it is empty, and what its status reads as. The path answers
 * depend on the disk, so the fixture puts small real files into a temporary directory and the
 * tests delete them or point at paths that were not created. The other tests fill fields, or build
 * the object from a map, and compare the results.
 */
#include "models/ChatMessageAttachment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using core::connect::ChatMessageAttachment;

namespace {

class ChatMessageAttachmentTest : public ::testing::Test
{
protected:
    // The QFile closes when it goes out of scope, so the byte is on disk before the caller uses
    // the path. A failed open is reported but does not stop the test.
    QString existing(const char* name)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        return path;
    }
    // Creates nothing, so the result is a non-empty path with no file behind it.
    QString missing(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // Deleted with its files together with the fixture, which gtest builds anew for each test.
    QTemporaryDir dir;
};

TEST_F(ChatMessageAttachmentTest, FileForViewPrefersTheOriginalWhileItExists)
{
    ChatMessageAttachment a;
    a.originalPath = existing("original.pdf");
    a.decryptedPath = existing("decrypted.pdf");
    EXPECT_EQ(a.filePathForView(), a.originalPath);

    // Only the file goes; originalPath stays set. The same object must therefore look at the disk
    // on each call and not just at whether the field is filled.
    QFile::remove(a.originalPath);
    EXPECT_EQ(a.filePathForView(), a.decryptedPath);
    EXPECT_TRUE(a.isCanView());

    QFile::remove(a.decryptedPath);
    EXPECT_EQ(a.filePathForView(), QString());
    EXPECT_FALSE(a.isCanView());

    ChatMessageAttachment none;
    EXPECT_FALSE(none.isCanView());
}

TEST_F(ChatMessageAttachmentTest, DecryptOnlyWithKeyAndCompleteEncryptedCopy)
{
    const QString encrypted = existing("encrypted.bin");
    // Each refused row differs from the first row in one field, so a failure points at the
    // condition that broke: the status, the key or the file.
    const struct
    {
        int status;
        bool withKey;
        bool fileThere;
        bool expected;
    } cases[] = {
        {ChatMessageAttachment::Downloaded, true, true, true},
        {ChatMessageAttachment::Sent, true, true, true},
        {ChatMessageAttachment::ToDownload, true, true, true},
        {ChatMessageAttachment::Downloading, true, true, false},
        {ChatMessageAttachment::DownloadFailed, true, true, false},
        {ChatMessageAttachment::Downloaded, false, true, false},
        {ChatMessageAttachment::Downloaded, true, false, false},
    };
    for (const auto& c : cases) {
        ChatMessageAttachment a;
        a.status = c.status;
        a.encryptionKey = c.withKey ? QStringLiteral("key") : QString();
        a.localPath = c.fileThere ? encrypted : missing("gone.bin");
        EXPECT_EQ(a.isCanDecrypt(), c.expected) << c.status << c.withKey << c.fileThere;
    }
    // The table always sets some path; here it stays unset while the key is present.
    ChatMessageAttachment noPath;
    noPath.encryptionKey = QStringLiteral("key");
    EXPECT_FALSE(noPath.isCanDecrypt());
}

TEST_F(ChatMessageAttachmentTest, FromTheEnvelopesAttachmentObject)
{
    const ChatMessageAttachment a = ChatMessageAttachment::fromMap({
        {QStringLiteral("mime"), QStringLiteral("image/png")},
        {QStringLiteral("fileName"), QStringLiteral("scan.png")},
        {QStringLiteral("url"), QStringLiteral("files/abc")},
        {QStringLiteral("thumbnail"), QStringLiteral("iVBOR")},
        {QStringLiteral("key"), QStringLiteral("k3y")},
        {QStringLiteral("encryptionMethod"), QStringLiteral("1")},
        {QStringLiteral("size"), QStringLiteral("1024")},
        {QStringLiteral("checksum"), QStringLiteral("c0ffee")},
    });
    EXPECT_EQ(a.mime, QStringLiteral("image/png"));
    EXPECT_EQ(a.fileName, QStringLiteral("scan.png"));
    EXPECT_EQ(a.url, QStringLiteral("files/abc"));
    EXPECT_EQ(a.thumbnail, QStringLiteral("iVBOR"));
    EXPECT_EQ(a.encryptionKey, QStringLiteral("k3y"));
    EXPECT_EQ(a.encryptionMethod, 1);
    EXPECT_EQ(a.fileSize, 1024u);
    EXPECT_EQ(a.checksum, QStringLiteral("c0ffee"));
    // The map has no entry for these three, so they keep their starting values.
    EXPECT_EQ(a.id, 0u);
    EXPECT_EQ(a.status, ChatMessageAttachment::Waiting);
    EXPECT_TRUE(a.uuid.isEmpty());

    // The size may come as a number or as text. A missing size and text that is not a number, such
    // as "big", both give 0.
    EXPECT_EQ(ChatMessageAttachment::fromMap({{QStringLiteral("size"), 2048}}).fileSize, 2048u);
    EXPECT_EQ(ChatMessageAttachment::fromMap({}).fileSize, 0u);
    EXPECT_EQ(ChatMessageAttachment::fromMap({{QStringLiteral("size"), QStringLiteral("big")}}).fileSize, 0u);
}

TEST_F(ChatMessageAttachmentTest, StatusTexts)
{
    // Bare numbers tie each text to its value, so renumbering the enum would show up here. 12 and
    // -1 lie outside 0 to 9 and fall back to the text of 0.
    const struct
    {
        int status;
        const char* text;
    } cases[] = {
        {0, "Waiting"},
        {1, "Click to send"},
        {2, "Sending..."},
        {3, "Sending error. Click to retry"},
        {4, "Sent"},
        {5, "Click to download"},
        {6, "Downloading..."},
        {7, "Downloading error. Click to retry"},
        {8, "Click to open or save"},
        {9, "Sending error. Cannot retry"},
        {12, "Waiting"},
        {-1, "Waiting"},
    };
    for (const auto& c : cases) {
        ChatMessageAttachment a;
        a.status = c.status;
        EXPECT_EQ(a.statusToString(), QString::fromUtf8(c.text)) << c.status;
    }
}

TEST_F(ChatMessageAttachmentTest, EmptyWithoutTypeOrContent)
{
    // One object goes through all the steps, so their order matters: it needs a MIME type and,
    // besides that, a url or a thumbnail.
    ChatMessageAttachment a;
    EXPECT_TRUE(a.isEmpty());
    a.url = QStringLiteral("files/abc");
    EXPECT_TRUE(a.isEmpty()) << "no MIME type";
    a.mime = QStringLiteral("image/png");
    EXPECT_FALSE(a.isEmpty());
    a.url.clear();
    EXPECT_TRUE(a.isEmpty()) << "neither on the server nor a thumbnail";
    a.thumbnail = QStringLiteral("iVBOR");
    EXPECT_FALSE(a.isEmpty());
    // The thumbnail alone makes it non-empty but gives nothing to fetch; the url decides that.
    EXPECT_FALSE(a.isCanDownload());
    a.url = QStringLiteral("files/abc");
    EXPECT_TRUE(a.isCanDownload());
}

} // namespace
