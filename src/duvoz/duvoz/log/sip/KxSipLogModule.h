#pragma once

#include <functional>
#include <string>

namespace kx {

// The SIP traffic log: every SIP message the client sends or receives, as
// the SIP stack prints it, is summarised in the log, stored in sip_log when
// the log database records SIP traffic, announced to the activity listeners
// and, when switched on, written to a file of its own. It never changes or
// stops a message; every problem is logged and the message goes on.
//
// A readable copy of an encrypted MESSAGE body is stored beside it only when
// the user asked for it (setStorePlainText): bodies are clinical content and
// log.db travels in support archives. By default rows hold the headers and
// the encrypted body only.
//
// Everything here may be called from any thread: the stack's worker, or the
// thread that sends. Listeners are called on that thread, outside the lock
// that guards the list, so they must hand work to their own thread.
class SipLogModule
{
public:
    class SipActivityListener
    {
    public:
        virtual ~SipActivityListener() = default;
        virtual void onSipActivity() = 0;
    };

    // Answers true to suppress everything the module would do for a message.
    class Filter
    {
    public:
        virtual ~Filter() = default;
        virtual bool filterReceived(const std::string& text, bool isRequest) = 0;
        virtual bool filterSent(const std::string& text, bool isRequest) = 0;
    };

    // The plain text of an encrypted body (Base64) addressed to the kivo id;
    // false when there is no key for it or the body does not decrypt. The SIP
    // layer installs it: it holds the user's key and the group keys.
    using Decryptor = std::function<bool(const std::string& recipientId, const std::string& base64,
                                         std::string* plain, bool* haveKey)>;

    // Added once however often; removal of an absent listener is harmless.
    // Removal waits for a call of the listener in progress on another thread,
    // so the listener may be destroyed right after it.
    static void addActivityListener(SipActivityListener* listener);
    static void removeActivityListener(SipActivityListener* listener);
    static void setFilter(Filter* filter);
    // One file per message in the folder, named after the message.
    static void setLogToFile(bool enabled, const char* directory);
    static void setStorePlainText(bool enabled);
    static bool storePlainText();
    static void setDecryptor(Decryptor decryptor);

    // decryptor: the receiving layer's own (one process may run several);
    // empty: the installed one.
    static void onReceived(const std::string& text, bool isRequest, const Decryptor& decryptor = Decryptor());
    static void onSent(const std::string& text, bool isRequest);
    // Whether a message's text is used at all: by a filter, the file log or
    // the log database's SIP rows. Without any, a caller tells onActivity()
    // instead and need not print the message.
    static bool wantsText();
    // A message passed that nobody logs: the activity listeners only.
    static void onActivity();

    // The file name of a message: "<method> req cseq <n> (<Call-ID>)" or
    // "<method> res <status> cseq <n> (<Call-ID>)", at most 127 characters,
    // every character that could leave the folder or trouble a file system
    // replaced by "_".
    static std::string messageFileName(const std::string& text, bool isRequest);
};

} // namespace kx
