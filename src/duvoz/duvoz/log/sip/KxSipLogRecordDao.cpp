/*
 * Turns the text of a SIP message into a sip_log row and keeps that row up to date. A request is
 * parsed into a nearly complete record and inserted; its response is parsed into the same struct,
 * but serves only to update the request's row, found by session, Call-ID and CSeq. The request
 * must therefore be stored first, or the response changes nothing. An encrypted request without
 * plain text is stored as Waiting, and the arrival of a key later moves it to Decrypted or Failed.
 * Exceptions while a statement runs are logged here and count as no row changed.
 */
#include "duvoz/duvoz/log/sip/KxSipLogRecordDao.h"

#include "duvoz/duvoz/dao/KxTableCatalogue.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/log/KxLogRecordColumns.h"
#include "duvoz/duvoz/log/sip/KxSipLogWriter.h"
#include "duvoz/duvoz/log/sip/KxSipMessageText.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <charconv>
#include <utility>

KX_DAO_TABLE_FROM_CATALOGUE(kx::SipLogRecord, SipLog);

// A field added to the record needs a line here and another in fillFromQuery, or it is lost on the
// way in or out. Each name bound must be a placeholder of the statement, since SQLite refuses to
// bind an unknown one.
template<>
void KxBaseDao<kx::SipLogRecord>::bind(SQLite::Statement& query, const kx::SipLogRecord& record,
                                       bool skipPrimaryKey)
{
    kx::logcolumns::bindCommon(query, record, skipPrimaryKey);
    query.bind(":direction", record.direction);
    query.bind(":method", record.method);
    query.bind(":from_", record.from_);
    query.bind(":to_", record.to_);
    query.bind(":status_code", record.status_code);
    query.bind(":duration", record.duration);
    query.bind(":call_id", record.call_id);
    query.bind(":cseq", record.cseq);
    query.bind(":request", record.request);
    query.bind(":response", record.response);
    query.bind(":plaintext_request_body", record.plaintext_request_body);
    query.bind(":decryption_status", record.decryption_status);
}

template<>
void KxBaseDao<kx::SipLogRecord>::fillFromQuery(kx::SipLogRecord* record, SQLite::Statement& query)
{
    using kx::dao::intColumn;
    using kx::dao::textColumn;
    kx::logcolumns::fillCommon(record, query);
    record->direction = intColumn(query, "direction");
    record->method = textColumn(query, "method");
    record->from_ = textColumn(query, "from_");
    record->to_ = textColumn(query, "to_");
    record->status_code = intColumn(query, "status_code");
    record->duration = intColumn(query, "duration");
    record->call_id = textColumn(query, "call_id");
    record->cseq = textColumn(query, "cseq");
    record->request = textColumn(query, "request");
    record->response = textColumn(query, "response");
    record->plaintext_request_body = textColumn(query, "plaintext_request_body");
    record->decryption_status = intColumn(query, "decryption_status");
}

namespace kx {

namespace {

// "1  MESSAGE" and "1 MESSAGE" are the same CSeq (RFC 3261 allows any linear
// white space between number and method); stored in one form so a response
// finds its request whatever spacing either side used.
std::string normalizedCSeq(const std::string& value)
{
    // A blank is only remembered, and written as one space when another character follows, so
    // leading and trailing blanks vanish: " 1 \t MESSAGE " becomes "1 MESSAGE".
    std::string result;
    bool blank = false;
    for (const char c : value) {
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank && !result.empty())
            result += ' ';
        blank = false;
        result += c;
    }
    return result;
}

// The status code of a response start line ("SIP/2.0 200 OK"); 0 when there is none.
int32_t statusCode(std::string_view startLine)
{
    // For "SIP/2.0 200 OK" the rest after the first space is "200 OK", cut at the next space to
    // "200".
    const std::size_t space = startLine.find(' ');
    if (space == std::string_view::npos)
        return 0;
    std::string_view code = startLine.substr(space + 1);
    code = code.substr(0, code.find(' '));
    int32_t value = 0;
    const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value);
    // The number must fill the whole word: "20x" stops the conversion early and gives 0, as do an
    // empty word and a negative number.
    return error == std::errc() && end == code.data() + code.size() && value >= 0 ? value : 0;
}

// For statements run rarely: prepared, bound, run and thrown away in one call. Returns the number
// of changed rows, 0 after a logged failure; runKept is the counterpart for repeated rows.
template<typename Bind>
int execute(const std::string& sql, SQLite::Database& database, Bind&& bind)
{
    try {
        KxStatement query(database, sql);
        bind(query);
        return query.exec();
    } catch (const std::exception& e) {
        kx::dao::logQueryException(sql, e);
        return 0;
    }
}

// The duration comes from the timestamp in the row itself, because a parsed response does not know
// when its request passed: a row stamped 1000 and a response at 1003 give 3. Every row with the
// same three values is updated, and a later response overwrites an earlier one, so a final 200
// replaces a provisional 100.
const char* const updateResponseSql =
    "UPDATE sip_log SET duration = (:now_time - timestamp), status_code = :status_code, "
    "response = :response  WHERE session = :session AND call_id = :call_id AND cseq = :cseq";

// Runs a kept statement (made on first use) and leaves it ready for the next
// run; the number of changed rows, 0 after a logged failure.
template <typename Bind>
int runKept(std::unique_ptr<KxStatement>* statement, const std::string& sql, SQLite::Database& database,
            Bind&& bind)
{
    try {
        if (!*statement)
            *statement = std::make_unique<KxStatement>(database, sql);
        KxStatement& query = **statement;
        // Bindings survive a reset, so without this a parameter left unbound would silently carry
        // the previous row's value.
        query.clearBindings();
        bind(query);
        const int changed = query.exec();
        query.reset();
        return changed;
    } catch (const std::exception& e) {
        kx::dao::logQueryException(sql, e);
        // A null pointer means the statement could not be made, and the next call tries again.
        // Otherwise it is reset without throwing, so that one bad row does not spoil the rows
        // after it.
        if (*statement)
            (*statement)->tryReset();
        return 0;
    }
}

} // namespace

// Returns false only for null or empty text; a header that is missing just leaves its field empty.
// plainText matters only for an encrypted request. The record is not cleared first, so pass a
// fresh one unless its earlier values are meant to stay.
bool SipLogRecordDao::parse(SipLogRecord* record, const char* text, unsigned length,
                            SipLogRecord::Direction direction, bool isRequest, const char* plainText)
{
    if (!text || length == 0)
        return false;
    // The length bounds the copy, so text need not end in a zero.
    const std::string message(text, length);
    const SipMessageText sip(message);

    record->session = kxlog::Logger::instance().sessionId();
    // A SIP response repeats the CSeq and Call-ID of its request; together with the session they
    // are the key by which updateResponseSql finds the row.
    record->cseq = normalizedCSeq(sip.header("CSeq"));
    record->call_id = sip.header("Call-ID", "i");
    // Only the media type decides, without regard to case or parameters. A message with no
    // Content-Type counts as not encrypted, so a request without a body is stored as Plain.
    const bool encrypted = SipMessageText::mediaType(sip.header("Content-Type", "c")) == "application/octet-stream";

    if (isRequest) {
        record->sequence_id = kxlog::Logger::instance().nextSequenceId();
        record->timestamp = static_cast<int32_t>(LogDatabase::now());
        record->direction = direction;
        const std::string_view startLine = sip.startLine();
        record->method = std::string(startLine.substr(0, startLine.find(' ')));
        record->from_ = SipMessageText::addressUser(sip.header("From", "f"));
        record->to_ = SipMessageText::addressUser(sip.header("To", "t"));
        record->request = message;
        if (!encrypted) {
            record->decryption_status = SipLogRecord::Plain;
        } else if (plainText && *plainText) {
            record->decryption_status = SipLogRecord::Decrypted;
            record->plaintext_request_body = plainText;
        } else {
            // An empty plain text counts as none. Waiting is the status that
            // decryptMessagesWithNewKey selects by.
            record->decryption_status = SipLogRecord::Waiting;
        }
    } else {
        // An unreadable status leaves the field as it was.
        if (const int32_t code = statusCode(sip.startLine()))
            record->status_code = code;
        // This is the time since the request only if the caller's record already holds the
        // request's timestamp. The stored duration is worked out in updateResponseSql instead.
        record->duration = static_cast<int32_t>(LogDatabase::now() - record->timestamp);
        record->response = message;
    }
    return true;
}

// Prepares nothing yet: runKept makes each statement on its first use.
SipLogRecordDao::Statements::Statements(SQLite::Database& database) : m_database(database) {}

SipLogRecordDao::Statements::~Statements() = default;

// True when at least one row was written, so a response whose request has no row gives false. now
// serves responses only; a request brings its own timestamp.
bool SipLogRecordDao::Statements::save(const SipLogRecord& record, bool isRequest, std::int64_t now)
{
    if (isRequest) {
        return runKept(&m_insert, KxBaseDao<SipLogRecord>::insertQuery(), m_database,
                       [&](SQLite::Statement& query) {
                           KxBaseDao<SipLogRecord>::bind(query, record,
                                                         KxBaseDao<SipLogRecord>::autogeneratedPrimaryKey);
                       }) > 0;
    }
    // Without a Call-ID the response would match every row that lacks one.
    if (record.call_id.empty())
        return false;
    // now is when the response passed, not when it is written, so time spent in the writer's queue
    // does not lengthen the duration.
    return runKept(&m_updateResponse, updateResponseSql, m_database, [&](SQLite::Statement& query) {
               query.bind(":now_time", now);
               query.bind(":status_code", record.status_code);
               query.bind(":response", record.response);
               query.bind(":session", record.session);
               query.bind(":call_id", record.call_id);
               query.bind(":cseq", record.cseq);
           }) > 0;
}

// Prepares its statement for this one row; a caller with many rows keeps a Statements object, as
// the writer does.
bool SipLogRecordDao::save(const SipLogRecord& record, bool isRequest, SQLite::Database& database)
{
    return Statements(database).save(record, isRequest, static_cast<std::int64_t>(LogDatabase::now()));
}

// Writes at once, past SipLogWriter's queue, so a response finds its request only if that row is
// already in the table.
void SipLogRecordDao::parseAndSave(const char* text, unsigned length, SipLogRecord::Direction direction,
                                   bool isRequest, const char* plainText, SQLite::Database& database)
{
    SipLogRecord record;
    if (parse(&record, text, length, direction, isRequest, plainText))
        save(record, isRequest, database);
}

bool SipLogRecordDao::updateResponse(const SipLogRecord& record, SQLite::Database& database)
{
    return save(record, false, database);
}

// Reaches only rows of the running session. The cseq may be spaced in any way, as it is normalised
// like the stored one.
bool SipLogRecordDao::updateDebugExtra(const std::string& callId, const std::string& cseq, const std::string& text,
                                       SQLite::Database& database)
{
    return execute("UPDATE sip_log SET debug_extra = :debug_extra  WHERE session = :session AND call_id = :call_id "
                   "AND cseq = :cseq",
                   database,
                   [&](SQLite::Statement& query) {
                       query.bind(":debug_extra", text);
                       query.bind(":session", kxlog::Logger::instance().sessionId());
                       query.bind(":call_id", callId);
                       query.bind(":cseq", normalizedCSeq(cseq));
                   }) > 0;
}

// Each Waiting row addressed to kivoId gets one attempt with the key. kivoId must equal the user
// part that addressUser stored in to_, without scheme or host.
void SipLogRecordDao::decryptMessagesWithNewKey(const char* key, const char* /*keyDigest*/, const char* kivoId,
                                                std::function<bool(const char*, const char*, std::string*)> decrypt,
                                                SQLite::Database& database)
{
    // Messages still queued would be missed by the SELECT. As flush() waits for the writer thread,
    // this must not run on that thread.
    SipLogWriter::flush();
    // Read first, then update: the rows change status as they are done.
    std::vector<std::pair<int32_t, std::string>> waiting;
    const std::string select = "SELECT id, request FROM sip_log WHERE to_ = :to AND decryption_status = :decryption_status";
    try {
        KxStatement query(database, select);
        query.bind(":to", kivoId ? kivoId : "");
        query.bind(":decryption_status", static_cast<int32_t>(SipLogRecord::Waiting));
        while (query.executeStep())
            waiting.emplace_back(kx::dao::intColumn(query, "id"), kx::dao::textColumn(query, "request"));
    } catch (const std::exception& e) {
        kx::dao::logQueryException(select, e);
        return;
    }

    for (const auto& row : waiting) {
        const int32_t id = row.first; // a plain variable: lambdas cannot capture structured bindings in C++17
        const std::string& request = row.second;
        const SipMessageText sip(request);
        // Without the blank line after the headers there is no body to try; the row stays Waiting.
        if (!sip.hasHeaderEnd())
            continue;
        const std::string body(sip.body());
        std::string plain;
        if (decrypt && decrypt(key ? key : "", body.c_str(), &plain)) {
            // Each row is updated on its own, and execute logs a failure without throwing, so the
            // remaining rows still get their turn.
            execute("UPDATE sip_log SET plaintext_request_body = :body, decryption_status = :decryption_status "
                    "WHERE id = :id",
                    database, [&](SQLite::Statement& query) {
                        query.bind(":body", plain);
                        query.bind(":decryption_status", static_cast<int32_t>(SipLogRecord::Decrypted));
                        query.bind(":id", id);
                    });
        } else {
            // Failed takes the row out of the selection above, so a later key does not try it
            // again.
            execute("UPDATE sip_log SET decryption_status = :decryption_status WHERE id = :id", database,
                    [&](SQLite::Statement& query) {
                        query.bind(":decryption_status", static_cast<int32_t>(SipLogRecord::Failed));
                        query.bind(":id", id);
                    });
        }
    }
}

} // namespace kx
