#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One requested change of a multiparty chat's participants.
struct ModifyMultipartyOperation
{
    QString kivoId;
    // 0 adds the participant, any other value removes it.
    int operation = 0;
    QString role;

    bool isRemove() const { return operation != 0; }
};

Q_DECLARE_METATYPE(ModifyMultipartyOperation)
Q_DECLARE_METATYPE(QList<ModifyMultipartyOperation>)
