/*
 * Converts a physician record to and from a variant map through one table of key and member pairs,
 * so reading and writing share the same keys. The JSON form is built from that map, and the two
 * checks ignore surrounding blanks.
 */
#include "models/Physician.h"

#include "models/Hl7MapForm.h"
#include "json/qt-json/Json.h"

namespace {

// In the order they are read; the name and the NPI are always written.
constexpr hl7::TextField<Physician> physicianTexts[] = {
    {"name", &Physician::name},           {"npi", &Physician::npi},         {"email", &Physician::email},
    {"specialty", &Physician::specialty}, {"phone", &Physician::phone},     {"fax", &Physician::fax},
    {"mobile", &Physician::mobile},       {"address", &Physician::address}, {"city", &Physician::city},
    {"state", &Physician::state},         {"zip", &Physician::zip},
};

} // namespace

Physician Physician::fromVariant(const QVariantMap& map, QStringList* misread)
{
    Physician record;
    hl7::readTexts(&record, map, physicianTexts, misread);
    return record;
}

QVariantMap Physician::toVariant() const
{
    QVariantMap map;
    // The 2 covers the first two table entries, name and npi, so those must stay at the front.
    hl7::writeTexts(&map, *this, physicianTexts, 2);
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
