#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

class QNetworkReply;
class QNetworkRequest;

// What one reply of a kind of request may cost the program. Counted on what
// the server delivers, never on what its Content-Length claims.
struct ReplyLimits
{
    // The kinds of request the program sends; each has its own bounds.
    enum Kind : int {
        Json,       // a service call: a JSON envelope both ways
        Upload,     // a multipart upload: a JSON answer, after a long send
        Attachment, // a received attachment, bounded by the size its envelope announced
        Archive,    // a file of the archive server, sent there by this program
        Avatar,     // a contact's picture
        Update,     // the installer package of a new version
    };

    // The program never sends a file larger than this, so it never needs to
    // receive one either (the attachment and archive downloads).
    static constexpr std::int64_t SendLimitBytes = 20 * 1024 * 1024;
    // What a file's download may carry beyond the size of the file it
    // announced: its encryption's header and padding.
    static constexpr std::int64_t FileOverheadBytes = 64 * 1024;

    // The bounds of a kind; `announcedBytes` > 0 is the size the message
    // announced for an attachment (never more than the send limit), or the
    // size an update offer announced for its package.
    static ReplyLimits forKind(Kind kind, std::int64_t announcedBytes = 0);
    // Display name of a kind ("attachment"), for logs and tests.
    static const char* kindName(Kind kind);

    Kind kind = Json;
    // Body bytes delivered past this cut the reply.
    std::int64_t maxBodyBytes = 0;
    // How many bytes Qt's network thread may hold for the reader before it
    // stops reading the socket: it waits for the writer instead of piling up
    // the reply in memory.
    std::int64_t readBufferBytes = 0;
    // Header lines (each Set-Cookie one of them) and their bytes together.
    int maxHeaders = 0;
    int maxHeaderBytes = 0;
    // The whole request, besides the limit on a request that goes quiet.
    int maxTotalMs = 0;
};

// The rules every request and reply of the program passes, set up at the one
// place requests are made (SwitchableNetworkAccessManager), before Qt acts on
// anything a server sends:
// - a request asks for no compressed reply (Accept-Encoding: identity), so Qt
//   never inflates one; a reply that is encoded all the same is refused on its
//   headers, before a byte of its body is read;
// - a request neither sends nor keeps cookies (the program reads none);
// - a reply whose headers pass the count or size of its limits is refused
//   before Qt takes them in (Qt's own handling of them on this thread costs
//   time quadratic in their number);
// - a reply's body is cut once more bytes are delivered than its limits
//   allow, and Qt's network thread holds at most the read buffer of it.
// A reply the rules cut ends as aborted (OperationCanceledError) and names
// the rule in refusal(). The reply's thread only.
class ReplyGuard : public QObject
{
    Q_OBJECT

public:
    // The headers every request gets.
    static void prepare(QNetworkRequest& request);
    // Watches the reply with the limits of a JSON call until setLimits says otherwise.
    static void attach(QNetworkReply* reply);
    // The limits of a reply already attached; before its headers come.
    static void setLimits(QNetworkReply* reply, const ReplyLimits& limits);
    // The limits the reply is held to (a JSON call's when it is not watched).
    static ReplyLimits limitsOf(QNetworkReply* reply);
    // Why the rules cut the reply; empty when they did not.
    static QString refusalOf(QNetworkReply* reply);
    // Cuts the reply for the reason given (a reader that counted past the limit).
    static void refuse(QNetworkReply* reply, const QString& why);

    // The reply's delivered bytes passed its limit? Counted by a reader that
    // consumes the reply as it comes (a download): `delivered` is every body
    // byte it was given so far.
    static bool exceedsBody(QNetworkReply* reply, std::int64_t delivered);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ReplyGuard(QNetworkReply* reply);
    static ReplyGuard* of(QNetworkReply* reply);
    void onMetaDataChanged();
    void onReadyRead();
    void onDownloadProgress(qint64 received, qint64 total);
    // Checks the header list Qt is about to take in; empty when it passes.
    QString checkHeaders(const void* headerList) const;

    QNetworkReply* m_reply;
    ReplyLimits m_limits;
    QString m_refusal;
};
