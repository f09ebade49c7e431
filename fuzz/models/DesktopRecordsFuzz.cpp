#include "FuzzTargets.h"

#include "models/KivoGroup.h"
#include "models/KivoRole.h"
#include "models/KivoUser.h"
#include "models/Metadata.h"
#include "json/qt-json/Json.h"

#include <QVariant>

namespace kivo::fuzz {

namespace {

void readObject(const QVariantMap& map)
{
    // The user information kept for the next offline login is read back by
    // the same reader, so what it keeps must come back unchanged.
    const QVariantMap user = KivoUser::fromMap(map).toMap();
    require(KivoUser::fromMap(user).toMap() == user, "a user changed when read back");
    const QVariantMap metadata = core::Metadata::fromMap(map).toMap();
    require(core::Metadata::fromMap(metadata).toMap() == metadata,
            "revision metadata changed when read back");
    KivoGroup::fromMap(map).debugName();
    KivoRole::fromMap(map);
}

} // namespace

int desktopRecords(const uint8_t* data, size_t size)
{
    bool ok = false;
    const QVariant reply = Json::parse(QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)), ok);
    if (!ok)
        return 0;
    if (reply.type() == QVariant::Map)
        readObject(reply.toMap());
    for (const QVariant& item : reply.toList()) {
        if (item.type() == QVariant::Map)
            readObject(item.toMap());
    }
    return 0;
}

} // namespace kivo::fuzz
