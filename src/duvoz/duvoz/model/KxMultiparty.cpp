#include "duvoz/duvoz/model/KxMultiparty.h"

#include "duvoz/duvoz/dao/KxBaseDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/util/KxJson.h"
#include "duvoz/duvoz/util/KxJsonFields.h"
#include "duvoz/duvoz/util/StringUtils.h"

#include <SQLiteCpp/Column.h>

#include <algorithm>
#include <exception>

namespace kx {

Multiparty::Multiparty(const SipContact& contact) : SipContact(contact)
{
    if (type != MultipartyType) {
        kivoId.clear();
        privateKey.clear();
        publicKey.clear();
        type = MultipartyType;
    }
}

bool Multiparty::contains(const std::string& id) const
{
    return participants.count(Participant(id, std::string())) > 0;
}

std::vector<Multiparty::Participant> Multiparty::getParticipants() const
{
    return std::vector<Participant>(participants.begin(), participants.end());
}

Multiparty Multiparty::parseJson(const std::string& text, std::vector<std::string>* misread)
{
    const Json object = json::parse(text);
    // Text that is no JSON object (a surrogate half the desktop's writer let
    // through makes it so) holds no chat to store.
    if (misread && !object.is_object())
        misread->push_back("(the chat object)");
    const json::Fields fields(object, misread);
    Multiparty chat;
    chat.kivoId = fields.text("kivo_id");
    chat.privateKey = fields.text("private_key");
    chat.publicKey = fields.text("public_key");
    chat.name = fields.text("name");

    bool anyRole = false;
    for (const json::Fields& item : fields.items("participants")) {
        const std::string id = item.text("kivo_id");
        const std::string role = item.text("role");
        anyRole = anyRole || !role.empty();
        if (!id.empty())
            chat.participants.insert(Participant(id, role));
    }

    // A chat without roles is one the signed-in user is in, whether or not
    // the server lists them; a chat with roles lists exactly its care team.
    if (!anyRole) {
        const std::string myKivoId = Session::instance()->profile().kivoId;
        if (myKivoId.empty())
            KXLOG_ERROR("BUG: kx::Session is not initalized, myKivoId is empty");
        else
            chat.participants.insert(Participant(myKivoId, std::string()));
    }
    return chat;
}

std::string Multiparty::displayName() const
{
    if (!cachedDisplayName.empty() || participants.empty())
        return cachedDisplayName;

    // Ids come from the server, so they are bound, never written into the text.
    std::vector<std::string> placeholders(participants.size(), "?");
    const std::string sql = "SELECT u.display_name FROM kivo_user u WHERE u.kivo_id IN (" +
                            StringUtils::join(placeholders, ", ") + ")";
    std::vector<std::string> names;
    try {
        const KxDatabase::Connection database = KxDatabase::database();
        KxStatement query(*database, sql);
        int index = 0;
        for (const Participant& participant : participants)
            query.bind(++index, participant.kivoId);
        while (query.executeStep()) {
            // A user without a name (NULL or empty) adds nothing, rather than an empty entry and a stray ";
            // ".
            const SQLite::Column column = query.getColumn(0);
            if (!column.isNull() && column.getBytes() > 0)
                names.push_back(column.getString());
        }
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
    }

    // Byte order, as the names are shown: capitals before small letters.
    std::sort(names.begin(), names.end());
    cachedDisplayName = StringUtils::join(names, "; ");
    return cachedDisplayName;
}

} // namespace kx
