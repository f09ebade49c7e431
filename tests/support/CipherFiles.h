#pragma once

// Real SQLCipher files made in the tests, through SQLiteCpp on the linked
// SQLCipher: keyed in either form, in the format of an older major version,
// and damaged on purpose.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <fstream>
#include <string>

namespace kivo::test {

// A 32-byte raw key in hexadecimal, as the key store writes them.
inline const std::string hexKey = "2dd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d99";
inline const std::string otherHexKey = "0fd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d01";

inline std::string rawKeyPragma(const std::string& hex)
{
    return "PRAGMA key = \"x'" + hex + "'\"";
}

inline std::string passphrasePragma(const std::string& passphrase)
{
    std::string escaped;
    for (char c : passphrase) {
        escaped += c;
        if (c == '\'')
            escaped += '\'';
    }
    return "PRAGMA key = '" + escaped + "'";
}

// Table t(id INTEGER PRIMARY KEY, payload BLOB) with `rows` rows. An empty key
// pragma gives a plain SQLite file; compatibility 3 gives SQLCipher 3's format.
inline void makeCipherFile(const std::string& path, const std::string& keyPragma, int compatibility = 4,
                           int rows = 3, int payloadBytes = 16)
{
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    if (!keyPragma.empty()) {
        db.exec(keyPragma);
        db.exec("PRAGMA cipher_compatibility = " + std::to_string(compatibility));
    }
    db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, payload BLOB)");
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db, "INSERT INTO t (payload) VALUES (randomblob(?))");
    for (int i = 0; i < rows; ++i) {
        insert.bind(1, payloadBytes);
        insert.exec();
        insert.reset();
    }
    transaction.commit();
}

inline std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::string& path, const std::string& text)
{
    writeFileBytes(path, text);
}

} // namespace kivo::test
