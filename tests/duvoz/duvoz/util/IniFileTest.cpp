/*
 * Pins down the text that IniFile reads and writes, using real files below the fixture's home
 * folder. A test creates a file or writes its starting text, changes it through IniFile calls that
 * each name the file again, and then compares the result. fileBytes() shows what is on disk, with
 * the final line feed, while Content() gives the loaded records as text without it. The
 * parameterised part feeds one text per case through Content() and GetValue() to fix how single
 * lines are parsed.
 */
#include "duvoz/duvoz/util/IniFile.h"

#include "CipherFiles.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QFileInfo>

using kivo::test::fileBytes;
using kivo::test::writeText;

namespace {

class IniFileTest : public kivo::test::TempHomeTest
{
protected:
    // Builds a path only and creates nothing, so a test must call IniFile::Create or writeText
    // before it expects the file to be there.
    std::string path(const char* name = "kivo.db.ini") const { return home.filePath(QString::fromLatin1(name)).toStdString(); }
};

TEST_F(IniFileTest, SetValueOnCreatedFileWritesSectionAndKey)
{
    const std::string file = path();
    // Create has to come first, because SetValue fails on a file that does not exist instead of
    // making it.
    ASSERT_TRUE(IniFile::Create(file));
    // Arguments run key, value, section, file here, but key, section, file in GetValue. All are
    // strings, so the compiler does not notice a swap.
    ASSERT_TRUE(IniFile::SetValue("majorVersion", "4", "SQLCipher", file));

    EXPECT_EQ(fileBytes(file), "[SQLCipher]\nmajorVersion=4\n");
    EXPECT_EQ(IniFile::Content(file), "[SQLCipher]\nmajorVersion=4");
    EXPECT_EQ(IniFile::GetValue("majorVersion", "SQLCipher", file), "4");

    // Setting an existing key replaces its value in place. A second majorVersion line in the bytes
    // would mean a record had been added instead.
    ASSERT_TRUE(IniFile::SetValue("majorVersion", "5", "SQLCipher", file));
    EXPECT_EQ(fileBytes(file), "[SQLCipher]\nmajorVersion=5\n");
}

TEST_F(IniFileTest, MissingFileIsAnErrorAndIsNotCreated)
{
    const std::string file = path("missing.ini");
    EXPECT_FALSE(IniFile::SetValue("majorVersion", "4", "SQLCipher", file));
    EXPECT_FALSE(IniFile::SectionExists("SQLCipher", file));
    EXPECT_FALSE(IniFile::RecordExists("majorVersion", "SQLCipher", file));
    EXPECT_FALSE(IniFile::DeleteSection("SQLCipher", file));
    EXPECT_FALSE(IniFile::Sort(file, false));
    // The reading calls report a missing file only as empty text, so a caller cannot tell it from
    // a key with an empty value.
    EXPECT_EQ(IniFile::GetValue("majorVersion", "SQLCipher", file), "");
    EXPECT_EQ(IniFile::Content(file), "");
    // Checked last, so it covers the writing and the reading calls above together.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file)));
}

TEST_F(IniFileTest, FailedWriteReportsFalseAndKeepsTheFile)
{
    const std::string file = path();
    // Real content is loaded first, so that the failing Save below has records it would otherwise
    // write.
    writeText(file, "[SQLCipher]\nmajorVersion=3\n");
    std::vector<IniFile::Record> content;
    ASSERT_TRUE(IniFile::Load(file, content));
    // The parent of the target is a regular file: nothing can be written there.
    EXPECT_FALSE(IniFile::Save(file + "/inside.ini", content));
    EXPECT_FALSE(IniFile::Create(file + "/inside.ini"));
    EXPECT_EQ(fileBytes(file), "[SQLCipher]\nmajorVersion=3\n");
}

// A new key is put directly below its header, before the keys already there: z=3 lands above y=2.
// A section that does not exist yet, here c, is appended at the end together with its first
// record.
TEST_F(IniFileTest, NewKeyGoesRightAfterTheSectionHeader)
{
    const std::string file = path();
    writeText(file, "[a]\nx=1\n[b]\ny=2\n");
    ASSERT_TRUE(IniFile::SetValue("z", "3", "b", file));
    ASSERT_TRUE(IniFile::SetValue("w", "4", "c", file));
    EXPECT_EQ(IniFile::Content(file), "[a]\nx=1\n[b]\nz=3\ny=2\n[c]\nw=4");
}

// One parse example: the text of the file, the form it takes after loading, and one lookup in it.
struct ParseCase
{
    const char* name;
    const char* text;
    const char* content; // Content() after loading
    // The empty name addresses records that stand before the first header.
    const char* section;
    const char* key;
    const char* value; // GetValue of section/key
    // Makes gtest print the case name in its messages instead of the raw bytes of the struct.
    friend void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }
};

// Joins the fixture to the parameter, so path() and the home folder are available in the
// parameterised test too.
class IniFileParseTest : public IniFileTest, public ::testing::WithParamInterface<ParseCase>
{
};

TEST_P(IniFileParseTest, ReadsLinesAsRecords)
{
    const ParseCase& c = GetParam();
    const std::string file = path();
    writeText(file, c.text);
    // Compares the normalised form, not the bytes. "  [s]  \r\n\n\t k=v \r\n" loads as "[s]\nk=v",
    // because the blanks at the line ends and the blank line go, whereas blanks beside "=" stay.
    EXPECT_EQ(IniFile::Content(file), c.content);
    EXPECT_EQ(IniFile::GetValue(c.key, c.section, file), c.value);
}

// The lambda at the end turns each case name into part of the test name, so names have to be
// unique and made of characters gtest accepts there.
INSTANTIATE_TEST_SUITE_P(
    Lines, IniFileParseTest,
    ::testing::Values(
        // Blanks around "=" belong to the key and the value.
        ParseCase{"BlanksAroundEquals", "[SQLCipher]\nmajorVersion = 4\n", "[SQLCipher]\nmajorVersion = 4",
                  "SQLCipher", "majorVersion", ""},
        ParseCase{"BlankKeyFound", "[SQLCipher]\nmajorVersion = 4\n", "[SQLCipher]\nmajorVersion = 4", "SQLCipher",
                  "majorVersion ", " 4"},
        // A commented-out record is still found.
        ParseCase{"CommentedRecord", "[SQLCipher]\n#majorVersion=3\n", "[SQLCipher]\n#majorVersion=3", "SQLCipher",
                  "majorVersion", "3"},
        ParseCase{"CommentLinesKept", "; top\n# more\n[s]\nk=v", "; top\n# more\n[s]\nk=v", "s", "k", "v"},
        ParseCase{"TrimmedAndBlankLinesSkipped", "  [s]  \r\n\n\t k=v \r\n", "[s]\nk=v", "s", "k", "v"},
        ParseCase{"LastLineWithoutLineEnd", "[s]\nk=v", "[s]\nk=v", "s", "k", "v"},
        ParseCase{"ValueAfterFirstEquals", "[s]\nk=a=b", "[s]\nk=a=b", "s", "k", "a=b"},
        // A value holding '[' stays a value.
        ParseCase{"BracketInValue", "[s]\npath=C:/x[1\n", "[s]\npath=C:/x[1", "s", "path", "C:/x[1"},
        ParseCase{"HeaderWithoutClosingBracket", "[abc\nk=v\n", "[abc]\nk=v", "abc", "k", "v"},
        ParseCase{"KeyBeforeAnySection", "k=v\n[s]\n", "k=v\n[s]", "", "k", "v"},
        ParseCase{"UnknownLineBecomesEmptyHeader", "hello\n", "[]", "s", "k", ""},
        // The comment before an unknown line is kept with it, not dropped.
        ParseCase{"UnknownLineAfterComment", "# note\nhello\n[s]\nk=v\n", "# note\n[]\n[s]\nk=v", "s", "k", "v"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST_F(IniFileTest, UnCommentWritesTheRecordActive)
{
    const std::string file = path();
    // The first line is a comment without a record in it. It must come through both rewrites below
    // unchanged, unlike the commented-out record.
    writeText(file, "# written by hand\n[SQLCipher]\n#majorVersion=3\n");
    ASSERT_TRUE(IniFile::UnCommentRecord("majorVersion", "SQLCipher", file));
    EXPECT_EQ(fileBytes(file), "# written by hand\n[SQLCipher]\nmajorVersion=3\n");
    // The record is active again at this point, so this shows that the chosen sign is written: ";"
    // now, where the file began with "#".
    ASSERT_TRUE(IniFile::CommentRecord(IniFile::Semicolon, "majorVersion", "SQLCipher", file));
    EXPECT_EQ(fileBytes(file), "# written by hand\n[SQLCipher]\n;majorVersion=3\n");
    EXPECT_FALSE(IniFile::UnCommentRecord("missing", "SQLCipher", file));
}

TEST_F(IniFileTest, SectionOperations)
{
    const std::string file = path();
    writeText(file, "[a]\nx=1\n[b]\ny=2\n");

    // Deleting a section that is not there counts as success as long as the file exists, and
    // leaves the bytes as they were. DeleteRecord below answers false for a missing key.
    ASSERT_TRUE(IniFile::DeleteSection("missing", file));
    EXPECT_EQ(fileBytes(file), "[a]\nx=1\n[b]\ny=2\n");

    ASSERT_TRUE(IniFile::RenameSection("a", "c", file));
    EXPECT_EQ(IniFile::GetValue("x", "c", file), "1");
    // The sign goes before the header and before each record of the section. The section can still
    // be found by its plain name, which the UnCommentSection call relies on.
    ASSERT_TRUE(IniFile::CommentSection('#', "c", file));
    EXPECT_EQ(IniFile::Content(file), "#[c]\n#x=1\n[b]\ny=2");
    ASSERT_TRUE(IniFile::UnCommentSection("c", file));
    ASSERT_TRUE(IniFile::DeleteSection("c", file));
    EXPECT_EQ(IniFile::Content(file), "[b]\ny=2");
    EXPECT_EQ(IniFile::GetSectionNames(file), std::vector<std::string>{"b"});
    EXPECT_TRUE(IniFile::SectionExists("b", file));
    EXPECT_TRUE(IniFile::RecordExists("y", "b", file));
    EXPECT_FALSE(IniFile::DeleteRecord("x", "b", file));
    // Removing the last record leaves the empty section's header in place.
    ASSERT_TRUE(IniFile::DeleteRecord("y", "b", file));
    EXPECT_EQ(IniFile::Content(file), "[b]");
}

// A comment given without a line feed gets one, and a comment that already ends in one does not
// get a second. In the file, a comment stands directly above the record or header it belongs to.
TEST_F(IniFileTest, CommentsGetALineFeedOnce)
{
    const std::string file = path();
    writeText(file, "[s]\nk=v\n");
    ASSERT_TRUE(IniFile::SetRecordComments("#note", "k", "s", file));
    EXPECT_EQ(IniFile::GetRecord("k", "s", file).at(0).comments, "#note\n");
    ASSERT_TRUE(IniFile::SetSectionComments("#head\n", "s", file));
    EXPECT_EQ(IniFile::GetSections(file).at(0).comments, "#head\n");
    EXPECT_EQ(fileBytes(file), "#head\n[s]\n#note\nk=v\n");
    EXPECT_FALSE(IniFile::SetSectionComments("#x", "missing", file));
}

TEST_F(IniFileTest, SortOrdersSectionsAndKeysWithoutLosingAny)
{
    const std::string file = path();
    writeText(file, "[b]\ny=1\nx=2\n[a]\ny=3\nx=4\n");
    // The flag reverses the order: false sorts ascending, true descending, and it applies to
    // section names and to the keys within each section alike.
    ASSERT_TRUE(IniFile::Sort(file, false));
    EXPECT_EQ(IniFile::Content(file), "[a]\nx=4\ny=3\n[b]\nx=2\ny=1");
    ASSERT_TRUE(IniFile::Sort(file, true));
    EXPECT_EQ(IniFile::Content(file), "[b]\ny=1\nx=2\n[a]\ny=3\nx=4");

    // Keys before the first header lead; a repeated section name keeps every record once.
    writeText(file, "z=0\n[b]\nk=1\n[a]\nm=2\n[b]\nj=3\n");
    // Both [b] headers are kept and end up next to each other. Their records are merged below the
    // second one and sorted, so j=3 comes before k=1.
    ASSERT_TRUE(IniFile::Sort(file, false));
    EXPECT_EQ(IniFile::Content(file), "z=0\n[a]\nm=2\n[b]\n[b]\nj=3\nk=1");

    // A file with records but no section header is refused.
    writeText(file, "k=v\n");
    EXPECT_FALSE(IniFile::Sort(file, false));
}

} // namespace
