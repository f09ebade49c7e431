#include "models/Facility.h"

#include "models/Hl7MapForm.h"
#include "json/qt-json/Json.h"

#include <utility>

namespace {

constexpr std::pair<const char*, QString Facility::*> facilityDetails[] = {
    {"phone", &Facility::phone}, {"address", &Facility::address}, {"city", &Facility::city},
    {"state", &Facility::state}, {"zip", &Facility::zip},
};

} // namespace

Facility Facility::fromVariant(const QVariantMap& map)
{
    Facility facility;
    facility.name = hl7::text(map, "name");
    facility.npi = hl7::text(map, "npi");
    for (const auto& [key, field] : facilityDetails)
        facility.*field = hl7::text(map, key);
    return facility;
}

QVariantMap Facility::toVariant() const
{
    QVariantMap map;
    map.insert(QStringLiteral("name"), name);
    map.insert(QStringLiteral("npi"), npi);
    for (const auto& [key, field] : facilityDetails)
        hl7::insertIfNotEmpty(&map, key, this->*field);
    return map;
}

QString Facility::toJson() const
{
    return Json::toJson(toVariant());
}

bool Facility::isValid() const
{
    return !name.trimmed().isEmpty() && !npi.trimmed().isEmpty();
}

bool Facility::isNull() const
{
    return npi.trimmed().isEmpty();
}
