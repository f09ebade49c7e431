/*
 * Turns chosen messages, or a whole conversation, into an RTF document, returned as a string or
 * written to a new private file. The messages are read from the database, sorted by time, and each
 * becomes one block of RTF appended to a header; names and texts pass through escape() before they
 * enter the document. Message uuids take precedence over a conversation uuid. An empty string
 * means there was nothing to export, and the file variant then creates no file.
 */
#include "duvoz/duvoz/controller/kivostor/KxExportConversation.h"

#include "duvoz/duvoz/dao/KxBaseDao.h"
#include "duvoz/duvoz/dao/KxContactEntityProvider.h"
#include "duvoz/duvoz/dao/chat/KxChatMessageDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/chat/KxChatMessage.h"
#include "duvoz/duvoz/util/KxBase64.h"
#include "duvoz/duvoz/util/KxFilesystem.h"
#include "duvoz/duvoz/util/UtfConversion.h"

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace kx {

namespace {

// One message as the document needs it.
struct ExportedMessage
{
    int64_t id = 0;
    int conversationId = 0;
    std::string uuid;
    int64_t timestamp = 0;
    std::string fromUserId;
    std::string text;
    int type = ChatMessage::TextType;
    bool hasAttachment = false;
    // True for any recall status other than 0; the document then shows a fixed text instead of the
    // message and leaves its attachment out.
    bool recalled = false;
};

// readMessage() reads these columns by position, so both must change together. The text ends in
// AND, so each user has to append a condition. A null in `deleted` counts as not deleted.
const char* const messageColumns =
    "SELECT id, conversation_id, uuid, timestamp, from_user_id, message, type, has_attachment, "
    "IFNULL(recall_status, 0) FROM message WHERE IFNULL(deleted, 0) = 0 AND ";

// Bound parameters in groups, well below SQLite's limit of variables.
constexpr size_t uuidsPerQuery = 200;

ExportedMessage readMessage(SQLite::Statement& query)
{
    ExportedMessage message;
    message.id = query.getColumn(0).getInt64();
    message.conversationId = query.getColumn(1).getInt();
    // SQLiteCpp's getText() gives an empty string for a null column, so the assignment to
    // std::string never receives a null pointer.
    message.uuid = query.getColumn(2).getText();
    message.timestamp = query.getColumn(3).getInt64();
    message.fromUserId = query.getColumn(4).getText();
    message.text = query.getColumn(5).getText();
    message.type = query.getColumn(6).getInt();
    message.hasAttachment = query.getColumn(7).getInt() == 1;
    message.recalled = query.getColumn(8).getInt() != 0;
    return message;
}

// On an error the rows read until then, as the table readers do.
void selectInto(SQLite::Database& database, const std::string& sql,
                const std::function<void(SQLite::Statement&)>& bind, std::vector<ExportedMessage>* messages)
{
    try {
        KxStatement query(database, sql);
        bind(query);
        while (query.executeStep())
            messages->push_back(readMessage(query));
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
    }
}

std::vector<ExportedMessage> messagesWithUuids(SQLite::Database& database, const std::vector<std::string>& uuids)
{
    std::vector<ExportedMessage> messages;
    // 450 uuids are read with three statements, for 200, 200 and 50 of them. Rows come back in no
    // promised order, so the caller sorts.
    for (size_t first = 0; first < uuids.size(); first += uuidsPerQuery) {
        const size_t count = std::min(uuidsPerQuery, uuids.size() - first);
        std::string sql = std::string(messageColumns) + "uuid IN (";
        for (size_t i = 0; i < count; ++i)
            sql += i == 0 ? "?" : ", ?";
        sql += ")";
        selectInto(
            database, sql,
            [&](SQLite::Statement& query) {
                // SQLite numbers parameters from 1 in each statement: in the second group, where
                // `first` is 200, uuids[200] is bound to parameter 1.
                for (size_t i = 0; i < count; ++i)
                    query.bind(static_cast<int>(i + 1), uuids[first + i]);
            },
            &messages);
    }
    return messages;
}

std::vector<ExportedMessage> messagesOfConversation(SQLite::Database& database, int conversationId)
{
    std::vector<ExportedMessage> messages;
    selectInto(
        database, std::string(messageColumns) + "conversation_id = :id",
        [&](SQLite::Statement& query) { query.bind(":id", conversationId); }, &messages);
    return messages;
}

ChatMessageAttachment firstAttachment(SQLite::Database& database, const std::string& messageUuid)
{
    // Stays empty when there is no row or the query fails; the message block then shows an empty
    // file name and no picture.
    ChatMessageAttachment attachment;
    const std::string sql = "SELECT file_name, thumbnail FROM message_attachment WHERE uuid = :uuid LIMIT 1";
    try {
        KxStatement query(database, sql);
        query.bind(":uuid", messageUuid);
        if (query.executeStep()) {
            attachment.fileName = query.getColumn(0).getText();
            attachment.thumbnail = query.getColumn(1).getText();
        }
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
    }
    return attachment;
}

// Ordinary messages: each CR LF, then each remaining LF, ends a paragraph.
std::string withParagraphs(const std::string& text)
{
    // Expects text that has been through escape(), which lets CR and LF pass. In the other order,
    // escape() would double the backslash of each \par and show it as text.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\\par ";
            // Steps over the LF of the pair, so that CR LF makes one paragraph and not two. A CR
            // without an LF is copied as it is.
            ++i;
        } else if (text[i] == '\n') {
            out += "\\par ";
        } else {
            out += text[i];
        }
    }
    return out;
}

void appendPicture(const std::string& thumbnail, std::string* rtf)
{
    if (thumbnail.empty()) {
        KXLOG_PRINTF(2, "Attachment thumbnail is empty");
        return;
    }
    std::string jpeg;
    // A decoded length of 0 counts as failure. Both checks come before the first append, so a bad
    // thumbnail leaves the document without a half-open picture group.
    if (base64::decode(thumbnail, &jpeg) == 0) {
        KXLOG_PRINTF(5, "Could not base64 decode attachment thumbnail");
        return;
    }
    static const char digits[] = "0123456789abcdef";
    *rtf += "{\\pict\\jpegblip\n";
    for (size_t i = 0; i < jpeg.size(); ++i) {
        // Unsigned, because a negative char would shift to a negative index into `digits`. The
        // byte 0xd8 becomes "d8".
        const auto byte = static_cast<unsigned char>(jpeg[i]);
        *rtf += digits[byte >> 4];
        *rtf += digits[byte & 0x0f];
        // Breaks the line after 39 bytes, which is 78 hex digits; RTF readers ignore line breaks
        // inside picture data.
        if ((i + 1) % 39 == 0)
            *rtf += '\n';
    }
    *rtf += "\n}\n\\par ";
}

std::string messageBlock(const ExportedMessage& message, SQLite::Database& database,
                         ContactEntityProvider& contacts)
{
    // Resets the paragraph formatting for each message. A message that is neither text nor event
    // adds nothing beyond this.
    std::string block = "\\pard ";
    if (message.type == ChatMessage::TextType) {
        const std::string& sender = contacts.byKivoId(message.fromUserId, SipContact::NoType).displayName();
        block += "\\b " + ExportConversation::escape(sender) + "\\b0  ";
        const std::string text = message.recalled ? ExportConversation::RecalledText : message.text;
        block += withParagraphs(ExportConversation::escape(text)) + "\\par ";
        if (message.hasAttachment && !message.recalled) {
            const ChatMessageAttachment attachment = firstAttachment(database, message.uuid);
            block += "\\i File attached:\\i0  " + ExportConversation::escape(attachment.fileName) + "\\par ";
            appendPicture(attachment.thumbnail, &block);
        }
        // The time is set in colour 1 of the header's colour table, the grey, at size 22; RTF
        // counts half points, so that is 11 point. Size 24 and colour 0 are then restored for the
        // next block.
        block += "\\fs22\\cf1 " + ChatMessage::timestampToString(static_cast<long>(message.timestamp)) +
                 "\\fs24\\cf0\\par\\par ";
    } else if (message.type == ChatMessage::EventType) {
        const std::string text = message.recalled ? ExportConversation::RecalledText : message.text;
        block += "\\i " + ExportConversation::escape(text) + "\\i0 ";
    }
    return block;
}

} // namespace

std::string ExportConversation::escape(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (const char16_t unit : utf8ToUtf16(utf8.data(), utf8.size())) {
        // These three characters are RTF syntax. Left bare, a brace in a message would open or
        // close a group and upset the rest of the document.
        if (unit == '\\' || unit == '{' || unit == '}') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (unit < 0x80) {
            // Control characters pass unchanged too, among them the line breaks that
            // withParagraphs() looks for afterwards.
            out += static_cast<char>(unit);
        } else {
            // RTF takes a signed 16-bit number; "?" stands in for readers
            // without Unicode. A character beyond the BMP is its surrogate pair.
            out += "\\u" + std::to_string(static_cast<int16_t>(unit)) + "?";
        }
    }
    return out;
}

std::string ExportConversation::withCrLf(const std::string& document)
{
    std::string out;
    out.reserve(document.size() + document.size() / 16);
    for (const char c : document) {
        // Each LF gets a CR in front without a look at the character before it, so "a", LF, "b"
        // grows from 3 to 4 bytes.
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string ExportConversation::toRtf(const ConversationMessageList& list)
{
    // Held in a local until the method returns, because `database` refers to what it gives access
    // to.
    const KxDatabase::Connection connection = KxDatabase::database();
    SQLite::Database& database = *connection;
    std::vector<ExportedMessage> messages;
    Conversation conversation;
    if (!list.messageUuids.empty()) {
        messages = messagesWithUuids(database, list.messageUuids);
        if (!messages.empty()) {
            // The heading names the conversation of the earliest message.
            const auto first = std::min_element(
                messages.begin(), messages.end(), [](const ExportedMessage& a, const ExportedMessage& b) {
                    // Equal timestamps are decided by the lower id, the same rule as in the sort
                    // below, so the heading belongs to the message that comes first in the
                    // document.
                    return a.timestamp != b.timestamp ? a.timestamp < b.timestamp : a.id < b.id;
                });
            conversation = ConversationDao::select(first->conversationId, database);
        }
    } else if (!list.conversationUuid.empty()) {
        conversation = KxBaseDao<Conversation>::selectOneBy(ConversationDao::ConversationUuid,
                                                            list.conversationUuid, 0, database);
        if (!conversation.isEmpty())
            messages = messagesOfConversation(database, conversation.id);
    } else {
        KXLOG_PRINTF(6, "Neither conversation uuid nor messages uuids where given to convert to RTF");
        return std::string();
    }
    // Also reached when messages were found but the conversation of the earliest one was not:
    // without a conversation nothing is exported.
    if (conversation.isEmpty() || messages.empty()) {
        KXLOG_PRINTF(6, "No messages to convert to RTF");
        return std::string();
    }
    std::stable_sort(messages.begin(), messages.end(), [](const ExportedMessage& a, const ExportedMessage& b) {
        return a.timestamp != b.timestamp ? a.timestamp < b.timestamp : a.id < b.id;
    });

    // The colour table starts with an empty entry, the reader's default colour 0, which makes the
    // grey number 1. The brace opened first stays open until the end of the method.
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}}\n"
                      "{\\colortbl ;\\red102\\green102\\blue102;}\n";
    if (!conversation.subject.empty())
        rtf += "\\f0\\fs28 re: " + escape(conversation.subject) + "\\fs24\\par\\par ";
    ContactEntityProvider contacts;
    for (const ExportedMessage& message : messages)
        rtf += messageBlock(message, database, contacts);
    rtf += "}";
    return rtf;
}

bool ExportConversation::toRtf(const ConversationMessageList& list, const std::string& filePath)
{
    // Built before the disk is touched, so an empty result leaves no file behind.
    const std::string document = toRtf(list);
    if (document.empty())
        return false;
    // Patient data in plain: a new file for the user alone, never one that
    // was there (a link planted in the folder would be followed).
    if (!Filesystem::createPrivateFile(filePath))
        return false;
    const std::string bytes = withCrLf(document);
    // Binary mode, because the line ends are already CR LF and text mode on Windows would add
    // another CR to each.
    std::FILE* file = fopen_utf8(filePath, "wb");
    bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose() writes out what is still buffered, so a full disk may show only here; its failure
    // counts as a failed write.
    if (file && std::fclose(file) != 0)
        written = false;
    // Reached only once createPrivateFile() has succeeded, so an incomplete document is removed,
    // after the file was closed, which Windows normally requires.
    if (!written)
        Filesystem::removeFile(filePath);
    return written;
}

} // namespace kx
