#pragma once

#include <QString>
#include <QVariant>

#include <string>
#include <vector>

struct sqlite3;

namespace kivo::test {

// One SQLite connection of a schema test, with the few helpers the tests need.
// Failures are reported as GoogleTest failures carrying SQLite's message, so a
// test reads as a list of statements and expectations.
class SqliteDb
{
public:
    // A NULL column value as the text helpers return it.
    static const std::string null;

    explicit SqliteDb(const QString& path = QStringLiteral(":memory:"));
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    sqlite3* handle() const { return m_db; }

    // Runs one statement with its positional parameters bound (?1, ?2, ...).
    // Returns false and records a test failure when it fails.
    bool exec(const QString& sql, const QVariantList& params = {});
    // Like exec(), but an expected failure: returns SQLite's message, empty on success.
    QString tryExec(const QString& sql, const QVariantList& params = {});

    // All rows of a query, every value as text.
    std::vector<std::vector<std::string>> rows(const QString& sql, const QVariantList& params = {});
    // The first column of every row.
    std::vector<std::string> column(const QString& sql, const QVariantList& params = {});
    // The first column of the first row; null when there is no row.
    std::string text(const QString& sql, const QVariantList& params = {});
    long long number(const QString& sql, const QVariantList& params = {});

private:
    QString run(const QString& sql, const QVariantList& params, std::vector<std::vector<std::string>>* out);

    sqlite3* m_db = nullptr;
};

} // namespace kivo::test
