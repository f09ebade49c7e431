#pragma once

#include <QString>

#include <string>

// Developer tool: turns the full emoji list "emoji_pretty.json" of an emoji
// folder into the catalogue's "emoji_data.json" beside it, keeping the members
// the catalogue and the picker read. Writes json11's text form in one line.
class EmojiDataStriper
{
public:
    // The folder "emoticons" beside the program.
    EmojiDataStriper();
    explicit EmojiDataStriper(const QString& folder);

    // Reports nothing: a missing or malformed input leaves the output as it was.
    void stripExtraData();
    QString loadFile(const QString& name) const;
    void writeFile(const std::string& text) const;
    // One leading "00" removed from a code text (the name is spelled this way).
    static std::string stipLeadingZeros(const std::string& codes);

private:
    QString m_folder;
};
