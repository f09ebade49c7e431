/*
 * Stores multiparty chats with all their participants packed into one text column. bind() turns
 * the participants into text and fillFromQuery() parses it back, so participantsText() and
 * addParticipantsFromText() must stay exact opposites. Escaping keeps the separators of that text
 * apart from the same characters inside ids and roles.
 */
#include "duvoz/duvoz/dao/KxMultipartyDao.h"

#include "duvoz/duvoz/dao/KxTableCatalogue.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/util/StringUtils.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <vector>

KX_DAO_TABLE_FROM_CATALOGUE(kx::Multiparty, Multiparty);

// The key is the kivo id, a text, so it passes through unchanged in both directions.
template <> std::string KxBaseDao<kx::Multiparty>::primaryKey(const kx::Multiparty& record)
{
    return record.kivoId;
}

template <> void KxBaseDao<kx::Multiparty>::setPrimaryKey(kx::Multiparty* record, const std::string& key)
{
    record->kivoId = key;
}

template <>
void KxBaseDao<kx::Multiparty>::bind(SQLite::Statement& query, const kx::Multiparty& record,
                                     bool skipPrimaryKey)
{
    if (!skipPrimaryKey)
        query.bind(":kivo_id", record.kivoId);
    query.bind(":name", record.name);
    query.bind(":participants", kx::MultipartyDao::participantsText(record));
}

template <> void KxBaseDao<kx::Multiparty>::fillFromQuery(kx::Multiparty* record, SQLite::Statement& query)
{
    record->kivoId = kx::dao::textColumn(query, "kivo_id");
    record->name = kx::dao::textColumn(query, "name");
    kx::MultipartyDao::addParticipantsFromText(kx::dao::textColumn(query, "participants"), record);
}

namespace kx {

namespace {

// "%" is escaped as well, or an id that already contains "%3B" would be read back as ";". For
// example "a;b%" becomes "a%3Bb%25".
std::string escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '%')
            out += "%25";
        else if (c == ';')
            out += "%3B";
        else if (c == '~')
            out += "%7E";
        else
            out += c;
    }
    return out;
}

// Only the three escapes this table writes are read back; any other "%"
// (an older text) stays as it is.
std::string unescaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two more characters, so a "%" near the end stays literal. Each escape is
        // decoded once: "%253B" gives "%3B", not ";".
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string code = text.substr(i + 1, 2);
            const char decoded = code == "25" ? '%' : code == "3B" ? ';' : code == "7E" ? '~' : '\0';
            if (decoded != '\0') {
                out += decoded;
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace

Multiparty MultipartyDao::selectOneByKivoId(const std::string& kivoId)
{
    return KxBaseDao<Multiparty>::selectOneBy(KivoId, kivoId, 0, *KxDatabase::database());
}

// Writes "id~role" entries joined by ";", such as "u1~admin;u2". Participants without an id are
// dropped, and an empty role also leaves out its "~".
std::string MultipartyDao::participantsText(const Multiparty& chat)
{
    std::vector<std::string> entries;
    for (const Multiparty::Participant& participant : chat.participants) {
        if (participant.kivoId.empty())
            continue;
        std::string entry = escaped(participant.kivoId);
        if (!participant.role.empty())
            entry += "~" + escaped(participant.role);
        entries.push_back(std::move(entry));
    }
    return StringUtils::join(entries, ";");
}

// Adds to the participants already in the chat without clearing them.
void MultipartyDao::addParticipantsFromText(const std::string& text, Multiparty* chat)
{
    for (const std::string& entry : StringUtils::split(text, ';')) {
        if (entry.empty())
            continue;
        // Splitting comes before unescaping, so an escaped separator cannot cut an id or role in
        // two. Pieces after the second are ignored.
        const std::vector<std::string> pieces = StringUtils::split(entry, '~');
        const std::string kivoId = pieces.empty() ? std::string() : unescaped(pieces[0]);
        const std::string role = pieces.size() > 1 ? unescaped(pieces[1]) : std::string();
        chat->participants.insert(Multiparty::Participant(kivoId, role));
    }
}

} // namespace kx
