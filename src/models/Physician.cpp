#include "models/Physician.h"

#include "models/Hl7MapForm.h"
#include "json/qt-json/Json.h"

#include <utility>

namespace {

// The optional texts of the map form, in the order they are read.
constexpr std::pair<const char*, QString Physician::*> physicianDetails[] = {
    {"email", &Physician::email}, {"specialty", &Physician::specialty}, {"phone", &Physician::phone},
    {"fax", &Physician::fax},     {"mobile", &Physician::mobile},       {"address", &Physician::address},
    {"city", &Physician::city},   {"state", &Physician::state},         {"zip", &Physician::zip},
};

} // namespace

Physician Physician::fromVariant(const QVariantMap& map)
{
    Physician physician;
    physician.name = hl7::text(map, "name");
    physician.npi = hl7::text(map, "npi");
    for (const auto& [key, field] : physicianDetails)
        physician.*field = hl7::text(map, key);
    return physician;
}

QVariantMap Physician::toVariant() const
{
    QVariantMap map;
    map.insert(QStringLiteral("name"), name);
    map.insert(QStringLiteral("npi"), npi);
    for (const auto& [key, field] : physicianDetails)
        hl7::insertIfNotEmpty(&map, key, this->*field);
    return map;
}

QString Physician::toJson() const
{
    return Json::toJson(toVariant());
}

bool Physician::isValid() const
{
    return !name.trimmed().isEmpty() && !npi.trimmed().isEmpty();
}

bool Physician::isNull() const
{
    return npi.trimmed().isEmpty();
}
