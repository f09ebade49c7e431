/*
 * Builds a cleared copy of an SQLite database by writing SQL on a single connection to which the
 * destination is attached. Fixed lists of tables and columns become a DatabaseScrub, and its copy
 * method reads the source's schema, recreates each object under the destination's name and fills
 * tables with INSERT ... SELECT statements whose select list decides, column by column, what gets
 * through. Scrubbing carries the connection and the first error through all steps, so a failed
 * step is noted while later ones still run. The order matters: tables and rows, then counters,
 * indexes and views, full-text tables, and triggers at the end.
 */
#include "db/DatabaseScrub.h"

#include "db/CopySteps.h"
#include "qslog/QsLog.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cstddef>

namespace {

// A table and the columns of it that stay, separated by spaces.
struct KeptColumns
{
    // Spelled exactly as in the schema: the later lookup compares case-sensitively, so a name in
    // other case would keep nothing.
    const char* table;
    const char* columns;
};

// What a support engineer reads in the user's database: who talked in which
// conversation when, how far each message got, which files and uploads exist
// and in what state, what the directory sync did. Names, addresses, texts,
// subjects, file names, URLs, keys and JSON bodies are not among them.
const KeptColumns mainDatabaseColumns[] = {
    {"active_directory_event", "type timestamp duration category"},
    {"active_directory_group",
     "object_guid usn_changed is_deleted is_sent_to_webserver webserver_error kivo_id status "
     "valid_state"},
    {"active_directory_sync_context", "invocation_id high_usn last_full_sync_datetime"},
    {"active_directory_user",
     "object_guid usn_changed user_account_control is_deleted is_sent_to_webserver "
     "webserver_error kivo_id status valid_state user_account_control_computed pwd_last_set"},
    {"active_directory_user_group_membership", "group_object_guid user_object_guid"},
    {"conversation", "created_at last_updated status contact_kivo_id conversation_uuid is_broadcast "
                     "redirect_kivo_id is_muted broadcast_sender_kivo_id"},
    {"conversation_event", "conversation_id type originator_kivo_id timestamp"},
    {"conversation_sweep_owed", "conversation_id"},
    {"conversation_leg_db14", "conversation_id user_id joined_at left_at"},
    {"cpt", "code version_year"},
    {"database_info", "version"},
    {"database_sequence", "value UUID"},
    {"emails_kivodirect_processed", "num_of_emails_processed last_accessed"},
    {"facility", "facility_type_id"},
    {"group_kivostor", "group_kivo_id kivo_id"},
    {"icd", "code version_year"},
    {"invitation", "uuid invated_at status kivo_id"},
    {"key_value", "key"},
    {"kivo_group", "kivo_id parent_kivo_id open_membership belongs can_broadcast can_message deleted type"},
    {"kivo_role", "kivo_id parent_group_kivo_id"},
    {"kivo_user", "kivo_id status favourite presence_status forwarding_kivo_id is_pager_only_user"},
    {"kx_change_notification", "subject kivo_id has_payload timestamp"},
    {"kx_fax_contact", "uuid is_created_by_user group_kivo_id"},
    {"kx_media_file", "mime size status timestamp encryption_method extra_key_kivo_id"},
    {"kx_media_file_upload", "upload_uuid kivostor_kivo_id share_type media_file_id status kivostor_status"},
    {"kx_media_file_upload_event", "upload_id type timestamp"},
    {"kx_web_request", "server_type uuid"},
    {"last_subject_seq", "user_id subject last_update seq operation DB_UUID"},
    {"last_updated_subject", "username subject last_update"},
    {"message", "conversation_id from_user_id to_user_id uuid ack_required timestamp delivery_status "
                "failed_attempts last_sent_at ack_received_at received_at read_at ack_sent_at rev seq "
                "is_rev_dirty local_created_time call_id has_attachment priority deleted type "
                "ack_sent_to_server_at total_recipient_count delivered_recipient_count "
                "self_delivery_status opened_sent opened_recipient_count acked_recipient_count "
                "recall_status response_to_message_uuid"},
    {"message_attachment", "uuid mime enc_method file_size status decrypted_size decrypted_modification_date "
                           "media_file_status"},
    {"message_db14", "conversation_id from_user_id to_user_id uuid ack_required timestamp delivery_status "
                     "failed_attempts last_sent_at ack_received_at received_at read_at ack_sent_at rev seq "
                     "is_rev_dirty local_created_time call_id has_attachment"},
    {"message_kivodirect_origin", "message_uuid interface_type rest_api_message_uuid sent_at delivered_at"},
    {"message_kivostor_status", "message_id kivostor_kivo_id status"},
    {"message_status_log", "message_id timestamp status kivo_id"},
    {"multiparty", "kivo_id is_owner"},
    {"nurse", "group_id"},
    {"personal_group_user", "personal_group_id user_kivo_id"},
    {"physician", "group_id group_flag specialty_id"},
    {"quick_message", "macro_used display_order uuid"},
    {"sip_contact", "contact_kivo_id type"},
    {"sip_server_info", "fqdn port transport last_updated multi_device"},
    {"user_group", "user_kivo_id group_kivo_id access_type"},
};

// Rows that are patients, their stays, notes and HL7 traffic, and messages
// kept encrypted for later: nothing in them is about the program.
const char* const mainDatabasePatientTables[] = {
    "fhir_encounter_participant",
    "fhir_encounter",
    "fhir_practitioner",
    "fhir_patient",
    "encounter_note",
    "encounter_icd",
    "encounter_cpt_modifier",
    "encounter_cpt",
    "encounter",
    "census",
    "patient_entry_cache",
    "patient",
    "pending_hl7message",
    "erroneous_hl7message",
    "encrypted_sip_message",
};

// What the log database says about the traffic without its content: which
// request or change went when, where to, how it ended and how long it took.
// Bodies, the URLs' queries (they hold search words) and SIP addresses stay
// home.
const KeptColumns logDatabaseColumns[] = {
    {"cn_log", "session sequence_id timestamp subject kivo_id feature processing_status"},
    {"push_notification_log", "session sequence_id timestamp call_id"},
    {"sip_log",
     "session sequence_id timestamp direction method status_code duration call_id cseq decryption_status"},
    {"web_log", "session sequence_id timestamp method url response_code duration json_error module"},
};

// Kept columns that hold URLs: the operation they name stays, their query
// and fragment go.
const char* const logDatabaseUrlColumns[] = {"web_log.url"};

// The array's size is deduced from the argument, so a list can grow without a count to update. The
// element type picks between this overload and the next.
template <std::size_t N> QStringList toList(const char* const (&names)[N])
{
    QStringList list;
    for (const char* name : names)
        list << QLatin1String(name);
    return list;
}

// Flattens each entry to "table.column" names, the form that keeps looks up: "cpt" with "code
// version_year" gives "cpt.code" and "cpt.version_year". Empty parts are skipped, so a doubled or
// trailing space, easily made where literals are joined over several lines, adds no nameless
// column.
template <std::size_t N> QStringList toList(const KeptColumns (&tables)[N])
{
    QStringList list;
    for (const KeptColumns& table : tables) {
        for (const QString& column :
             QString::fromLatin1(table.columns).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            list << QLatin1String(table.table) + QLatin1Char('.') + column;
    }
    return list;
}

// Makes an SQL identifier of any name, reserved words included, by doubling the quotes inside it:
// a"b becomes "a""b". The replacement works on a temporary copy because QString::replace changes
// the string it is called on.
QString quoted(const QString& identifier)
{
    return QLatin1Char('"') + QString(identifier).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// One object of the source's schema, with the CREATE statement SQLite stores for it.
struct SchemaEntry
{
    QString name;
    QString sql;
};

struct Column
{
    QString name;
    QString type;
    bool notNull = false;
    int primaryKeyPosition = 0;
};

// Runs the steps on one connection and keeps the first error.
class Scrubbing
{
public:
    explicit Scrubbing(QSqlDatabase& copy) : m_copy(copy) {}

    // Executes one statement and tells whether it worked; a failure is recorded here, so callers
    // need only decide whether to go on. The query is local, so its statement is finished before
    // the next step or a commit.
    bool run(const QString& statement)
    {
        QSqlQuery query(m_copy);
        if (query.exec(statement))
            return true;
        fail(QStringLiteral("Cannot clear the database copy: ") + statement + QStringLiteral(": ") +
             query.lastError().text());
        return false;
    }

    // The condition goes into the SQL as it stands, so it must be fixed text. Rowid order lets
    // objects be recreated in the order the schema table holds them. An empty list can mean no
    // match or a failed read; the recorded error tells them apart.
    QList<SchemaEntry> entries(const QString& condition)
    {
        QList<SchemaEntry> found;
        QSqlQuery query(m_copy);
        if (!query.exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE ") + condition +
                        QStringLiteral(" ORDER BY rowid"))) {
            fail(QStringLiteral("Cannot read the schema of the database copy: ") + query.lastError().text());
            return found;
        }
        while (query.next())
            found.append({query.value(0).toString(), query.value(1).toString()});
        return found;
    }

    QList<Column> columns(const QString& table)
    {
        QList<Column> found;
        QSqlQuery query(m_copy);
        if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table)))) {
            fail(QStringLiteral("Cannot read the columns of ") + table + QStringLiteral(": ") +
                 query.lastError().text());
            return found;
        }
        // Fields 1, 2, 3 and 5 are name, type, not-null flag and key position; field 4, the
        // default value, is not needed.
        while (query.next())
            found.append({query.value(1).toString(), query.value(2).toString(), query.value(3).toBool(),
                          query.value(5).toInt()});
        return found;
    }

    // The columns of the table's primary key and of its unique indexes.
    QSet<QString> uniqueColumns(const QString& table, const QList<Column>& columns)
    {
        QSet<QString> unique;
        // The key is taken from the columns themselves because an INTEGER PRIMARY KEY has no index
        // of its own and would not appear in the index list.
        for (const Column& column : columns)
            if (column.primaryKeyPosition > 0)
                unique.insert(column.name);
        QSqlQuery indexes(m_copy);
        if (!indexes.exec(QStringLiteral("PRAGMA index_list(%1)").arg(quoted(table)))) {
            fail(QStringLiteral("Cannot read the indexes of ") + table);
            return unique;
        }
        // Field 1 is the index's name and field 2 its unique flag; ordinary indexes put no demand
        // on the replacement values.
        while (indexes.next()) {
            if (!indexes.value(2).toBool())
                continue;
            QSqlQuery indexColumns(m_copy);
            if (!indexColumns.exec(
                    QStringLiteral("PRAGMA index_info(%1)").arg(quoted(indexes.value(1).toString()))))
                continue;
            // Every column of a multi-column unique index counts as unique by itself. That is
            // stricter than the index asks, but distinct values in one column are enough to
            // satisfy the whole.
            while (indexColumns.next())
                unique.insert(indexColumns.value(2).toString());
        }
        return unique;
    }

    // Tests by asking: a WITHOUT ROWID table refuses the statement, and LIMIT 0 keeps it from
    // fetching rows. A refusal is an answer here, so it is not recorded as an error.
    bool hasRowid(const QString& table)
    {
        QSqlQuery query(m_copy);
        return query.exec(QStringLiteral("SELECT rowid FROM %1 LIMIT 0").arg(quoted(table)));
    }

    // Each error is logged, but the first is the one kept, because later ones are often just its
    // consequences.
    void fail(const QString& error)
    {
        QLOG_ERROR() << error;
        if (m_error.isEmpty())
            m_error = error;
    }

    QString error() const { return m_error; }

private:
    QSqlDatabase& m_copy;
    QString m_error;
};

// The value SQLite gives the row itself: nothing of the user's in it.
bool isRowidAlias(const QList<Column>& columns, const Column& column)
{
    // The type must be INTEGER itself, in any case; INT does not make an alias. The key must also
    // be this single column: with a second key column at position 2 the loop below answers false.
    if (column.primaryKeyPosition != 1 ||
        column.type.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) != 0)
        return false;
    for (const Column& other : columns)
        if (other.primaryKeyPosition > 1)
            return false;
    return true;
}

} // namespace

// The column lists become sets because copy looks up each column of each table in them. A URL
// column that should also be reported by keeps and keptColumns has to be in both lists.
DatabaseScrub::DatabaseScrub(const QStringList& keptColumns, const QStringList& emptiedTables,
                             const QStringList& urlColumns)
    : m_keptColumns(keptColumns.begin(), keptColumns.end()),
      m_urlColumns(urlColumns.begin(), urlColumns.end()),
      m_emptiedTables(emptiedTables)
{}

// Built on the first call and shared afterwards; C++ makes the initialisation of a local static
// happen once even if threads arrive together.
const DatabaseScrub& DatabaseScrub::mainDatabase()
{
    static const DatabaseScrub scrub(toList(mainDatabaseColumns), toList(mainDatabasePatientTables));
    return scrub;
}

// web_log.url is in the kept list and in the URL list. The URL rule is tried first in copy, so
// being kept does not let the whole value through.
const DatabaseScrub& DatabaseScrub::logDatabase()
{
    static const DatabaseScrub scrub(toList(logDatabaseColumns), QStringList(), toList(logDatabaseUrlColumns));
    return scrub;
}

// Answers from the column list alone: it does not consider emptied tables, nor whether the value
// will be shortened as a URL.
bool DatabaseScrub::keeps(const QString& table, const QString& column) const
{
    return m_keptColumns.contains(table + QLatin1Char('.') + column);
}

// Sorted because a QSet has no dependable order.
QStringList DatabaseScrub::keptColumns() const
{
    QStringList columns(m_keptColumns.begin(), m_keptColumns.end());
    columns.sort();
    return columns;
}

// The connection must have no transaction open on entry: SQLite ignores the foreign_keys setting
// inside one, and each table begins its own. Both settings made here stay on the connection
// afterwards.
QString DatabaseScrub::copy(QSqlDatabase& source, const QString& destination) const
{
    Scrubbing scrubbing(source);
    const QString into = quoted(destination) + QLatin1Char('.');
    // Sorting for an index must not spill rows into a temporary file.
    scrubbing.run(QStringLiteral("PRAGMA temp_store = MEMORY"));
    // Tables are filled one at a time and references may be replaced by NULL or other values, so
    // enforcement could reject rows whose counterpart is not there yet or no longer matches.
    scrubbing.run(QStringLiteral("PRAGMA foreign_keys = OFF"));

    // The schema as SQLite keeps it: its statements start with the
    // normalised "CREATE <kind> ", followed by the object's unqualified name.
    static const QRegularExpression createPrefix(
        QStringLiteral("^CREATE (TABLE|VIRTUAL TABLE|INDEX|UNIQUE INDEX|VIEW|TRIGGER) "));
    // Puts the destination before the object's own name: for a destination named copy, CREATE
    // INDEX i ON t(a) becomes CREATE INDEX "copy".i ON t(a). The table after ON stays bare, as
    // SQLite requires, and is looked up in the index's database. A statement without the expected
    // prefix gives an empty string.
    const auto inDestination = [&into](const QString& sql) {
        const QRegularExpressionMatch match = createPrefix.match(sql);
        if (!match.hasMatch())
            return QString();
        return sql.left(match.capturedEnd()) + into + sql.mid(match.capturedEnd());
    };
    // Tables a virtual table makes for itself come with it.
    QSet<QString> shadowTables;
    {
        QSqlQuery list(source);
        if (!list.exec(QStringLiteral("PRAGMA main.table_list")))
            scrubbing.fail(QStringLiteral("Cannot list the tables to copy: ") + list.lastError().text());
        // Field 1 is the name and field 2 the type. Were these tables copied as ordinary ones,
        // creating their virtual table later would collide with them.
        while (list.next())
            if (list.value(2).toString() == QLatin1String("shadow"))
                shadowTables.insert(list.value(1).toString());
    }
    // Automatic indexes of UNIQUE and PRIMARY KEY constraints have no SQL and arrive with their
    // table, while sqlite_ names are reserved and cannot be created by a statement. The underscore
    // is escaped because LIKE otherwise takes it for any character.
    const QList<SchemaEntry> schema = scrubbing.entries(
        QStringLiteral("sql IS NOT NULL AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"));
    QList<SchemaEntry> tables;
    QList<SchemaEntry> later; // indexes and views
    QList<SchemaEntry> virtualTables;
    QList<SchemaEntry> triggers;
    for (const SchemaEntry& entry : schema) {
        if (shadowTables.contains(entry.name))
            continue;
        if (entry.sql.startsWith(QLatin1String("CREATE TABLE ")))
            tables << entry;
        else if (entry.sql.startsWith(QLatin1String("CREATE VIRTUAL TABLE ")))
            virtualTables << entry;
        else if (entry.sql.startsWith(QLatin1String("CREATE TRIGGER ")))
            triggers << entry;
        else
            later << entry;
    }

    for (const SchemaEntry& table : qAsConst(tables)) {
        const QString created = inDestination(table.sql);
        if (created.isEmpty()) {
            scrubbing.fail(QStringLiteral("Cannot read how to make the table ") + table.name);
            continue;
        }
        if (!scrubbing.run(created))
            continue;
        const QList<Column> columns = scrubbing.columns(table.name);
        if (m_emptiedTables.contains(table.name) || columns.isEmpty())
            continue;
        const QSet<QString> unique = scrubbing.uniqueColumns(table.name, columns);
        const bool rowid = scrubbing.hasRowid(table.name);
        // Parallel lists: the value expression at a position fills the column name at the same
        // position, so every path that goes on to the INSERT must add to both.
        QStringList names;
        QStringList values;
        bool noRows = false;
        for (const Column& column : columns) {
            // The order of the tests below matters: the URL rule precedes the kept one, and NULL
            // is preferred to a made-up value. In the URL expression, /a/b#c?d is searched as
            // /a/b?c?d?, the first mark is at 5, and 4 characters remain: /a/b. The appended mark
            // lets a value without either character through whole.
            const QString name = quoted(column.name);
            names << name;
            if (m_urlColumns.contains(table.name + QLatin1Char('.') + column.name)) {
                // Up to the first "?" or "#", whichever comes first.
                values << QStringLiteral("CASE WHEN typeof(%1) <> 'text' THEN %1 ELSE "
                                         "substr(%1, 1, instr(replace(%1, '#', '?') || '?', '?') - 1) END")
                              .arg(name);
            } else if (keeps(table.name, column.name) || isRowidAlias(columns, column)) {
                // Keeping a rowid alias unchanged also leaves numeric references from other tables
                // pointing at the same row.
                values << name;
            } else if (!column.notNull) {
                // This suits a nullable column in a unique index too, since SQLite treats NULLs
                // there as distinct from one another.
                values << QStringLiteral("NULL");
            } else if (unique.contains(column.name)) {
                // Distinct as the key needs it, and saying nothing but where the row is.
                if (rowid)
                    values << QStringLiteral("rowid");
                else
                    noRows = true;
            } else {
                // Chosen row by row from the stored value's own type, since SQLite does not bind a
                // column to its declared one: 'abc' becomes an empty text, 42 and 4.2 become 0.
                values << QStringLiteral("CASE typeof(%1) WHEN 'text' THEN '' WHEN 'blob' THEN X'' ELSE 0 END")
                              .arg(name);
            }
        }
        // A required unique column is not kept and there is no rowid to stand in for it. The table
        // then stays empty, which is not counted as an error.
        if (noRows)
            continue;
        // Each table in a transaction of its own: what lies on disk between
        // them is a finished part of the copy.
        if (!source.transaction()) {
            scrubbing.fail(QStringLiteral("Cannot begin copying ") + table.name + QStringLiteral(": ") +
                           source.lastError().text());
            continue;
        }
        // With column a kept and nullable b not, table t gives INSERT INTO "copy"."t" ("a","b")
        // SELECT "a",NULL FROM main."t". All four parts go through one arg call, so a percent sign
        // in a name is not taken for a placeholder.
        const bool copied = scrubbing.run(QStringLiteral("INSERT INTO %1%2 (%3) SELECT %4 FROM main.%2")
                                              .arg(into, quoted(table.name), names.join(QLatin1Char(',')),
                                                   values.join(QLatin1Char(','))));
        // A failed INSERT was already recorded by run, so only a failed commit adds its error
        // here. Both cases roll back, or the next table could not begin its transaction.
        if (!copied || !source.commit()) {
            if (copied)
                scrubbing.fail(QStringLiteral("Cannot finish copying ") + table.name + QStringLiteral(": ") +
                               source.lastError().text());
            source.rollback();
        }
        CopySteps::passed(QStringLiteral("table ") + table.name);
    }
    // What AUTOINCREMENT handed out: numbers only.
    if (scrubbing.entries(QStringLiteral("name = 'sqlite_sequence'")).size() == 1)
        scrubbing.run(QStringLiteral("INSERT INTO %1sqlite_sequence (name, seq) SELECT name, seq FROM "
                                     "main.sqlite_sequence")
                          .arg(into));

    // Created after the rows, so each index is built once over the finished table instead of being
    // updated with every insert.
    for (const SchemaEntry& entry : qAsConst(later))
        scrubbing.run(inDestination(entry.sql));
    CopySteps::passed(QStringLiteral("indexes"));

    // A full-text index is made anew from what was copied; one that keeps
    // its own text starts empty.
    static const QRegularExpression fts5(QStringLiteral("USING\\s+fts5"),
                                         QRegularExpression::CaseInsensitiveOption);
    // Matches content='message' and content=message but not content='', because a letter or
    // underscore must follow the optional quote. The option content_rowid does not match either,
    // as its name goes on before the equals sign.
    static const QRegularExpression externalContent(QStringLiteral("content\\s*=\\s*['\"]?[A-Za-z_]"),
                                                    QRegularExpression::CaseInsensitiveOption);
    for (const SchemaEntry& table : qAsConst(virtualTables)) {
        if (!scrubbing.run(inDestination(table.sql)))
            continue;
        // FTS5 takes a command as an insert into the column named like the table itself. Rebuild
        // reads the content table in the same database as the index, so it sees the cleared rows
        // and not the source's.
        if (fts5.match(table.sql).hasMatch() && externalContent.match(table.sql).hasMatch())
            scrubbing.run(QStringLiteral("INSERT INTO %1%2 (%2) VALUES ('rebuild')").arg(into, quoted(table.name)));
    }
    CopySteps::passed(QStringLiteral("full-text indexes"));
    // Also after the rebuild, so that a trigger which maintains a full-text index acts on later
    // changes and adds nothing to what was just indexed.
    for (const SchemaEntry& trigger : qAsConst(triggers))
        scrubbing.run(inDestination(trigger.sql));
    CopySteps::passed(QStringLiteral("triggers"));
    return scrubbing.error();
}
