/*
 * Takes the text of SIP messages sent and received through a filter, the log database, the
 * activity listeners and an optional file per message. onReceived and onSent both lead to handle,
 * which copies the settings under the mutex and then works without it, so a changed setting counts
 * from the next message. A filter that returns true ends the handling there: no record, no
 * listener call, no file. Records are only parsed here and then queued for SipLogWriter, while
 * files are written on the calling thread.
 */
#include "duvoz/duvoz/log/sip/KxSipLogModule.h"

#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/log/sip/KxSipActivityListeners.h"
#include "duvoz/duvoz/log/sip/KxSipLogRecordDao.h"
#include "duvoz/duvoz/log/sip/KxSipLogWriter.h"
#include "duvoz/duvoz/log/sip/KxSipMessageText.h"
#include "duvoz/duvoz/model/sip/KxSip.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kx {

namespace {

// The mutex guards all the other fields. The filter is not owned and is called after the mutex is
// released, so it must outlive the messages being handled when it is replaced.
struct ModuleState
{
    std::mutex mutex;
    SipLogModule::Filter* filter = nullptr;
    bool logToFile = false;
    std::string directory;
    bool storePlainText = false;
    SipLogModule::Decryptor decryptor;
};

ModuleState& state()
{
    static ModuleState s;
    return s;
}

// A request's start line begins with its method, but a response's, such as "SIP/2.0 200 OK", has
// none, so there the last word of CSeq is used: "314 INVITE" gives "INVITE". A CSeq without a
// blank gives an empty method.
std::string methodOf(const SipMessageText& sip, bool isRequest)
{
    const std::string_view start = sip.startLine();
    if (isRequest)
        return std::string(start.substr(0, start.find(' ')));
    const std::string cseq = sip.header("CSeq");
    const std::size_t blank = cseq.find_last_of(" \t");
    return blank == std::string::npos ? std::string() : cseq.substr(blank + 1);
}

std::string idOf(const std::string& headerValue)
{
    return headerValue.empty() ? std::string() : SipMessageText::addressUser(headerValue);
}

// The readable copy of a received MESSAGE's body, when the user asked for
// readable copies; empty when there is none.
std::string receivedPlainText(const SipMessageText& sip, const std::string& callId,
                              const SipLogModule::Decryptor& given)
{
    // A missing or unreadable Content-Length counts as 0, so such a message has no readable copy
    // even when a body follows.
    if (std::atol(sip.header("Content-Length", "l").c_str()) <= 0 || sip.body().empty())
        return std::string();
    const std::string type = SipMessageText::mediaType(sip.header("Content-Type", "c"));
    const std::string body(sip.body());
    // Only application/octet-stream is treated as encrypted. Other bodies are returned as they
    // are, with a log line when the type is neither plain text nor HTML.
    if (type != "application/octet-stream") {
        if (type != "text/plain" && type != "text/html")
            KXLOG_PRINTF(5, "Unsupported Content-Type: '%s', assuming text/plain", type.c_str());
        return body;
    }
    // The decryptor given with the message wins over the one from setDecryptor. The latter is
    // copied under the lock and called outside it, so it may take its time or be replaced
    // meanwhile.
    SipLogModule::Decryptor decryptor = given;
    if (!decryptor) {
        std::lock_guard<std::mutex> lock(state().mutex);
        decryptor = state().decryptor;
    }
    const std::string recipient = idOf(sip.header("To", "t"));
    std::string plain;
    // Tells the two failures apart in the log. It stays false without a decryptor, which is
    // therefore reported as a missing key.
    bool haveKey = false;
    if (decryptor && decryptor(recipient, body, &plain, &haveKey))
        return plain;
    if (!haveKey)
        KXLOG_PRINTF(5, "Could not find private key for kivo id: %s", recipient.c_str());
    else
        KXLOG_PRINTF(5, "Could not decrypt message content for logdb for Call-ID: %s", callId.c_str());
    return std::string();
}

void writeFile(const std::string& directory, const std::string& text, bool isRequest)
{
    // Messages with equal names share a file, and the later one replaces the earlier, as the file
    // is truncated on opening.
    const std::string path = directory + "/" + SipLogModule::messageFileName(text, isRequest);
    // Raw SIP traffic holds personal data: readable by the user only.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        KXLOG_PRINTF(5, "Cannot open file: %s", path.c_str());
        return;
    }
    std::size_t written = 0;
    // write may take fewer bytes than offered, so the loop goes on from the count so far: if 1000
    // of 1500 are taken, the next call offers 500.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void handle(const std::string& text, bool isRequest, bool sent, const SipLogModule::Decryptor& decryptor)
{
    SipLogModule::Filter* filter = nullptr;
    bool toFile = false;
    bool plainWanted = false;
    std::string directory;
    {
        // Copied so that the mutex is free during the callbacks below: it is not recursive, and a
        // filter that called one of the setters would otherwise deadlock.
        std::lock_guard<std::mutex> lock(state().mutex);
        filter = state().filter;
        toFile = state().logToFile;
        directory = state().directory;
        plainWanted = state().storePlainText;
    }
    if (filter && (sent ? filter->filterSent(text, isRequest) : filter->filterReceived(text, isRequest)))
        return;
    if (LogDatabase::isSipEnabled()) {
        const SipMessageText sip(text);
        const std::string callId = sip.header("Call-ID", "i");
        const std::string firstLine(sip.startLine());
        KXLOG_PRINTF(4, "%s: %s Call-ID: %s, From: %s, To: %s", sent ? "Sending" : "Received",
                     firstLine.c_str(), callId.c_str(), idOf(sip.header("From", "f")).c_str(),
                     idOf(sip.header("To", "t")).c_str());
        std::string plain;
        // Only MESSAGE requests get a readable copy. A received one is taken from its body, a sent
        // one is looked up by Call-ID in the Sip instance, if there is one.
        if (plainWanted && isRequest && methodOf(sip, true) == "MESSAGE") {
            if (!sent)
                plain = receivedPlainText(sip, callId, decryptor);
            else if (Sip* kxSip = Sip::instance())
                plain = kxSip->lastMessagePlainTextBody(callId);
        }
        // A message that parse refuses is not queued, but the listeners and the file below still
        // get their turn. An empty readable copy is passed as null.
        SipLogRecord record;
        // Written by the log's own thread: this one carries the SIP traffic.
        if (SipLogRecordDao::parse(&record, text.data(), static_cast<unsigned>(text.size()),
                                   sent ? SipLogRecord::Sent : SipLogRecord::Received, isRequest,
                                   plain.empty() ? nullptr : plain.c_str()))
            SipLogWriter::enqueue(std::move(record), isRequest,
                                  static_cast<std::int64_t>(LogDatabase::now()));
    }
    // Reached with database logging off as well, so the listeners do not depend on that setting.
    notifySipActivityListeners();
    if (toFile && !directory.empty())
        writeFile(directory, text, isRequest);
}

} // namespace

void SipLogModule::setFilter(Filter* filter)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().filter = filter;
}

void SipLogModule::setLogToFile(bool enabled, const char* directory)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().logToFile = enabled;
    // A null directory becomes an empty one, which keeps files from being written even when
    // enabled is true.
    state().directory = directory ? directory : "";
}

void SipLogModule::setStorePlainText(bool enabled)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().storePlainText = enabled;
}

bool SipLogModule::storePlainText()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().storePlainText;
}

void SipLogModule::setDecryptor(Decryptor decryptor)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().decryptor = std::move(decryptor);
}

// True when a filter, the file log or the database log would use the text. The listeners do not
// count, as onActivity can call them without it. The lock ends before LogDatabase is asked.
bool SipLogModule::wantsText()
{
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (state().filter || (state().logToFile && !state().directory.empty()))
            return true;
    }
    return LogDatabase::isSipEnabled();
}

void SipLogModule::onActivity()
{
    notifySipActivityListeners();
}

void SipLogModule::onReceived(const std::string& text, bool isRequest, const Decryptor& decryptor)
{
    handle(text, isRequest, false, decryptor);
}

void SipLogModule::onSent(const std::string& text, bool isRequest)
{
    // No decryptor is needed: the readable copy of a sent message does not come from its body.
    handle(text, isRequest, true, Decryptor());
}

// A request with CSeq "314 INVITE" and Call-ID "a/b" is named "INVITE req cseq 314 (a_b)", and its
// 200 response "INVITE res 200 cseq 314 (a_b)". atoi reads the number and stops at the blank.
std::string SipLogModule::messageFileName(const std::string& text, bool isRequest)
{
    const SipMessageText sip(text);
    const std::string cseq = sip.header("CSeq");
    const int number = std::atoi(cseq.c_str());
    const std::string method = methodOf(sip, isRequest);
    const std::string callId = sip.header("Call-ID", "i");
    std::string name;
    if (isRequest) {
        name = method + " req cseq " + std::to_string(number) + " (" + callId + ")";
    } else {
        const std::string_view start = sip.startLine();
        const std::size_t blank = start.find(' ');
        // The three characters after the first blank: "SIP/2.0 180 Ringing" gives 180. A start
        // line without a blank gives 0.
        const int status =
            blank == std::string_view::npos ? 0 : std::atoi(std::string(start.substr(blank + 1, 3)).c_str());
        name = method + " res " + std::to_string(status) + " cseq " + std::to_string(number) + " (" + callId +
               ")";
    }
    // Network values: nothing that leaves the folder, hides the file or
    // troubles a file system.
    for (char& c : name) {
        // Checked byte by byte, so a UTF-8 character of two bytes becomes two underscores. The
        // slash is not in the list, which keeps the name a single path component.
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == ' ' || c == '-' || c == '_' || c == '@' || c == '(' || c == ')' || c == '.';
        if (!safe)
            c = '_';
    }
    // The name starts with the method, which comes from the message, so a leading dot is possible.
    if (!name.empty() && name[0] == '.')
        name[0] = '_';
    // Only ASCII is left by now, so the cut cannot split a character. A long Call-ID loses its
    // end, and messages that differ only there share a name.
    if (name.size() > 127)
        name.resize(127);
    return name;
}

} // namespace kx
