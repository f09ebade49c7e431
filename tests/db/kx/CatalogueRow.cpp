/*
 * Lets KxBaseDao read and write table rows held as a map from column name to text, so that one set
 * of helpers serves every table listed at the end. The macro specializes the DAO's key, bind and
 * fill functions for each table and forwards them to the helpers, together with that table's
 * columnNames. Two rules tie them together: a column missing from the map is NULL, and the first
 * column name is the primary key.
 */
#include "CatalogueRow.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

namespace {

using Values = std::map<std::string, std::string>;

// Binds each column to the parameter of the same name, always as text. With the columns id, name,
// age and the values id=7, name=Ann, it binds :id to "7", :name to "Ann" and :age to NULL. With
// skipKey it starts at name and leaves :id alone, for statements that do not set the key. The
// query must have a parameter for every column bound here, or SQLiteCpp throws.
void bindRow(SQLite::Statement& query, const Values& values, const std::vector<std::string>& columns,
             bool skipKey)
{
    for (std::size_t i = skipKey ? 1 : 0; i < columns.size(); ++i) {
        const std::string parameter = ":" + columns[i];
        const auto it = values.find(columns[i]);
        // NULL is bound explicitly because SQLite keeps bindings across a reset: a reused
        // statement would otherwise write the value of the row before.
        if (it == values.end())
            query.bind(parameter);
        else
            query.bind(parameter, it->second);
    }
}

// The reverse of bindRow(). Columns are looked up by name, so their order in the result does not
// matter, but each one except rowid must be in it. Entries of the map that are not in the list
// stay as they were.
void fillRow(Values& values, SQLite::Statement& query, const std::vector<std::string>& columns)
{
    for (const std::string& name : columns) {
        // "SELECT *" does not return the implicit row id.
        if (name == "rowid")
            continue;
        const SQLite::Column column = query.getColumn(name.c_str());
        // Erasing keeps NULL apart from an empty string, which stays as an entry, and clears what
        // a reused row held before.
        if (column.isNull())
            values.erase(name);
        else
            values[name] = column.getString();
    }
}

std::string keyOf(const Values& values, const std::vector<std::string>& columns)
{
    // The list must have at least one column. A row without a key gives an empty string.
    const auto it = values.find(columns[0]);
    return it == values.end() ? std::string() : it->second;
}

} // namespace

// Entry is used as an enumerator of kx::dao::Table, which makes each table's row a type of its own
// with its own specializations. setPrimaryKey() stores the key under the first column name, where
// primaryKey() and bind() then find it.
#define KIVO_TEST_DEFINE_CATALOGUE_ROW(Entry)                                                                \
    KX_DAO_TABLE_FROM_CATALOGUE(kivo::test::CatalogueRow<kx::dao::Table::Entry>, Entry);                     \
    template <>                                                                                              \
    std::string KxBaseDao<kivo::test::CatalogueRow<kx::dao::Table::Entry>>::primaryKey(                      \
        const kivo::test::CatalogueRow<kx::dao::Table::Entry>& row)                                          \
    {                                                                                                        \
        return keyOf(row.values, columnNames);                                                               \
    }                                                                                                        \
    template <>                                                                                              \
    void KxBaseDao<kivo::test::CatalogueRow<kx::dao::Table::Entry>>::setPrimaryKey(                          \
        kivo::test::CatalogueRow<kx::dao::Table::Entry>* row, const std::string& key)                        \
    {                                                                                                        \
        row->values[columnNames[0]] = key;                                                                   \
    }                                                                                                        \
    template <>                                                                                              \
    void KxBaseDao<kivo::test::CatalogueRow<kx::dao::Table::Entry>>::bind(                                   \
        SQLite::Statement& query, const kivo::test::CatalogueRow<kx::dao::Table::Entry>& row, bool skipKey)  \
    {                                                                                                        \
        bindRow(query, row.values, columnNames, skipKey);                                                    \
    }                                                                                                        \
    template <>                                                                                              \
    void KxBaseDao<kivo::test::CatalogueRow<kx::dao::Table::Entry>>::fillFromQuery(                          \
        kivo::test::CatalogueRow<kx::dao::Table::Entry>* row, SQLite::Statement& query)                      \
    {                                                                                                        \
        fillRow(row->values, query, columnNames);                                                            \
    }

// A table needs a line here before its rows can go through these helpers. Listing one twice does
// not compile, as the specializations would be defined again.
KIVO_TEST_DEFINE_CATALOGUE_ROW(FhirPatient)
KIVO_TEST_DEFINE_CATALOGUE_ROW(FhirEncounter)
KIVO_TEST_DEFINE_CATALOGUE_ROW(KivoUser)
KIVO_TEST_DEFINE_CATALOGUE_ROW(KivoGroup)
KIVO_TEST_DEFINE_CATALOGUE_ROW(PersonalGroup)
KIVO_TEST_DEFINE_CATALOGUE_ROW(MediaFile)
KIVO_TEST_DEFINE_CATALOGUE_ROW(MediaFileUpload)
KIVO_TEST_DEFINE_CATALOGUE_ROW(MediaFileUploadEvent)
KIVO_TEST_DEFINE_CATALOGUE_ROW(ChangeNotification)
KIVO_TEST_DEFINE_CATALOGUE_ROW(WebRequest)
KIVO_TEST_DEFINE_CATALOGUE_ROW(FaxContact)
KIVO_TEST_DEFINE_CATALOGUE_ROW(Conversation)
KIVO_TEST_DEFINE_CATALOGUE_ROW(ChatMessage)
KIVO_TEST_DEFINE_CATALOGUE_ROW(ChatMessageAttachment)
KIVO_TEST_DEFINE_CATALOGUE_ROW(MessageStatusLog)
