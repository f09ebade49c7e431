#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QSaveFile>
#include <QString>

#include <memory>

class QFile;
class QNetworkReply;

// The file side of one request of the web client. A download is streamed
// into a new file beside its destination (mode 0600) with a running MD5; it
// takes the destination's place only when the reply finished with all of it,
// every byte was written and the expected MD5, if any, matched. Otherwise a
// file already there stays as it was and nothing else is left behind. A JSON
// answer in place of the file is kept in memory for the reply's handler,
// never written. An upload's file is closed when its reply ends.
//
// The client's thread only. The reply is read here but never aborted: what
// read() asks for, the caller does.
class TransferStream
{
public:
    TransferStream();
    ~TransferStream();
    TransferStream(const TransferStream&) = delete;
    TransferStream& operator=(const TransferStream&) = delete;

    // Names the destination and opens the new file beside it; false, with
    // error(), when it cannot be made. Without a destination the request is
    // no download, and its body is left to the reply's handler.
    bool openDestination(const QString& name);
    bool isDownload() const { return m_download; }
    // Keeps the digest of the bytes written (md5()).
    void computeMd5();
    // The lower-case hexadecimal MD5 the download must have; starts the digest.
    void expectMd5(const QString& hex);
    // The upload's file, owned by the multipart body; closed by finish().
    void setUploadFile(QFile* file) { m_uploadFile = file; }

    // What the caller does after a read.
    enum class Read {
        Nothing, // no bytes for the file, or they went to the error kept in memory
        Written, // the bytes are in the file: the request moved and its progress grew
        Abandon, // the file cannot take them: abort the reply (it may end at once)
        Refuse,  // more came than the reply's limits allow: refuse it (ReplyGuard::refuse) with error()
    };
    // On the reply's headers: its length, and whether a JSON answer came in
    // place of the file.
    void readHeaders(QNetworkReply* reply);
    // On the reply's bytes.
    Read read(QNetworkReply* reply);
    // Whether a progress report of `bytes` is to be told: reports come from
    // the reads and from Qt's own, and never go back.
    bool advanceProgress(qint64 bytes);
    // When the reply ends (`timedOut`: the time-out watch gave it up): closes
    // the upload's file, writes what is left and moves the download into
    // place or discards it. The text the reply's handler reads: the body of a
    // request that is no download, the JSON error of a download.
    QString finish(QNetworkReply* reply, bool timedOut);

    // The download's outcome: in place, or why not (empty while it runs).
    bool isCommitted() const { return m_committed; }
    QString error() const { return m_error; }
    bool isErrorInsteadOfFile() const { return m_errorInsteadOfFile; }
    bool isWriting() const { return m_destFile.isOpen(); }
    QString fileName() const { return m_destFile.fileName(); }
    qint64 bytesWritten() const { return m_bytesWritten; }
    // The reply's Content-Length; 0 while none came.
    qint64 expectedSize() const { return m_expectedSize; }
    // The MD5 of the bytes written, as lower-case hexadecimal; empty without a digest.
    QString md5() const;

private:
    // Moves the download into place or discards it; true when in place.
    bool commit(bool replyComplete);
    // False, with error(), when the file did not take all of it.
    bool write(const QByteArray& bytes);
    void keepErrorBody(const QByteArray& bytes);

    QSaveFile m_destFile;
    QFile* m_uploadFile = nullptr;
    bool m_download = false;
    qint64 m_expectedSize = 0;
    qint64 m_bytesWritten = 0;
    qint64 m_reportedBytes = 0;
    std::unique_ptr<QCryptographicHash> m_md5;
    QString m_expectedMd5;
    bool m_errorInsteadOfFile = false;
    QByteArray m_errorBody;
    bool m_abandoned = false;
    bool m_committed = false;
    QString m_error;
};
