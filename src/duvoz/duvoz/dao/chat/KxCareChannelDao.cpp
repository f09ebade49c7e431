/*
 * Answers whether conversations are care channels and removes the FHIR side of one. A conversation
 * is tied to an encounter only by an equal uuid, so the lookups go through the encounter table.
 * remove() runs its select, deletes and count inside one savepoint, in an order that matters: the
 * patient can be judged unused only after the encounter is gone.
 */
#include "duvoz/duvoz/dao/chat/KxCareChannelDao.h"

#include "duvoz/duvoz/dao/fhir/KxFhirDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxStatement.h"

#include <SQLiteCpp/Database.h>

namespace kx {

bool CareChannelDao::hasAny()
{
    const std::string sql = "SELECT conversation.id FROM conversation JOIN fhir_encounter ON "
                            "(conversation.conversation_uuid = fhir_encounter.uuid COLLATE NOCASE) LIMIT 1";
    try {
        KxStatement query(*KxDatabase::database(), sql);
        return query.executeStep();
    } catch (const std::exception& e) {
        dao::logQueryException(sql, e);
        return false;
    }
}

bool CareChannelDao::existsWithUuid(const std::string& uuid)
{
    return KxBaseDao<fhir::Encounter>::exists(fhir::EncounterDao::EncounterUuid, uuid,
                                              *KxDatabase::database());
}

bool CareChannelDao::remove(const std::string& uuid)
{
    const KxDatabase::Connection database = KxDatabase::database();
    return dao::inSavepoint(*database, "care_channel_remove", [&](std::string& sql) {
        using Encounters = KxBaseDao<fhir::Encounter>;
        // sql belongs to inSavepoint() and is set before each statement is prepared, so it holds
        // the text of the one that throws.
        sql = Encounters::selectOneByQuery(fhir::EncounterDao::EncounterUuid, 0);
        fhir::Encounter encounter;
        {
            KxStatement query(*database, sql);
            query.bind(":qvalue", uuid);
            // No encounter has that uuid: leaves the savepoint with nothing changed.
            if (!query.executeStep())
                return;
            Encounters::fillFromQuery(&encounter, query);
        }
        const std::string patientId = std::to_string(encounter.patient.id);
        sql = dao::deleteQueryText(Encounters::tableName, Encounters::columnNames,
                                   fhir::EncounterDao::EncounterId);
        {
            KxStatement query(*database, sql);
            query.bind(":value", std::to_string(encounter.id));
            query.exec();
        }
        // A count that fails throws, and everything stays: a patient other
        // encounters still name is never deleted.
        sql = dao::countByColumnQueryText(Encounters::tableName, Encounters::columnNames,
                                          fhir::EncounterDao::EncounterPatient);
        int remaining = 0;
        {
            KxStatement query(*database, sql);
            query.bind(":value", patientId);
            if (query.executeStep())
                remaining = query.getColumn(0).getInt();
        }
        // The encounter deleted above is no longer counted: a patient with two encounters gives 1
        // here and stays, one with a single encounter gives 0 and is deleted next.
        if (remaining > 0)
            return;
        using Patients = KxBaseDao<fhir::Patient>;
        sql = dao::deleteQueryText(Patients::tableName, Patients::columnNames, fhir::EncounterDao::PatientId);
        KxStatement query(*database, sql);
        query.bind(":value", patientId);
        query.exec();
    });
}

} // namespace kx
