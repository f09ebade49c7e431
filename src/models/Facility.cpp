/*
 * Reads and writes a facility through one table pairing keys with members, so both directions use
 * the same keys.
 */
#include "models/Facility.h"

#include "models/Hl7MapForm.h"
#include "json/qt-json/Json.h"

namespace {

// In the order they are read; the name and the NPI are always written.
constexpr hl7::TextField<Facility> facilityTexts[] = {
    {"name", &Facility::name},       {"npi", &Facility::npi},   {"phone", &Facility::phone},
    {"address", &Facility::address}, {"city", &Facility::city}, {"state", &Facility::state},
    {"zip", &Facility::zip},
};

} // namespace

Facility Facility::fromVariant(const QVariantMap& map, QStringList* misread)
{
    Facility record;
    hl7::readTexts(&record, map, facilityTexts, misread);
    return record;
}

QVariantMap Facility::toVariant() const
{
    QVariantMap map;
    // The 2 covers the first two table entries, name and NPI; reordering the table changes which
    // keys are always written.
    hl7::writeTexts(&map, *this, facilityTexts, 2);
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
    // Not the opposite of isValid(): a facility with an NPI but no name is neither null nor valid.
    return npi.trimmed().isEmpty();
}
