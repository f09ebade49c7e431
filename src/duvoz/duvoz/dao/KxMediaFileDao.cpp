/*
 * Translates media file records to table rows and back, including the keys stored with a file, and
 * offers updates of single columns by id. The column reading sits in MediaFileDao::fillFromQuery,
 * which takes a prefix, so the same code serves a plain select and a select joined through
 * KxJoinedDao. A record may hold several extra keys but a row has room for one: bind asks the
 * record which to store, using the md5 of the program's own public key.
 */
#include "duvoz/duvoz/dao/KxMediaFileDao.h"

#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/dao/KxTableCatalogue.h"
#include "duvoz/duvoz/db/KxDatabase.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cstdint>
#include <limits>

KX_DAO_TABLE_FROM_CATALOGUE(kx::MediaFile, MediaFile);

namespace {

// Empty when there is no crypto object, so a record can be written without one.
std::string ownPublicKeyMd5()
{
    const kx::Crypto* crypto = kx::Crypto::instance();
    return crypto ? crypto->publicKeyMd5() : std::string();
}

} // namespace

template <>
void KxBaseDao<kx::MediaFile>::bind(SQLite::Statement& query, const kx::MediaFile& record,
                                    bool skipPrimaryKey)
{
    if (!skipPrimaryKey)
        query.bind(":id", record.id);
    query.bind(":mime", record.mime);
    query.bind(":key", record.key);
    query.bind(":file_name", record.fileName);
    // SQLite's integers are signed 64-bit; no file comes near the limit.
    query.bind(":size",
               static_cast<int64_t>(std::min<uint64_t>(record.size, std::numeric_limits<int64_t>::max())));
    query.bind(":checksum", record.checksum);
    query.bind(":thumbnail", record.thumbnail);
    query.bind(":url", record.url);
    query.bind(":encrypted_file_path", record.encryptedFilePath);
    query.bind(":decrypted_file_path", record.decryptedFilePath);
    query.bind(":status", record.status);
    query.bind(":timestamp", record.timestamp);
    query.bind(":encryption_method", record.encryptionMethod);
    query.bind(":encrypted_key", record.encryptedKey);
    query.bind(":public_key_md5", record.publicKeyMd5);
    const kx::MediaFile::ExtraKeyDescriptor* extra = record.extraKeyToStore(ownPublicKeyMd5());
    // Stands in when there is no extra key to store. It is declared outside the `if` because
    // `extra` points to it until the last bind. The empty texts it supplies are read back by
    // fillFromQuery as no extra key.
    const kx::MediaFile::ExtraKeyDescriptor none;
    if (!extra)
        extra = &none;
    query.bind(":extra_key_encrypted_key", extra->encryptedKey);
    query.bind(":extra_key_public_key_md5", extra->publicKeyMd5);
    query.bind(":extra_key_kivo_id", extra->kivoId);
}

template <> void KxBaseDao<kx::MediaFile>::fillFromQuery(kx::MediaFile* record, SQLite::Statement& query)
{
    kx::MediaFileDao::fillFromQuery(record, query, std::string());
}

namespace kx {

namespace {

using Dao = KxBaseDao<MediaFile>;

// Changes one column of the row with this id and leaves the others alone, so callers need not load
// the record first. The value is handed over as text.
bool updateOne(int id, unsigned column, const std::string& value, SQLite::Database& database)
{
    return Dao::update({{column, value}}, {{MediaFileDao::Id, std::to_string(id)}}, database);
}

} // namespace

// The prefix is empty for a plain select. KxJoinedDao passes the table's name and "_", since it
// selects the joined columns under such aliases: for a table T the column "id" is read as "T_id".
// Both places must build the names alike.
void MediaFileDao::fillFromQuery(MediaFile* record, SQLite::Statement& query, const std::string& prefix)
{
    const auto name = [&prefix](unsigned column) { return prefix + columnNames[column]; };
    // name() returns a temporary string, so its c_str() is good just until the call it is passed
    // to returns; do not keep the pointer.
    const auto text = [&](unsigned column) { return dao::textColumn(query, name(column).c_str()); };

    record->id = dao::intColumn(query, name(Id).c_str());
    record->mime = text(Mime);
    record->key = text(Key);
    record->fileName = text(FileName);
    const int64_t size = dao::int64Column(query, name(Size).c_str());
    // A negative number cast straight to unsigned would become huge, -1 for instance
    // 18446744073709551615, so it is read as size 0.
    record->size = size < 0 ? 0 : static_cast<uint64_t>(size);
    record->checksum = text(Checksum);
    record->thumbnail = text(Thumbnail);
    record->url = text(Url);
    record->encryptedFilePath = text(EncryptedFilePath);
    record->decryptedFilePath = text(DecryptedFilePath);
    record->status = dao::intColumn(query, name(Status).c_str());
    record->timestamp = dao::int64Column(query, name(Timestamp).c_str());
    record->encryptionMethod = text(EncryptionMethod);
    record->encryptedKey = text(EncryptedKey);
    record->publicKeyMd5 = text(PublicKeyMd5);
    MediaFile::ExtraKeyDescriptor extra;
    extra.encryptedKey = text(ExtraKeyEncryptedKey);
    extra.publicKeyMd5 = text(ExtraKeyPublicKeyMd5);
    extra.kivoId = text(ExtraKeyKivoId);
    // Without this, filling a record a second time would add to the keys of the earlier row.
    record->extraKeys.clear();
    // One non-empty part is enough to keep the descriptor, so an incomplete one is still passed
    // on; with all three empty the list stays empty.
    if (!extra.encryptedKey.empty() || !extra.publicKeyMd5.empty() || !extra.kivoId.empty())
        record->extraKeys.push_back(std::move(extra));
}

bool MediaFileDao::updateUrl(int id, const std::string& url, SQLite::Database& database)
{
    return updateOne(id, Url, url, database);
}

bool MediaFileDao::updateEncryptedFilePath(int id, const std::string& path, SQLite::Database& database)
{
    return updateOne(id, EncryptedFilePath, path, database);
}

bool MediaFileDao::updateDecryptedFilePath(int id, const std::string& path, SQLite::Database& database)
{
    return updateOne(id, DecryptedFilePath, path, database);
}

MediaFile MediaFileDao::selectOneWithId(int id)
{
    // Held in a variable so that the connection lasts until the select has returned. The update
    // calls above use the caller's connection instead.
    const KxDatabase::Connection database = KxDatabase::database();
    return Dao::selectOneBy(Id, std::to_string(id), 0, *database);
}

} // namespace kx
