#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace SQLite {
class Statement;
}

namespace kx::dao {

// A select of one record type's rows beyond "one column equals one value":
// conditions on its own columns, parenthesised groups and conditions on the
// columns of joined tables, inner joins, an order and a page. KxBaseDao turns
// it into one SELECT. Every value is bound as a parameter, as text; table and
// column names must be kxlib's own (see TableCatalogue), or the select is
// refused before anything is prepared.
struct Query
{
    // How a condition links to what is written before it; the first
    // condition's operator is not used.
    enum Operator : int32_t { And = 0, Or = 1 };
    enum Condition : int32_t {
        Equal = 0,
        NotEqual = 1,
        Less = 2,
        LessOrEqual = 3,
        Greater = 4,
        GreaterOrEqual = 5,
        // The pattern's "%" and "_" are wildcards: for patterns the program writes.
        Like = 6,
        // "\" escapes the next character of the pattern: for patterns built
        // around text a user typed, with escapeLikeText().
        LikeEscaped = 7,
    };
    // Written after the parameter.
    enum Collation : int32_t { None = 0, Binary = 1, NoCase = 2, RTrim = 3 };

    // A condition on a column of the record's own table, by its index.
    struct ColumnDesc
    {
        ColumnDesc(unsigned column, std::string value, Operator op = And, Condition condition = Equal,
                   Collation collation = None)
            : column(column), value(std::move(value)), op(op), condition(condition), collation(collation)
        {}
        uint32_t column;
        std::string value;
        Operator op;
        Condition condition;
        Collation collation;
    };

    // A condition on a column named with its table, normally a joined one.
    struct OtherColumnDesc
    {
        OtherColumnDesc(std::string table, std::string column, std::string value, Operator op = And,
                        Condition condition = Equal, Collation collation = None)
            : table(std::move(table)), column(std::move(column)), value(std::move(value)), op(op),
              condition(condition), collation(collation)
        {}
        std::string table;
        std::string column;
        std::string value;
        Operator op;
        Condition condition;
        Collation collation;
    };

    // Conditions written as one parenthesised term.
    struct ConditionsInParenthesis
    {
        Operator op = And; // the link of the whole group to what precedes it
        std::vector<OtherColumnDesc> conditions;
    };

    // INNER JOIN table ON table.otherColumn = own table's column selfColumn.
    struct JoinDesc
    {
        uint32_t selfColumn;
        std::string table;
        std::string otherColumn;
    };

    struct ColumnOrderPair
    {
        uint32_t column;
        int32_t order = 0; // 1 descending, anything else ascending
    };

    std::vector<ColumnDesc> columns;
    std::vector<ConditionsInParenthesis> conditionsInParenthesis;
    std::vector<ColumnOrderPair> orderBy;
    std::vector<JoinDesc> joins;
    std::vector<OtherColumnDesc> otherColumns;
    // Written into the WHERE clause as they are, after every other condition,
    // each with its own leading "AND " or "OR ": fixed SQL of the program
    // only, never data, which goes into the conditions above.
    std::vector<std::string> rawConditions;
    int32_t offset = 0;  // written when above 0
    int32_t limit = 0;   // written when above 0
    bool logSql = false; // the text and the bound values at debug level

    // The text with "\", "%" and "_" escaped by "\", for a LikeEscaped pattern.
    static std::string escapeLikeText(const std::string& text);
    // A LikeEscaped pattern matching any value that contains the text.
    static std::string containsPattern(const std::string& text);
};

// A query turned into SQL: the text, and the values of ":qvalue0",
// ":qvalue1", … in that order.
struct SelectStatement
{
    std::string sql; // empty when the query was refused
    std::vector<std::string> values;
    bool logSql = false;

    bool isRefused() const { return sql.empty(); }
    // Binds every value as text; with logSql, logs them ("Bound values: 0:3; 1:200; ").
    void bindValues(SQLite::Statement& statement) const;
};

// The SELECT of `selectList` from `tableName` for the query. A column index
// outside `columnNames`, or a table or column name that is none of kxlib's,
// refuses the query with a log line. With logSql the text is logged here.
SelectStatement selectStatement(const std::string& selectList, const char* tableName,
                                const std::vector<std::string>& columnNames, const Query& query);

// Appends the conditions on own columns (the first without a connecting
// word), numbering parameters from `firstIndex`, each column written
// "table.column" when `qualify` is set; returns the next free number. Adds
// each value to `values` when given. A column index outside `columnNames`
// is logged and nothing is appended.
unsigned appendColumnConditions(std::string& sql, unsigned firstIndex, const char* tableName,
                                const std::vector<std::string>& columnNames,
                                const std::vector<Query::ColumnDesc>& columns, bool qualify,
                                std::vector<std::string>* values = nullptr);

} // namespace kx::dao
