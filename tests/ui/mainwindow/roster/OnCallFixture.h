#pragma once

#include "dao/KivoUserDao.h"
#include "dao/OnCallGroupsDao.h"
#include "json/qt-json/Json.h"
#include "models/KivoGroup.h"
#include "models/KivoUser.h"
#include "ui/mainwindow/roster/OnCallGroupUserListFrame.h"

#include <QDateTime>
#include <QListWidget>
#include <QSqlDatabase>
#include <QStringList>

#include <memory>

namespace kivo::test {

// 2024-03-15 is a Friday. "Day" (listed first) runs Fridays 08:00-18:00 with
// two primaries of equal hours and a backup, and Saturdays 09:00-17:00, which
// an override replaces on Saturday 2024-03-16 by Diaz alone, 10:00-16:00, with
// a day note holding markup. "Night" runs Friday 20:00 to Saturday 08:00; its
// primary has notes, markup among them.
inline const char* const onCallJson = R"([{
  "kivo_id": "OC1", "name": "Cardiology on call", "oncall_type": true,
  "members": ["u201", "u202", "u203", "u204", "u205", "u206"],
  "shifts": [
    {"name": "Day", "start_date": "2024-01-01", "end_date": "2024-12-31",
     "primary_members": ["u204", "u203"], "backup_members": ["u205"],
     "schedules": [
       {"enabled": true, "week_day": "Fri", "start_time": "08:00", "end_time": "18:00"},
       {"enabled": true, "week_day": "Sat", "start_time": "09:00", "end_time": "17:00"}],
     "overrides": [
       {"enabled": true, "date": "2024-03-16", "start_time": "10:00", "end_time": "16:00",
        "primary_members": ["u206"], "notes": "Ward 3 closed <b>today</b> & tomorrow\nCall the desk"}]},
    {"name": "Night", "start_date": "2024-01-01", "end_date": "2024-12-31",
     "primary_members": ["u201"], "backup_members": ["u202"],
     "schedules": [{"enabled": true, "week_day": "Fri", "start_time": "20:00", "end_time": "08:00"}]}
  ],
  "member_notes": [
    {"kivo_id": "u201", "notes": [{"author": "Head nurse", "note": "Pager first\n<script>alert(1)</script>"},
                                  {"author": "Head nurse", "note": "Not on holidays"}]}]
}])";

inline QDateTime at(int year, int month, int day, int hour, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

// The groups of a JSON text; an empty list when it does not parse.
inline QVariantList onCallGroups(const char* json = onCallJson)
{
    bool ok = false;
    const QVariant list = Json::parse(QString::fromUtf8(json), ok);
    return ok ? list.toList() : QVariantList();
}

inline KivoGroup onCallGroup(const QString& kivoId = QStringLiteral("OC1"))
{
    KivoGroup group;
    group.kivoId = kivoId;
    group.name = QStringLiteral("Cardiology on call");
    return group;
}

// The people of the fixture: kivo id, first and last name, profession.
struct OnCallPerson
{
    const char* kivoId;
    const char* firstName;
    const char* lastName;
    const char* profession;
};
inline const OnCallPerson onCallPeople[] = {
    {"u201", "Nora", "Night", "Cardiologist"}, {"u202", "Ben", "Backup", "Resident"},
    {"u203", "Ann", "adams", "Cardiologist"},  {"u204", "Bea", "Baker", "Cardiologist"},
    {"u205", "Cal", "Cole", "Nurse"},          {"u206", "Dee", "Diaz", "Cardiologist"},
};

// A user row and key row for each person, online.
inline bool storeOnCallPeople(QSqlDatabase db)
{
    for (const OnCallPerson& person : onCallPeople) {
        KivoUser member;
        member.kivoId = QString::fromLatin1(person.kivoId);
        member.email = member.kivoId + QStringLiteral("@example.test");
        member.firstName = QString::fromLatin1(person.firstName);
        member.lastName = QString::fromLatin1(person.lastName);
        member.profession = QString::fromLatin1(person.profession);
        member.accountStatus = KivoUser::Active;
        member.presenceStatus = KivoUser::Online;
        member.publicKey = QStringLiteral("public key of ") + member.kivoId;
        if (!KivoUserDao::insert(member, db))
            return false;
    }
    return true;
}

// The members of the list, top to bottom; "-" for the "No one is OnCall" row.
inline QStringList order(const OnCallGroupUserListFrame& frame)
{
    QStringList ids;
    for (const OnCallGroupUserListFrame::OnCallRowData& row : frame.rows())
        ids << (OnCallGroupUserListFrame::isPlaceholder(row) ? QStringLiteral("-") : row.kivoId);
    return ids;
}

inline const OnCallGroupUserListFrame::OnCallRowData* rowOf(const OnCallGroupUserListFrame& frame,
                                                            const QString& kivoId)
{
    for (const OnCallGroupUserListFrame::OnCallRowData& row : frame.rows()) {
        if (row.kivoId == kivoId)
            return &row;
    }
    return nullptr;
}

} // namespace kivo::test
