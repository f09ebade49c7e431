/*
 * Reads and writes a nurse through one table that pairs each map key with its member, so both
 * directions use the same keys; the JSON text is made from the map.
 */
#include "models/Nurse.h"

#include "models/Hl7MapForm.h"
#include "json/qt-json/Json.h"

namespace {

// In the order they are read; the name is always written.
constexpr hl7::TextField<Nurse> nurseTexts[] = {
    {"name", &Nurse::name},           {"npi", &Nurse::npi},     {"email", &Nurse::email},
    {"specialty", &Nurse::specialty}, {"phone", &Nurse::phone}, {"facilityNpi", &Nurse::facilityNpi},
};

} // namespace

Nurse Nurse::fromVariant(const QVariantMap& map)
{
    Nurse record;
    hl7::readTexts(&record, map, nurseTexts);
    return record;
}

QVariantMap Nurse::toVariant() const
{
    QVariantMap map;
    hl7::writeTexts(&map, *this, nurseTexts, 1);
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

// Only the name counts here, so a nurse with a name but no e-mail is neither null nor valid.
bool Nurse::isNull() const
{
    return name.trimmed().isEmpty();
}
