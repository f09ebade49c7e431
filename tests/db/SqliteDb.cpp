/*
 * Runs SQL for the tests over one SQLite connection. Every query passes through run(), which
 * prepares, binds, steps and finalizes one statement and returns SQLite's message, empty on
 * success. exec() and rows() turn that message into a test failure, while tryExec() hands it to
 * the caller. number() builds on text(), text() on column() and column() on rows(), so a failing
 * query is reported once and the caller still gets the rows read before the error.
 */
#include "SqliteDb.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace kivo::test {

const std::string SqliteDb::null = "<null>";

SqliteDb::SqliteDb(const QString& path)
{
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << "cannot open " << path.toStdString() << ": " << sqlite3_errmsg(m_db);
}

SqliteDb::~SqliteDb()
{
    // close_v2 puts off the real close while a statement prepared through handle() is still open.
    sqlite3_close_v2(m_db);
}

bool SqliteDb::exec(const QString& sql, const QVariantList& params)
{
    const QString error = run(sql, params, nullptr);
    EXPECT_TRUE(error.isEmpty()) << sql.toStdString() << "\n  failed: " << error.toStdString();
    return error.isEmpty();
}

QString SqliteDb::tryExec(const QString& sql, const QVariantList& params)
{
    return run(sql, params, nullptr);
}

std::vector<std::vector<std::string>> SqliteDb::rows(const QString& sql, const QVariantList& params)
{
    std::vector<std::vector<std::string>> out;
    const QString error = run(sql, params, &out);
    EXPECT_TRUE(error.isEmpty()) << sql.toStdString() << "\n  failed: " << error.toStdString();
    return out;
}

std::vector<std::string> SqliteDb::column(const QString& sql, const QVariantList& params)
{
    std::vector<std::string> out;
    for (const auto& row : rows(sql, params)) {
        out.push_back(row.empty() ? null : row.front());
    }
    return out;
}

std::string SqliteDb::text(const QString& sql, const QVariantList& params)
{
    const auto values = column(sql, params);
    return values.empty() ? null : values.front();
}

long long SqliteDb::number(const QString& sql, const QVariantList& params)
{
    const std::string value = text(sql, params);
    // NULL and an empty result both give 0. Text that does not start with a number makes stoll
    // throw.
    return value == null ? 0 : std::stoll(value);
}

QString SqliteDb::run(const QString& sql, const QVariantList& params,
                      std::vector<std::vector<std::string>>* out)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, utf8.constData(), utf8.size(), &statement, nullptr) != SQLITE_OK) {
        return QString::fromUtf8(sqlite3_errmsg(m_db));
    }
    for (int i = 0; i < params.size(); ++i) {
        const QVariant& value = params.at(i);
        // Tested before the type, because a QVariant can be null and still have a type such as
        // Int.
        if (value.isNull()) {
            sqlite3_bind_null(statement, i + 1);
        } else if (value.type() == QVariant::Int || value.type() == QVariant::LongLong) {
            sqlite3_bind_int64(statement, i + 1, value.toLongLong());
        } else {
            // Any other type is bound as text, a bool as the word "true" or "false". The bytes die
            // with this block, so SQLITE_TRANSIENT makes SQLite take its own copy.
            const QByteArray bytes = value.toString().toUtf8();
            sqlite3_bind_text(statement, i + 1, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
        }
    }
    int rc;
    // Steps to the end even when no rows are wanted, since an error may come only at a later row.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        if (!out) {
            continue;
        }
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
            row.emplace_back(value ? std::string(value) : null);
        }
        out->push_back(std::move(row));
    }
    QString error;
    if (rc != SQLITE_DONE) {
        error = QString::fromUtf8(sqlite3_errmsg(m_db));
    }
    sqlite3_finalize(statement);
    return error;
}

} // namespace kivo::test
