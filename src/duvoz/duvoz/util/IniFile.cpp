/*
 * Turns INI text into a flat list of records and back, and builds the queries and edits on that
 * pair. Load cuts lines into records, attaching comment lines to the record after them and
 * stamping each key with its section; Save writes them out through recordText. Queries load a
 * fresh list and search it. Edits go through modify, which hands the loaded list to a callback and
 * saves only if that returns true. No state is kept between calls, and a file must exist before it
 * can be edited.
 */
#include "duvoz/duvoz/util/IniFile.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <fstream>
#include <set>

namespace {

const std::string whiteSpace = " \t\n\r";

// The record as written to the file, without its final line feed. Comments "#note\n", comment char
// ';', key "port" and value "5" give "#note" on one line and ";port=5" on the next. A key's
// section is not part of its text; its place below the header carries it.
std::string recordText(const IniFile::Record& record)
{
    std::string text = record.comments;
    if (record.commentChar != ' ')
        text += record.commentChar;
    if (record.key.empty())
        text += "[" + record.section + "]";
    else
        text += record.key + "=" + record.value;
    return text;
}

template <typename Predicate>
std::vector<IniFile::Record>::iterator findIf(std::vector<IniFile::Record>& content, Predicate predicate)
{
    return std::find_if(content.begin(), content.end(), predicate);
}

// The matcher holds references, so both texts must outlive it; callers use it at once, while their
// parameters are alive. With an empty key it matches the section's header.
auto recordMatcher(const std::string& key, const std::string& section)
{
    return [&key, &section](const IniFile::Record& r) { return r.section == section && r.key == key; };
}

// Loads, lets `change` work on the records and saves when it reports a change.
template <typename Change>
bool modify(const std::string& fileName, Change change)
{
    std::vector<IniFile::Record> content;
    // A failed load ends the edit before anything is written, so a file that could not be read is
    // not overwritten.
    if (!IniFile::Load(fileName, content))
        return false;
    if (!change(content))
        return false;
    return IniFile::Save(fileName, content);
}

// Applies `change` to every record of the section and saves.
template <typename Change>
bool modifySection(const std::string& fileName, const std::string& section, Change change)
{
    return modify(fileName, [&](std::vector<IniFile::Record>& content) {
        for (IniFile::Record& record : content) {
            if (record.section == section)
                change(record);
        }
        // Reports a change even when no record matched; the file is then rewritten and the result
        // is that of the save.
        return true;
    });
}

// Applies `change` to the first record with the section and key and saves; false when there is none.
template <typename Change>
bool modifyRecord(const std::string& fileName, const std::string& key, const std::string& section, Change change)
{
    return modify(fileName, [&](std::vector<IniFile::Record>& content) {
        const auto found = findIf(content, recordMatcher(key, section));
        if (found == content.end())
            return false;
        change(*found);
        return true;
    });
}

// recordText puts the comments straight in front of the record, so without a final line feed the
// record would become part of the last comment line. Empty comments stay empty, which avoids a
// blank line.
std::string withTrailingLineFeed(const std::string& comments)
{
    if (comments.empty() || comments.back() == '\n')
        return comments;
    return comments + "\n";
}

} // namespace

void IniFile::Trim(std::string& text, const std::string& characters, int mode)
{
    // With nothing to keep, find_last_not_of gives npos and the text is erased from 0. For the
    // start, min turns npos into the text's size, so a text of trimmed characters alone is emptied
    // there too.
    if (mode == 0 || mode == 2) {
        const auto last = text.find_last_not_of(characters);
        text.erase(last == std::string::npos ? 0 : last + 1);
    }
    if (mode == 0 || mode == 1)
        text.erase(0, std::min(text.find_first_not_of(characters), text.size()));
}

bool IniFile::Load(const std::string& fileName, std::vector<Record>& content)
{
    // Binary mode leaves carriage returns in the lines; the Trim below removes them, so CRLF and
    // LF files read alike.
    std::ifstream in(fileName, std::ios::binary);
    if (!in.is_open())
        return false;

    std::vector<Record> records;
    std::string currentSection;
    std::string pendingComments;
    std::string line;
    while (std::getline(in, line)) {
        Trim(line, whiteSpace, 0);
        // Blank lines get no record, so saving does not write them back.
        if (line.empty())
            continue;

        Record record;
        if (line[0] == '#' || line[0] == ';') {
            // A comment line with neither '[' nor '=' is plain text and waits for the next record.
            // Otherwise it is read as a commented-out record: "; port=5" gives comment char ';',
            // key "port" and value "5".
            if (line.find('[') == std::string::npos && line.find('=') == std::string::npos) {
                pendingComments += line + "\n";
                continue;
            }
            record.commentChar = line[0];
            line.erase(0, 1);
            Trim(line, whiteSpace, 0);
        }

        // The gathered comments go to the first record after them and are cleared, or the next
        // record would get them again.
        record.comments = pendingComments;
        pendingComments.clear();
        // Only a line that starts with '[' is a header, so a value holding '[' stays a value.
        if (!line.empty() && line[0] == '[') {
            // In "[net]" the ']' is at 4, so 3 characters from position 1 are taken: "net".
            // Without a ']' the rest of the line is the name.
            record.section = line.substr(1, line.find(']') == std::string::npos ? std::string::npos
                                                                                 : line.find(']') - 1);
            // A commented-out header also starts its section, so the keys below it belong to it.
            // Keys before the first header have an empty section.
            currentSection = record.section;
        } else if (const auto equals = line.find('='); equals != std::string::npos) {
            record.section = currentSection;
            // Splits at the first '=' and keeps inner spaces: "a = b=c" gives key "a " and value "
            // b=c".
            record.key = line.substr(0, equals);
            record.value = line.substr(equals + 1);
        }
        // A line that is neither keeps its place as an empty header and, with it,
        // the comments before it, rather than silently taking them away.
        records.push_back(std::move(record));
    }
    // Reaching the end of the file sets eofbit and failbit but not badbit, so only a real read
    // error is refused here.
    if (in.bad())
        return false;
    // Assigned only after a complete read; on failure the caller's list is unchanged.
    content = std::move(records);
    return true;
}

bool IniFile::Save(const std::string& fileName, const std::vector<Record>& content)
{
    // Written beside the file and renamed over it, so a failed write leaves the old file.
    QSaveFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const Record& record : content) {
        const std::string text = recordText(record) + "\n";
        if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
            file.cancelWriting();
            return false;
        }
    }
    return file.commit();
}

// Saves an empty list, which also empties a file that already exists.
bool IniFile::Create(const std::string& fileName)
{
    return Save(fileName, {});
}

// Goes through Load, so this is the text as Save would write it, not the raw bytes, and without a
// line feed after the last record.
std::string IniFile::Content(const std::string& fileName)
{
    std::vector<Record> content;
    if (!Load(fileName, content))
        return {};
    std::string text;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (i > 0)
            text += "\n";
        text += recordText(content[i]);
    }
    return text;
}

// An empty result can mean an empty value, a missing key or an unreadable file; RecordExists tells
// an empty value from the other two.
std::string IniFile::GetValue(const std::string& key, const std::string& section, const std::string& fileName)
{
    const auto records = GetRecord(key, section, fileName);
    return records.empty() ? std::string() : records.front().value;
}

bool IniFile::SetValue(const std::string& key, const std::string& value, const std::string& section,
                       const std::string& fileName)
{
    return modify(fileName, [&](std::vector<Record>& content) {
        // Finds the section's first record. Without one, a header and the key are appended at the
        // end; with [net] and a=1 present, setting b to 2 gives [net], b=2, a=1.
        const auto sectionStart =
            findIf(content, [&section](const Record& r) { return r.section == section; });
        if (sectionStart == content.end()) {
            content.push_back(Record{{}, ' ', section, {}, {}});
            content.push_back(Record{{}, ' ', section, key, value});
        } else if (const auto existing = findIf(content, recordMatcher(key, section)); existing != content.end()) {
            existing->value = value;
        } else {
            // New keys come first in their section, right after its first record.
            content.insert(sectionStart + 1, Record{{}, ' ', section, key, value});
        }
        return true;
    });
}

// Gives a copy of the first match as a list of one, so that an empty list can stand for "not
// found".
std::vector<IniFile::Record> IniFile::GetRecord(const std::string& key, const std::string& section,
                                                const std::string& fileName)
{
    std::vector<Record> content;
    if (!Load(fileName, content))
        return {};
    const auto found = findIf(content, recordMatcher(key, section));
    if (found == content.end())
        return {};
    return {*found};
}

std::vector<IniFile::Record> IniFile::GetSection(const std::string& section, const std::string& fileName)
{
    std::vector<Record> content;
    std::vector<Record> result;
    if (!Load(fileName, content))
        return result;
    // Leaves out the header, which has an empty key, so an empty result does not prove that the
    // section is missing.
    std::copy_if(content.begin(), content.end(), std::back_inserter(result),
                 [&section](const Record& r) { return r.section == section && !r.key.empty(); });
    return result;
}

std::vector<IniFile::Record> IniFile::GetSections(const std::string& fileName)
{
    std::vector<Record> content;
    std::vector<Record> result;
    if (!Load(fileName, content))
        return result;
    std::copy_if(content.begin(), content.end(), std::back_inserter(result),
                 [](const Record& r) { return r.key.empty(); });
    return result;
}

// Names come in file order, and a name with two headers is listed twice.
std::vector<std::string> IniFile::GetSectionNames(const std::string& fileName)
{
    std::vector<std::string> names;
    for (const Record& header : GetSections(fileName))
        names.push_back(header.section);
    return names;
}

// One record is enough, header or key, so the empty name is found when keys stand before the first
// header.
bool IniFile::SectionExists(const std::string& section, const std::string& fileName)
{
    std::vector<Record> content;
    return Load(fileName, content) &&
           findIf(content, [&section](const Record& r) { return r.section == section; }) != content.end();
}

bool IniFile::RecordExists(const std::string& key, const std::string& section, const std::string& fileName)
{
    std::vector<Record> content;
    return Load(fileName, content) && findIf(content, recordMatcher(key, section)) != content.end();
}

// Appends the header at the end without looking for an existing one of that name.
bool IniFile::AddSection(const std::string& section, const std::string& fileName)
{
    return modify(fileName, [&](std::vector<Record>& content) {
        content.push_back(Record{{}, ' ', section, {}, {}});
        return true;
    });
}

// Changes the name in the header and the keys alike, though only the header's name reaches the
// file.
bool IniFile::RenameSection(const std::string& oldName, const std::string& newName, const std::string& fileName)
{
    return modifySection(fileName, oldName, [&newName](Record& record) { record.section = newName; });
}

// Comments stored in the removed records go with them. Succeeds also when nothing matched, if the
// file can be loaded and saved.
bool IniFile::DeleteSection(const std::string& section, const std::string& fileName)
{
    return modify(fileName, [&](std::vector<Record>& content) {
        content.erase(std::remove_if(content.begin(), content.end(),
                                     [&section](const Record& r) { return r.section == section; }),
                      content.end());
        return true;
    });
}

// Removes only the first match, together with its comments.
bool IniFile::DeleteRecord(const std::string& key, const std::string& section, const std::string& fileName)
{
    return modify(fileName, [&](std::vector<Record>& content) {
        const auto found = findIf(content, recordMatcher(key, section));
        if (found == content.end())
            return false;
        content.erase(found);
        return true;
    });
}

// Marks the header and the keys, replacing a comment char they already have.
bool IniFile::CommentSection(char commentChar, const std::string& section, const std::string& fileName)
{
    return modifySection(fileName, section, [commentChar](Record& record) { record.commentChar = commentChar; });
}

// A space is the mark of an active record, which recordText does not write. Keys that were
// commented out one by one become active too.
bool IniFile::UnCommentSection(const std::string& section, const std::string& fileName)
{
    return CommentSection(' ', section, fileName);
}

bool IniFile::CommentRecord(CommentChar commentChar, const std::string& key, const std::string& section,
                            const std::string& fileName)
{
    // The enum's values are the characters themselves, so the cast gives back '#' or ';'.
    return modifyRecord(fileName, key, section,
                        [commentChar](Record& record) { record.commentChar = static_cast<char>(commentChar); });
}

bool IniFile::UnCommentRecord(const std::string& key, const std::string& section, const std::string& fileName)
{
    return modifyRecord(fileName, key, section, [](Record& record) { record.commentChar = ' '; });
}

// The empty key selects the header. Fails when the section has none.
bool IniFile::SetSectionComments(const std::string& comments, const std::string& section,
                                 const std::string& fileName)
{
    return SetRecordComments(comments, std::string(), section, fileName);
}

// Replaces the old comments. The text is written as given, so each line needs its own comment char
// to be read back as a comment.
bool IniFile::SetRecordComments(const std::string& comments, const std::string& key, const std::string& section,
                                const std::string& fileName)
{
    return modifyRecord(fileName, key, section,
                        [&comments](Record& record) { record.comments = withTrailingLineFeed(comments); });
}

bool IniFile::Sort(const std::string& fileName, bool descending)
{
    return modify(fileName, [descending](std::vector<Record>& content) {
        const auto before = [descending](const std::string& a, const std::string& b) {
            // Descending swaps the operands instead of negating the result: a negated < would call
            // equal names ordered both ways, which the sort does not allow.
            return descending ? b < a : a < b;
        };
        // These point into content, so content must stay untouched until the sorted copy is
        // complete.
        std::vector<const Record*> headers;
        for (const Record& record : content) {
            if (record.key.empty())
                headers.push_back(&record);
        }
        // Without headers the file is left as it is and Sort returns false.
        if (headers.empty())
            return false;

        // Every record is written exactly once: keys found before any header
        // lead (they belong to no section), and headers of a name that occurs
        // twice stay together, followed by all keys of that section.
        std::set<std::string> names;
        // The set drops repeated names, so each section is written out once below.
        for (const Record* header : headers)
            names.insert(header->section);
        std::vector<std::string> order(names.begin(), names.end());
        std::stable_sort(order.begin(), order.end(), before);

        // Collects a section's keys in order; equal keys keep their file order. ownedByHeader
        // chooses between keys after a header of that name and keys before it. This matters for
        // the empty name, whose keys may stand before the first header or follow an empty one:
        // each goes to exactly one of the two calls.
        const auto keysOf = [&content, &before](const std::string& section, bool ownedByHeader) {
            std::vector<Record> keys;
            bool headerSeen = false;
            for (const Record& record : content) {
                if (record.key.empty()) {
                    headerSeen = headerSeen || record.section == section;
                    continue;
                }
                if (record.section == section && headerSeen == ownedByHeader)
                    keys.push_back(record);
            }
            std::stable_sort(keys.begin(), keys.end(),
                             [&before](const Record& a, const Record& b) { return before(a.key, b.key); });
            return keys;
        };

        // [b], z=1, y=2, [a] becomes [a], [b], y=2, z=1 in ascending order.
        std::vector<Record> sorted = keysOf(std::string(), false);
        for (const std::string& name : order) {
            for (const Record* header : headers) {
                if (header->section == name)
                    sorted.push_back(*header);
            }
            for (Record& key : keysOf(name, true))
                sorted.push_back(std::move(key));
        }
        // Replacing the list invalidates the header pointers, so this comes last.
        content = std::move(sorted);
        return true;
    });
}
