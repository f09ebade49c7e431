// Screens of care channels: the roster's care-channel page with a channel
// whose encounter arrived with its chat (the patient's name, picture,
// demographics and location) beside one of a patient without a birth date.

#include "Screenshots.h"

#include "FixtureDirectory.h"

#include "core/connect/RiruDodevar.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "dao/SipContactDao.h"
#include "duvoz/duvoz/dao/KxMultipartyDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/model/fhir/FhirProcessor.h"
#include "duvoz/duvoz/model/fhir/FhirResources.h"
#include "models/ChatMessage.h"
#include "models/Metadata.h"
#include "ui/mainwindow/roster/RosterWidget.h"

#include <QCoreApplication>
#include <QVBoxLayout>

#include <memory>

using kivo::screenshots::Directory;

namespace {

// Message times are counted back from this fixed moment, so they are the same in every run.
const QDateTime careNoon(QDate(2024, 3, 15), QTime(12, 0));
// Stands in for the current date, so ages don't change with the calendar: someone born on
// 1978-06-02 is 45 on this day.
fhir::LocalDate careToday()
{
    return fhir::LocalDate{2024, 3, 15};
}

// A care team's conversation with one message and its encounter stored as
// the import stores it.
void careChannel(const QSqlDatabase& db, const char* team, int minutesAgo, const std::string& patientId,
                 const std::string& patient, const std::string& location)
{
    // The same contact type, 3, is set on the conversation below; the two must agree.
    SipContact contact(3);
    contact.kivoId = QString::fromLatin1(team);
    SipContactDao::insertOrUpdate(contact, db);
    kx::Multiparty chat;
    // The chat goes into a database of its own, while contact, conversation and message go into
    // db. The team id is what joins them.
    chat.kivoId = team;
    chat.name = std::string(team) + " Care Team";
    chat.participants.insert({"u-me", ""});
    chat.participants.insert({"u-joan", "Attending Physician"});
    chat.participants.insert({"u-sam", "Charge Nurse"});
    KxBaseDao<kx::Multiparty>::insert(chat, *KxDatabase::database());
    Conversation conversation;
    conversation.contactKivoId = contact.kivoId;
    conversation.contactType = 3;
    conversation.conversationUuid = core::Metadata::generateUuid();
    // 5 minutes ago gives 11:55 and 90 gives 10:30, which sets the two channels apart in time.
    conversation.lastUpdated = careNoon.addSecs(-60 * minutesAgo);
    conversation.createdAt = conversation.lastUpdated;
    // The message needs the new row's id, so the conversation is stored first.
    const int id = ConversationDao::insert(conversation, db);
    core::connect::ChatMessage m;
    m.conversationId = id;
    m.fromUserId = QStringLiteral("u-joan");
    m.toUserId = QStringLiteral("u-me");
    m.text = QStringLiteral("Labs are back");
    m.metadata = core::Metadata::createNew();
    m.timestamp = static_cast<unsigned int>(conversation.lastUpdated.toSecsSinceEpoch());
    m.lastSentAt = m.timestamp;
    m.deliveryStatus = 200;
    core::connect::DBHelperConversation::addMessage(m, db);
    // The conversation's UUID serves as the encounter's id, which links the two. patientId must
    // equal the id inside the patient JSON, as the reference "#p1" points to it; location is
    // appended directly, so it has to bring its own leading comma.
    FhirProcessor::processFhirAttachment(
        R"({"resourceType":"Encounter","id":")" + conversation.conversationUuid.toStdString() +
        R"(","patient":{"reference":"#)" + patientId + R"("},"contained":[)" + patient + location + "]}");
}

} // namespace

KIVO_SCREENSHOT("roster-care-channels")
{
    // The date function and the user ids are global, so they are set before any data is built and
    // reset at the end for the screens that follow.
    fhir::setTodayFunction(&careToday);
    core::Metadata::setKivoId(QStringLiteral("u-me"));
    core::connect::ChatMessage::setUserId(QStringLiteral("u-me"));
    Directory directory;
    const QSqlDatabase db = directory.database();
    careChannel(db, "mp-doe", 5, "p1",
                R"({"resourceType":"Patient","id":"p1","gender":"male","birthDate":"1978-06-02",)"
                R"("name":[{"given":["John","Quinn"],"family":["Doe"]}]})",
                R"(,{"resourceType":"Location","id":"location-floor","name":"3"},)"
                R"({"resourceType":"Location","id":"location-room","name":"12"})");
    // No birth date and a room without a floor: the page has to cope with both gaps.
    careChannel(db, "mp-okafor", 90, "p2",
                R"({"resourceType":"Patient","id":"p2","gender":"female",)"
                R"("name":[{"given":["Adaeze"],"family":["Okafor-Lindqvist"]}]})",
                R"(,{"resourceType":"Location","id":"location-room","name":"4B"})");
    core::connect::RiruDodevar engine(nullptr, nullptr, nullptr);
    engine.setDatabase(db);
    engine.refreshUnreadAndUrgentCountsOnCurrentThread(db);
    // Delivers what the count refresh posted to the engine, so the roster starts with finished
    // counts.
    QCoreApplication::sendPostedEvents(&engine);

    QWidget* window = stage.blankWindow(QSize(380, 420));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* roster = new RosterWidget(window);
    layout->addWidget(roster);
    // The engine and its data are in place before the page is chosen.
    roster->setRiruDodevar(&engine);
    roster->showRecent();
    roster->onRecentCategoryCareChannelsClicked();
    // Taken while the roster still exists; the picture is a copy that outlives the widget.
    const QImage picture = stage.grab(window);
    // The roster goes before the engine it holds.
    delete roster;
    // Undoes the global user ids once the picture is taken.
    core::Metadata::setKivoId(QString());
    core::connect::ChatMessage::setUserId(QString());
    fhir::setTodayFunction(nullptr);
    return picture;
}
