#pragma once

#include <string>
#include <vector>

// Small INI files handled as a whole: every operation loads all records, works
// on them in memory and, when it changes something, writes them all back.
// Names are compared exactly (case-sensitive, no trimming); a commented-out
// record is found by lookups like an active one.
class IniFile
{
public:
    enum CommentChar { Hash = '#', Semicolon = ';' };

    // One section header (empty key) or key line, in file order.
    struct Record
    {
        std::string comments; // comment lines before the record, each ending with '\n'
        char commentChar = ' '; // ' ' for an active record, '#' or ';' when commented out
        std::string section;
        std::string key;
        std::string value;
    };

    static bool Load(const std::string& fileName, std::vector<Record>& content);
    static bool Save(const std::string& fileName, const std::vector<Record>& content);
    static bool Create(const std::string& fileName);
    static std::string Content(const std::string& fileName);

    static std::string GetValue(const std::string& key, const std::string& section, const std::string& fileName);
    static bool SetValue(const std::string& key, const std::string& value, const std::string& section,
                         const std::string& fileName);

    static std::vector<Record> GetRecord(const std::string& key, const std::string& section,
                                         const std::string& fileName);
    static std::vector<Record> GetSection(const std::string& section, const std::string& fileName);
    static std::vector<Record> GetSections(const std::string& fileName);
    static std::vector<std::string> GetSectionNames(const std::string& fileName);

    // False also when the file cannot be read: an unreadable file holds nothing.
    static bool SectionExists(const std::string& section, const std::string& fileName);
    static bool RecordExists(const std::string& key, const std::string& section, const std::string& fileName);

    static bool AddSection(const std::string& section, const std::string& fileName);
    static bool RenameSection(const std::string& oldName, const std::string& newName, const std::string& fileName);
    static bool DeleteSection(const std::string& section, const std::string& fileName);
    static bool DeleteRecord(const std::string& key, const std::string& section, const std::string& fileName);

    static bool CommentSection(char commentChar, const std::string& section, const std::string& fileName);
    static bool UnCommentSection(const std::string& section, const std::string& fileName);
    static bool CommentRecord(CommentChar commentChar, const std::string& key, const std::string& section,
                              const std::string& fileName);
    static bool UnCommentRecord(const std::string& key, const std::string& section, const std::string& fileName);

    static bool SetSectionComments(const std::string& comments, const std::string& section,
                                   const std::string& fileName);
    static bool SetRecordComments(const std::string& comments, const std::string& key, const std::string& section,
                                  const std::string& fileName);

    static bool Sort(const std::string& fileName, bool descending);

    // Removes characters of `characters` from `text` in place: both ends (mode 0),
    // the start (1) or the end (2).
    static void Trim(std::string& text, const std::string& characters, int mode);
};
