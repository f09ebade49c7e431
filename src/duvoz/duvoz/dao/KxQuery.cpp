/*
 * Turns a Query into the text of one SELECT and the values to bind to it. selectStatement() first
 * checks the column names and then writes joins, conditions, order and limit in the sequence SQL
 * demands. One running index numbers the parameters across all conditions, so value i always
 * belongs to :qvaluei, and bindValues() relies on that. Raw conditions are the exception: they
 * enter the text as written, with neither check nor parameter.
 */
#include "duvoz/duvoz/dao/KxQuery.h"

#include "duvoz/duvoz/dao/KxTableCatalogue.h"
#include "duvoz/duvoz/log/KxLog.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>

namespace kx::dao {

namespace {

const char* conditionText(Query::Condition condition)
{
    switch (condition) {
    case Query::Equal:
        return "=";
    case Query::NotEqual:
        return "!=";
    case Query::Less:
        return "<";
    case Query::LessOrEqual:
        return "<=";
    case Query::Greater:
        return ">";
    case Query::GreaterOrEqual:
        return ">=";
    // Both share the operator; appendComparison() adds the ESCAPE clause that sets them apart.
    case Query::Like:
    case Query::LikeEscaped:
        return "LIKE";
    }
    return "";
}

// The text brings its own leading space, so it can be appended directly and None leaves no trace.
const char* collationText(Query::Collation collation)
{
    switch (collation) {
    case Query::None:
        return "";
    case Query::Binary:
        return " COLLATE BINARY";
    case Query::NoCase:
        return " COLLATE NOCASE";
    case Query::RTrim:
        return " COLLATE RTRIM ";
    }
    return "";
}

const char* linkWord(Query::Operator op)
{
    return op == Query::Or ? "OR" : "AND";
}

// Comparison, parameter number N, collation; its value joins the list.
void appendComparison(std::string& sql, const std::string& column, Query::Condition condition,
                      Query::Collation collation, const std::string& value, unsigned& index,
                      std::vector<std::string>* values)
{
    // Equal with NoCase on column "name" at index 2 gives "name = :qvalue2 COLLATE NOCASE".
    sql += column + " " + conditionText(condition) + " :qvalue" + std::to_string(index) +
           collationText(collation);
    if (condition == Query::LikeEscaped)
        sql += " ESCAPE '\\'";
    // The index moves on even when no list is passed, so the parameter numbers do not depend on
    // it.
    if (values)
        values->push_back(value);
    ++index;
}

// Own columns are given as positions in columnNames, so a bad one has to be caught before it is
// used as an index.
bool ownColumnInRange(uint32_t column, const std::vector<std::string>& columnNames)
{
    if (column < columnNames.size())
        return true;
    KXLOG_FATAL("Assertion failed: column < columnNames.size()");
    return false;
}

// Names written into the text come from kxlib's table list, never from data.
bool isKnownColumn(const std::string& table, const std::string& column)
{
    const TableDescription* description = TableCatalogue::find(table);
    if (description && std::find(description->columnNames.begin(), description->columnNames.end(), column) !=
                           description->columnNames.end()) {
        return true;
    }
    KXLOG_ERROR("Refusing a query on '{}.{}': kxlib has no such table column", table, column);
    return false;
}

// Stops at the first unusable column. Once this has passed, selectStatement() may index
// columnNames without further checks.
bool isValid(const std::vector<std::string>& columnNames, const Query& query)
{
    for (const Query::ColumnDesc& condition : query.columns) {
        if (!ownColumnInRange(condition.column, columnNames))
            return false;
    }
    for (const Query::ColumnOrderPair& order : query.orderBy) {
        if (!ownColumnInRange(order.column, columnNames))
            return false;
    }
    for (const Query::JoinDesc& join : query.joins) {
        if (!ownColumnInRange(join.selfColumn, columnNames) || !isKnownColumn(join.table, join.otherColumn))
            return false;
    }
    for (const Query::ConditionsInParenthesis& group : query.conditionsInParenthesis) {
        for (const Query::OtherColumnDesc& condition : group.conditions) {
            if (!isKnownColumn(condition.table, condition.column))
                return false;
        }
    }
    for (const Query::OtherColumnDesc& condition : query.otherColumns) {
        if (!isKnownColumn(condition.table, condition.column))
            return false;
    }
    return true;
}

// Groups without conditions do not count, since they write nothing and would leave a bare WHERE
// behind.
bool hasWhereClause(const Query& query)
{
    const bool anyGroup =
        std::any_of(query.conditionsInParenthesis.begin(), query.conditionsInParenthesis.end(),
                    [](const Query::ConditionsInParenthesis& g) { return !g.conditions.empty(); });
    return !query.columns.empty() || anyGroup || !query.otherColumns.empty() || !query.rawConditions.empty();
}

} // namespace

// Puts a backslash before the two LIKE wildcards and before the backslash itself: "5%_a" becomes
// "5\%\_a".
std::string Query::escapeLikeText(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '\\' || c == '%' || c == '_')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Must be used with LikeEscaped: without an ESCAPE clause SQLite takes the backslash as an
// ordinary character. "50%" becomes "%50\%%".
std::string Query::containsPattern(const std::string& text)
{
    return "%" + escapeLikeText(text) + "%";
}

// The statement has to be prepared from the `sql` built along with these values, as the names are
// derived from their positions.
void SelectStatement::bindValues(SQLite::Statement& statement) const
{
    std::string logged;
    for (std::size_t i = 0; i < values.size(); ++i) {
        statement.bind(":qvalue" + std::to_string(i), values[i]);
        if (logSql)
            logged += std::to_string(i) + ":" + values[i] + "; ";
    }
    if (logSql)
        KXLOG_DEBUG("Bound values: {}", logged);
}

// Writes the conditions without a WHERE and returns the next free index: two conditions from index
// 3 use :qvalue3 and :qvalue4 and return 5.
unsigned appendColumnConditions(std::string& sql, unsigned firstIndex, const char* tableName,
                                const std::vector<std::string>& columnNames,
                                const std::vector<Query::ColumnDesc>& columns, bool qualify,
                                std::vector<std::string>* values)
{
    // All columns are checked before anything is written, so a bad one leaves `sql` and `values`
    // untouched.
    for (const Query::ColumnDesc& condition : columns) {
        if (!ownColumnInRange(condition.column, columnNames))
            return firstIndex;
    }
    unsigned index = firstIndex;
    bool first = true;
    for (const Query::ColumnDesc& condition : columns) {
        // The operator links a condition to the one before it, so that of the first is ignored.
        if (!first)
            sql += condition.op == Query::Or ? " OR " : " AND ";
        first = false;
        const std::string& name = columnNames[condition.column];
        appendComparison(sql, qualify ? std::string(tableName) + "." + name : name, condition.condition,
                         condition.collation, condition.value, index, values);
    }
    return index;
}

// A query that fails the check gives a statement with empty `sql`, which the caller must not run.
SelectStatement selectStatement(const std::string& selectList, const char* tableName,
                                const std::vector<std::string>& columnNames, const Query& query)
{
    SelectStatement select;
    select.logSql = query.logSql;
    if (!isValid(columnNames, query))
        return select;

    const std::string table = tableName;
    // Bare names do while there is one table; with a join the same name may occur in both.
    const bool qualify = !query.joins.empty();
    const auto ownColumn = [&](uint32_t column) {
        return qualify ? table + "." + columnNames[column] : columnNames[column];
    };

    std::string sql = "SELECT " + selectList + " FROM " + table + " ";
    for (const Query::JoinDesc& join : query.joins) {
        sql += " INNER JOIN " + join.table + " ON " + join.table + "." + join.otherColumn + " = " + table +
               "." + columnNames[join.selfColumn];
    }

    if (hasWhereClause(query))
        sql += " WHERE ";
    unsigned index =
        appendColumnConditions(sql, 0, tableName, columnNames, query.columns, qualify, &select.values);

    for (const Query::ConditionsInParenthesis& group : query.conditionsInParenthesis) {
        if (group.conditions.empty())
            continue;
        // The index counts the conditions written so far, so 0 means that nothing precedes and no
        // link word is needed.
        if (index > 0)
            sql += std::string(" ") + linkWord(group.op) + " ";
        // Only these groups get parentheses. Elsewhere SQL's precedence applies and AND binds
        // tighter than OR, so an OR that must stay together belongs in a group.
        sql += "(";
        bool first = true;
        for (const Query::OtherColumnDesc& condition : group.conditions) {
            if (!first)
                sql += condition.op == Query::Or ? " OR " : " AND ";
            first = false;
            appendComparison(sql, condition.table + "." + condition.column, condition.condition,
                             condition.collation, condition.value, index, &select.values);
        }
        sql += ")";
    }

    for (const Query::OtherColumnDesc& condition : query.otherColumns) {
        if (index > 0)
            sql += std::string(" ") + linkWord(condition.op) + " ";
        appendComparison(sql, condition.table + "." + condition.column, condition.condition,
                         condition.collation, condition.value, index, &select.values);
    }

    // No link word is added, so text that follows other conditions or raw texts must begin with
    // its own AND or OR.
    for (const std::string& raw : query.rawConditions)
        sql += " " + raw + " ";

    for (std::size_t i = 0; i < query.orderBy.size(); ++i) {
        sql += i == 0 ? " ORDER BY " : ", ";
        sql += ownColumn(query.orderBy[i].column);
        // Only 1 means descending; other values keep SQLite's ascending default.
        if (query.orderBy[i].order == 1)
            sql += " DESC";
    }

    // SQLite reads OFFSET only after a LIMIT; -1 is its "no limit".
    if (query.limit > 0)
        sql += " LIMIT " + std::to_string(query.limit);
    else if (query.offset > 0)
        sql += " LIMIT -1";
    // An offset of 20 without a limit ends as " LIMIT -1 OFFSET 20".
    if (query.offset > 0)
        sql += " OFFSET " + std::to_string(query.offset);

    if (query.logSql)
        KXLOG_DEBUG("SQL: {}", sql);
    select.sql = std::move(sql);
    return select;
}

} // namespace kx::dao
