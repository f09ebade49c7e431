#pragma once

#include <string>
#include <vector>

namespace kx {

// A conversation, or some of its messages, as one RTF document, to be sent to
// an archive server, an EMR or a fax line as a single file.
//
// Messages come in time order; deleted ones are left out and a recalled one
// shows that it was recalled, never its text or its attachment. Every text
// from the database (subject, names, message texts, file names) is escaped,
// since other users wrote it: "\", "{" and "}" stay text and every
// character beyond ASCII is written as "\uN?", so the document means the
// same in every reader under its \ansi declaration.
//
// Reads kxlib's connection of the calling thread; keeps no state.
class ExportConversation
{
public:
    // What to export: the listed messages when there are any, otherwise the
    // whole conversation. Both empty is an error.
    struct ConversationMessageList
    {
        std::string conversationUuid;
        std::vector<std::string> messageUuids;
    };

    // The written in place of the text of a recalled message.
    static constexpr const char* RecalledText = "This message has been recalled";

    // The whole document; empty on failure (logged).
    static std::string toRtf(const ConversationMessageList& list);
    // The document written to a new file private to the user, every line
    // feed as CR LF; false, with no file left, when the document is empty or
    // the file cannot be created or written. An existing file is not
    // overwritten.
    static bool toRtf(const ConversationMessageList& list, const std::string& filePath);

    // UTF-8 text as RTF text (see above); malformed bytes become U+FFFD.
    static std::string escape(const std::string& utf8);
    // The document's bytes as a text-mode file on Windows has them.
    static std::string withCrLf(const std::string& document);
};

} // namespace kx
