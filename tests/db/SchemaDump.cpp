/*
 * Turns the schema of an open SQLite database into sorted lines of text that can be compared with
 * another dump. dumpSchema reads the list of objects, finds the virtual tables first, and then
 * writes lines by the kind of object, handing ordinary tables to dumpTable for their columns, keys
 * and constraints. Catalogue reads go through query, which returns values as text or as a null
 * QVariant, so callers convert numbers back and test for null themselves.
 */
#include "SchemaDump.h"

#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QVariant>

#include <sqlite3.h>

#include <map>

namespace kivo::test {

namespace {

using Row = QVariantList;

// Every row of a query with one text parameter.
QList<Row> query(sqlite3* db, const char* sql, const QString& parameter = QString())
{
    QList<Row> rows;
    sqlite3_stmt* statement = nullptr;
    // A statement that cannot be prepared gives an empty list, which looks the same as a query
    // without rows. SQLite leaves the handle null in that case, so there is nothing to finalize.
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        return rows;
    }
    const QByteArray bound = parameter.toUtf8();
    // Queries without a placeholder skip the binding, so the parameter can be left out for them.
    if (sqlite3_bind_parameter_count(statement) > 0) {
        sqlite3_bind_text(statement, 1, bound.constData(), bound.size(), SQLITE_TRANSIENT);
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        Row row;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            // SQLite converts numbers to text here and returns null for NULL. The pointer holds
            // only until the next step, so the text is copied into the row at once.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
            row << (text ? QVariant(QString::fromUtf8(text)) : QVariant());
        }
        rows << row;
    }
    sqlite3_finalize(statement);
    return rows;
}

QString withoutBlanks(QString text)
{
    // Removes white space everywhere, not just at the ends: "VARCHAR (20)" becomes "VARCHAR(20)",
    // and blanks inside a quoted default go as well.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return text.remove(blanks);
}

QString indexColumns(sqlite3* db, const QString& index)
{
    QStringList columns;
    for (const Row& row : query(db, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno", index)) {
        // SQLite reports no name for an indexed expression, so an index on a and LOWER(b) reads
        // "(a, <expression>)".
        columns << (row.at(0).isNull() ? QStringLiteral("<expression>") : row.at(0).toString());
    }
    return QStringLiteral("(") + columns.join(QStringLiteral(", ")) + QStringLiteral(")");
}

void dumpTable(sqlite3* db, const QString& table, QStringList* lines)
{
    *lines << QStringLiteral("table ") + table;

    // Sorted by the position in the key, not in the table: with PRIMARY KEY (b, a), b has position
    // 1 and a has 2, so the line reads "b, a".
    QMap<int, QString> keyColumns;
    bool autoincrement = false;
    for (const Row& row : query(db, "SELECT cid, name, type, \"notnull\", dflt_value, pk "
                                    "FROM pragma_table_info(?1) ORDER BY cid", table)) {
        const QString name = row.at(1).toString();
        // SQLite counts columns from 0, the dump from 1.
        QString line = QStringLiteral("column %1 %2 %3 %4")
                           .arg(table)
                           .arg(row.at(0).toInt() + 1)
                           .arg(name, withoutBlanks(row.at(2).toString().toUpper()));
        if (row.at(3).toInt() != 0) {
            line += QStringLiteral(" not-null");
        }
        if (!row.at(4).isNull()) {
            // Expression defaults are declared in parentheses, which some
            // SQLite versions report and others drop.
            QString value = withoutBlanks(row.at(4).toString());
            if (value.startsWith(QLatin1Char('(')) && value.endsWith(QLatin1Char(')'))) {
                value = value.mid(1, value.size() - 2);
            }
            line += QStringLiteral(" default ") + value;
        }
        const char* collation = nullptr;
        int autoinc = 0;
        const QByteArray tableUtf8 = table.toUtf8();
        const QByteArray nameUtf8 = name.toUtf8();
        if (sqlite3_table_column_metadata(db, "main", tableUtf8.constData(), nameUtf8.constData(), nullptr,
                                          &collation, nullptr, nullptr, &autoinc) == SQLITE_OK) {
            if (collation && QString::fromUtf8(collation).compare(QLatin1String("BINARY"), Qt::CaseInsensitive)) {
                line += QStringLiteral(" collate ") + QString::fromUtf8(collation).toUpper();
            }
        }
        // The pk value is 0 for a column outside the key and otherwise its position, counted from
        // 1.
        if (row.at(5).toInt() > 0) {
            keyColumns.insert(row.at(5).toInt(), name);
            autoincrement = autoincrement || autoinc != 0;
        }
        *lines << line;
    }
    if (!keyColumns.isEmpty()) {
        *lines << QStringLiteral("primary-key %1 (%2)%3")
                      .arg(table, keyColumns.values().join(QStringLiteral(", ")),
                           autoincrement ? QStringLiteral(" autoincrement") : QString());
    }

    // Foreign keys: one line per constraint, its columns in order.
    struct ForeignKey
    {
        QStringList from;
        QStringList to;
        QString target;
        QString actions;
    };
    // A constraint over several columns gives one row per column under the same id, in seq order,
    // so its rows gather in one entry.
    std::map<int, ForeignKey> foreignKeys;
    for (const Row& row : query(db, "SELECT id, \"table\", \"from\", \"to\", on_update, on_delete "
                                    "FROM pragma_foreign_key_list(?1) ORDER BY id, seq", table)) {
        ForeignKey& key = foreignKeys[row.at(0).toInt()];
        key.target = row.at(1).toString();
        key.from << row.at(2).toString();
        // SQLite gives NULL when the constraint names just the target table, which leaves an empty
        // name here.
        key.to << row.at(3).toString();
        // The actions come again with each column's row; without the clearing, a key of two
        // columns would list them twice. NO ACTION is the default and is not written.
        key.actions.clear();
        if (row.at(5).toString() != QLatin1String("NO ACTION")) {
            key.actions += QStringLiteral(" on-delete ") + row.at(5).toString();
        }
        if (row.at(4).toString() != QLatin1String("NO ACTION")) {
            key.actions += QStringLiteral(" on-update ") + row.at(4).toString();
        }
    }
    for (const auto& entry : foreignKeys) {
        const ForeignKey& key = entry.second;
        *lines << QStringLiteral("foreign-key %1 (%2) -> %3 (%4)%5")
                      .arg(table, key.from.join(QStringLiteral(", ")), key.target,
                           key.to.join(QStringLiteral(", ")), key.actions);
    }

    // Origin 'u' marks the indexes SQLite made for UNIQUE constraints. Their columns are written
    // instead of their generated names; indexes from CREATE INDEX are handled in dumpSchema.
    for (const Row& row : query(db, "SELECT name FROM pragma_index_list(?1) WHERE origin = 'u'", table)) {
        *lines << QStringLiteral("unique %1 %2").arg(table, indexColumns(db, row.at(0).toString()));
    }
}

} // namespace

QStringList dumpSchema(sqlite3* db)
{
    // Group 1 is the timing, which may be absent, and group 2 the event. The pattern is tied to
    // the start of the text, so a DELETE or INSERT in the trigger's body is not taken for the
    // event.
    static const QRegularExpression triggerHead(
        QStringLiteral("^\\s*CREATE\\s+(?:TEMP\\s+|TEMPORARY\\s+)?TRIGGER\\s+(?:IF\\s+NOT\\s+EXISTS\\s+)?\\S+\\s+"
                       "(BEFORE\\s+|AFTER\\s+|INSTEAD\\s+OF\\s+)?(INSERT|DELETE|UPDATE)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    // The dot has to match line breaks too, since the declaration of a virtual table may run over
    // several lines.
    static const QRegularExpression usingClause(QStringLiteral("\\bUSING\\b(.*)$"),
                                                QRegularExpression::CaseInsensitiveOption
                                                    | QRegularExpression::DotMatchesEverythingOption);

    // The underscore is a wildcard in LIKE, so it is escaped to leave out just the names that
    // begin with "sqlite_", which SQLite keeps for itself.
    const QList<Row> objects = query(db, "SELECT type, name, tbl_name, sql FROM sqlite_master "
                                         "WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
    QSet<QString> virtualTables;
    for (const Row& object : objects) {
        if (object.at(3).toString().startsWith(QLatin1String("CREATE VIRTUAL TABLE"), Qt::CaseInsensitive)) {
            virtualTables << object.at(1).toString();
        }
    }
    // A table counts as a shadow by name alone: with a virtual table conversation_fts,
    // conversation_fts_data is one of its shadows.
    const auto isShadowOf = [&virtualTables](const QString& name) {
        for (const QString& owner : virtualTables) {
            if (name.startsWith(owner + QLatin1Char('_'))) {
                return true;
            }
        }
        return false;
    };

    QStringList lines;
    for (const Row& object : objects) {
        const QString type = object.at(0).toString();
        const QString name = object.at(1).toString();
        const QString table = object.at(2).toString();
        const QString sql = object.at(3).toString();
        // Virtual and shadow tables are listed with type "table" as well, so both are picked out
        // before the branch for ordinary tables.
        if (type == QLatin1String("table") && virtualTables.contains(name)) {
            lines << QStringLiteral("virtual-table %1 using %2")
                         .arg(name, withoutBlanks(usingClause.match(sql).captured(1)));
        } else if (type == QLatin1String("table") && isShadowOf(name)) {
            lines << QStringLiteral("shadow-table ") + name;
        } else if (type == QLatin1String("table")) {
            dumpTable(db, name, &lines);
        } else if (type == QLatin1String("index") && !sql.isEmpty()) {
            const bool unique = sql.startsWith(QLatin1String("CREATE UNIQUE"), Qt::CaseInsensitive);
            lines << QStringLiteral("index %1 on %2 %3%4")
                         .arg(name, table, indexColumns(db, name),
                              unique ? QStringLiteral(" unique") : QString());
        } else if (type == QLatin1String("trigger")) {
            const QRegularExpressionMatch head = triggerHead.match(sql);
            // SQLite takes BEFORE when a trigger names no timing. "INSTEAD OF" loses its blank
            // first and is then written as "instead-of".
            const QString timing = head.captured(1).trimmed().isEmpty()
                                       ? QStringLiteral("before")
                                       : withoutBlanks(head.captured(1)).toLower().replace(
                                             QLatin1String("insteadof"), QLatin1String("instead-of"));
            lines << QStringLiteral("trigger %1 on %2 %3 %4").arg(name, table, timing, head.captured(2).toLower());
        } else if (type == QLatin1String("view")) {
            lines << QStringLiteral("view ") + name;
        }
    }
    // Sorted as text, so the order of creation has no effect. Lines group by their first word, and
    // column 10 of a table comes before its column 2.
    lines.sort();
    return lines;
}

} // namespace kivo::test
