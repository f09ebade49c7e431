/*
 * Builds rows for the sip_log table and writes them through a database connection the caller
 * supplies. SipRow starts out as an answered MESSAGE, so a test sets just the fields it cares
 * about. The sample set varies direction, status, decryption state and the optional texts from row
 * to row, and its requests come from the same builder the tests use for their expected bytes.
 */
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <optional>
#include <string>
#include <vector>

namespace kivo::test {

// One row of sip_log as kxlib's SIP traffic log leaves it.
struct SipRow
{
    int session = 1700300000;
    int sequence = 0;
    int direction = 1;
    std::string method = "MESSAGE";
    std::string from = "1001";
    std::string to = "1002";
    std::string callId;
    std::optional<int> status = 200; // none: still unanswered, stored as NULL
    int duration = 0;
    std::string request;
    std::string response;
    std::string plainBody;
    std::string debugExtra;
    int decryptionStatus = 1;
};

// One prepared statement serves all the rows. No transaction is opened here, so when an insert
// throws, the rows before it stay written unless the caller rolls them back.
inline void writeSipRows(SQLite::Database& database, const std::vector<SipRow>& rows)
{
    // cseq is the literal '1', in step with the "CSeq: 1" of the texts. It takes no placeholder,
    // so call_id is parameter 10 and request is 11.
    SQLite::Statement insert(database,
                             "INSERT INTO sip_log (session, sequence_id, timestamp, direction, method, from_, to_, "
                             "status_code, duration, call_id, cseq, request, response, plaintext_request_body, "
                             "decryption_status, debug_extra) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '1', ?, ?, ?, "
                             "?, ?)");
    for (const SipRow& row : rows) {
        insert.reset();
        // reset() keeps the old bindings. Without this call sample row 6, which binds no status,
        // would take over 299 from row 5 instead of storing NULL.
        insert.clearBindings();
        insert.bind(1, row.session);
        insert.bind(2, row.sequence);
        insert.bind(3, row.session + row.sequence);
        insert.bind(4, row.direction);
        insert.bind(5, row.method);
        insert.bind(6, row.from);
        insert.bind(7, row.to);
        if (row.status)
            insert.bind(8, *row.status);
        insert.bind(9, row.duration);
        insert.bind(10, row.callId);
        insert.bind(11, row.request);
        insert.bind(12, row.response);
        if (!row.plainBody.empty())
            insert.bind(13, row.plainBody);
        insert.bind(14, row.decryptionStatus);
        if (!row.debugExtra.empty())
            insert.bind(15, row.debugExtra);
        insert.exec();
    }
}

// From and To are fixed here, whatever the row's own from and to columns say. Content-Length
// counts the bytes of the body: {"seq":1} gives 9.
inline std::string sipRequest(const std::string& method, const std::string& callId, const std::string& body)
{
    return method + " sip:1002@kivo.example SIP/2.0\r\nFrom: <sip:1001@kivo.example>;tag=a\r\n"
                    "To: <sip:1002@kivo.example>\r\nCall-ID: " +
           callId + "\r\nCSeq: 1 " + method + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// A small log of every kind of row the viewer tells apart.
inline std::vector<SipRow> sampleSipRows()
{
    std::vector<SipRow> rows;
    // Returns a pointer into the vector so that a caller can adjust the new row. The next add may
    // reallocate the vector, so use the pointer before then.
    auto add = [&](int sequence, int direction, const char* method, const char* from, std::optional<int> status,
                   int decryption) {
        SipRow row;
        row.sequence = sequence;
        row.direction = direction;
        row.method = method;
        row.from = from;
        row.to = sequence % 2 ? "2002" : "2003";
        row.callId = "c-" + std::to_string(sequence);
        row.status = status;
        row.duration = sequence;
        row.decryptionStatus = decryption;
        row.request = sipRequest(method, row.callId, "{\"seq\":" + std::to_string(sequence) + "}");
        // A row without a status still gets a response text, with 0 in its status line: row 6
        // begins "SIP/2.0 0 Answer".
        row.response = "SIP/2.0 " + std::to_string(status.value_or(0)) + " Answer\r\nCall-ID: " + row.callId +
                       "\r\nCSeq: 1 " + method + "\r\n\r\n{\"answer\":" + std::to_string(sequence) + "}";
        rows.push_back(row);
        return &rows.back();
    };
    add(1, 1, "MESSAGE", "1001", 200, 1);
    add(2, 0, "NOTIFY", "1001", 0, 0);
    add(3, 1, "REGISTER", "o'brien", 404, 5);
    add(4, 0, "MESSAGE", "1004", 180, 2)->plainBody = "{\"decrypted\":true}";
    add(5, 1, "MESSAGE", "1005", 299, 3);
    add(6, 2, "OPTIONS", "1006", std::nullopt, 4)->debugExtra = "stack says\r\n\r\n{\"extra\":6}";
    SipRow* noBlank = add(7, 1, "MESSAGE", "1007", 500, 1);
    // This request ends without the blank line that separates headers from a body, so it has no
    // body at all.
    noBlank->request = "MESSAGE sip:1002@kivo.example SIP/2.0\r\nCall-ID: c-7";
    return rows;
}

} // namespace kivo::test
