#include "models/Nurse.h"

#include "models/Hl7MapForm.h"
#include "json/qt-json/Json.h"

#include <utility>

namespace {

constexpr std::pair<const char*, QString Nurse::*> nurseDetails[] = {
    {"npi", &Nurse::npi},
    {"email", &Nurse::email},
    {"specialty", &Nurse::specialty},
    {"phone", &Nurse::phone},
    {"facilityNpi", &Nurse::facilityNpi},
};

} // namespace

Nurse Nurse::fromVariant(const QVariantMap& map)
{
    Nurse nurse;
    nurse.name = hl7::text(map, "name");
    for (const auto& [key, field] : nurseDetails)
        nurse.*field = hl7::text(map, key);
    return nurse;
}

QVariantMap Nurse::toVariant() const
{
    QVariantMap map;
    map.insert(QStringLiteral("name"), name);
    for (const auto& [key, field] : nurseDetails)
        hl7::insertIfNotEmpty(&map, key, this->*field);
    return map;
}

QString Nurse::toJson() const
{
    return Json::toJson(toVariant());
}

bool Nurse::isValid() const
{
    return !name.trimmed().isEmpty() && !email.trimmed().isEmpty();
}

bool Nurse::isNull() const
{
    return name.trimmed().isEmpty();
}
