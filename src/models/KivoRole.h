#pragma once

#include "models/KivoGroup.h"
#include "models/SipContact.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

// A role inside a parent group.
class KivoRole : public SipContact
{
public:
    KivoRole() : SipContact(SipContact::Role) {}

    bool isEmpty() const { return kivoId.isEmpty(); }

    static KivoRole fromMap(const QVariantMap& map, QStringList* misread = nullptr);

    QString name;
    QString acronym;
    // Only its kivo id, name and acronym are filled from a map.
    KivoGroup parentGroup;
};
