/*
 * Answers the service's report, feedback and status calls and keeps FHIR encounters. The
 * registered operations check the credentials, then the members they need, and reply without
 * storing what was sent. answerFhir is called with the raw HTTP request instead and works on the
 * encounters, chats and notifier in ServiceState. For a new encounter it assigns the id, has
 * openCareChannel create the team's chat and send its opening message, and stores the resource
 * last, so a failed channel leaves no encounter behind.
 */
#include "ReportOperations.h"

#include "OperationRegistry.h"
#include "ServiceNotifier.h"
#include "ServiceState.h"
#include "json/qt-json/Json.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QStringList>

namespace kivo::test {

namespace {

// The text goes into the message as given, so callers also pass paths such as "status.code" or a
// hint about the accepted values.
OperationReply missing(const char* member)
{
    return OperationReply::error(MissingMember, QString::fromLatin1(member) + QStringLiteral(" is required"));
}

OperationReply reportIncident(OperationContext& context)
{
    OperationReply failure;
    if (!context.authenticate(&failure))
        return failure;
    if (context.text("subject").isEmpty())
        return missing("subject");
    bool hasFile = false;
    // The part needs a file name as well: a plain form field called "uploaded_file" does not count
    // as a file.
    for (const FormPart& part : context.request.parts)
        hasFile = hasFile || (part.name == "uploaded_file" && !part.fileName.isEmpty());
    if (!hasFile)
        return missing("uploaded_file");
    QVariantMap data;
    // The number is drawn after all checks, so refused reports use none up. Encounter ids come
    // from the same nextSerial(), so incident numbers can have gaps.
    data.insert(QStringLiteral("incident_number"), QStringLiteral("INC-%1").arg(context.state.nextSerial()));
    return OperationReply::success(data);
}

OperationReply sendFeedback(OperationContext& context)
{
    OperationReply failure;
    if (!context.authenticate(&failure))
        return failure;
    if (context.text("subject").isEmpty())
        return missing("subject");
    if (context.text("message").isEmpty())
        return missing("message");
    return OperationReply::success();
}

OperationReply serviceReport(OperationContext& context)
{
    OperationReply failure;
    if (!context.authenticate(&failure))
        return failure;
    const QString type = context.text("report_type");
    // Compared with letter case, and any other type is reported like a missing member.
    // report_subject and report_details are not checked.
    if (type != QLatin1String("ERROR") && type != QLatin1String("RECOVERED"))
        return missing("report_type (ERROR or RECOVERED)");
    if (context.text("uuid").isEmpty())
        return missing("uuid");
    return OperationReply::success();
}

OperationReply getKivoStorConfig(OperationContext& context)
{
    OperationReply failure;
    TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    // Everything is derived from the user's id and nothing is stored, so repeated calls give the
    // same account: for "u7" the id is "stor-u7" and the password "archive-pw-u7".
    const QString id = QStringLiteral("stor-") + user->kivoId;
    QVariantMap data;
    data.insert(QStringLiteral("kivo_id"), id);
    data.insert(QStringLiteral("email"), id + QStringLiteral("@archive.example.test"));
    data.insert(QStringLiteral("password"), QStringLiteral("archive-pw-") + user->kivoId);
    data.insert(QStringLiteral("sip_uri"), QStringLiteral("sip:") + id + QStringLiteral("@sip.example.test"));
    return OperationReply::success(data);
}

OperationReply modifyConversationsStatus(OperationContext& context)
{
    OperationReply failure;
    if (!context.authenticate(&failure))
        return failure;
    // A value that is not a list converts to an empty one and gets the same error as a missing
    // member.
    const QVariantList conversations = context.request.data.value(QStringLiteral("conversations")).toList();
    if (conversations.isEmpty())
        return missing("conversations");
    // One entry without a uuid refuses the whole request. "muted" is not looked at, and no state
    // changes.
    for (const QVariant& conversation : conversations) {
        if (conversation.toMap().value(QStringLiteral("conversation_uuid")).toString().isEmpty())
            return missing("conversation_uuid");
    }
    return OperationReply::success();
}

OperationReply uploadToEmrStatus(OperationContext& context)
{
    OperationReply failure;
    if (!context.authenticate(&failure))
        return failure;
    if (context.text("upload_uuid").isEmpty())
        return missing("upload_uuid");
    // The code only has to be present; its value is not examined. A status that is no object
    // converts to an empty map and fails here.
    if (!context.request.data.value(QStringLiteral("status")).toMap().contains(QStringLiteral("code")))
        return missing("status.code");
    return OperationReply::success();
}

HttpResponse fhirJson(int status, const QByteArray& body)
{
    return HttpResponse::raw(status, "application/fhir+json", body);
}

// Walks lists and objects to any depth and appends each string held under a "reference" key. The
// members of an object are visited in key order, because QVariantMap is sorted.
void collectReferences(const QVariant& value, QStringList* references)
{
    if (value.type() == QVariant::List) {
        for (const QVariant& element : value.toList())
            collectReferences(element, references);
        return;
    }
    if (value.type() != QVariant::Map)
        return;
    const QVariantMap object = value.toMap();
    for (auto member = object.cbegin(); member != object.cend(); ++member) {
        // A "reference" that holds an object or a list is searched like any other member.
        if (member.key() == QLatin1String("reference") && member.value().type() == QVariant::String)
            references->append(member.value().toString());
        else
            collectReferences(member.value(), references);
    }
}

// The first local reference ("#id") that names no contained resource, as a
// validating FHIR server finds it; "#" alone names the resource itself.
QString danglingReference(const QVariantMap& resource)
{
    QSet<QString> ids;
    // A contained resource without an id adds an empty string, which the size check below keeps
    // from ever matching.
    for (const QVariant& contained : resource.value(QStringLiteral("contained")).toList())
        ids.insert(contained.toMap().value(QStringLiteral("id")).toString());
    QStringList references;
    // Starts at the whole resource, so references between contained resources are checked too.
    collectReferences(resource, &references);
    // With one contained resource "p1", "#p1" passes and "#p2" is returned. References without the
    // leading "#", such as "Practitioner/5", are not checked.
    for (const QString& reference : qAsConst(references))
        if (reference.size() > 1 && reference.startsWith(QLatin1Char('#')) && !ids.contains(reference.mid(1)))
            return reference;
    return QString();
}

// The accounts on the encounter's care team: the contained practitioners
// its participants refer to, by their "kivoId", that the service knows.
QStringList careTeam(const QVariantMap& encounter, ServiceState& state)
{
    // Maps a reference to an account. The keys carry the "#", so a participant's reference can be
    // looked up unchanged: id "p1" with kivoId "u2" is stored as "#p1" -> "u2".
    QHash<QString, QString> practitioners;
    for (const QVariant& contained : encounter.value(QStringLiteral("contained")).toList()) {
        const QVariantMap resource = contained.toMap();
        if (resource.value(QStringLiteral("resourceType")).toString() == QLatin1String("Practitioner"))
            practitioners.insert(QLatin1Char('#') + resource.value(QStringLiteral("id")).toString(),
                                 resource.value(QStringLiteral("kivoId")).toString());
    }
    QStringList team;
    for (const QVariant& participant : encounter.value(QStringLiteral("participant")).toList()) {
        const QString reference = participant.toMap()
                                      .value(QStringLiteral("individual"))
                                      .toMap()
                                      .value(QStringLiteral("reference"))
                                      .toString();
        const QString kivoId = practitioners.value(reference);
        // An unresolved reference and a practitioner without an account both give an empty id.
        // Those, repeated members and unknown users are skipped without an error.
        if (!kivoId.isEmpty() && !team.contains(kivoId) && state.userById(kivoId))
            team << kivoId;
    }
    return team;
}

// A new encounter opens its care channel, as the service does: the care
// team's multiparty chat (the poster in it too) holding the encounter, and
// its opening message to every member, from the poster, which makes each
// member's device fetch the chat and list the channel. Without a SIP side
// to tell anyone, the encounter is only kept. False when the chat cannot be
// made.
bool openCareChannel(ServiceState& state, const QString& poster, const QVariantMap& encounter)
{
    if (!state.notifier)
        return true;
    TestMultiparty chat;
    QString error;
    // Each chat gets its own key pair, and the encounter is sealed to that public key. Both steps
    // that can fail come before the chat is stored, so a failure leaves no half-made chat.
    if (!ServiceState::makeKeyPair(QString(), &chat.publicKey, &chat.privateKey, &error))
        return false;
    const QVariantMap sealed = state.notifier->sealedStructuredAttachments(
        {QVariantMap{{QStringLiteral("type"), QStringLiteral("fhir/json")}, {QStringLiteral("data"), encounter}}},
        chat.publicKey);
    if (sealed.isEmpty())
        return false;
    chat.kivoId = state.chats.newId(QStringLiteral("mp"));
    chat.name = QStringLiteral("Care Team");
    chat.participants << poster;
    // The poster may be on the care team too and must not be listed twice.
    for (const QString& member : careTeam(encounter, state))
        if (!chat.participants.contains(member))
            chat.participants << member;
    chat.structuredAttachments << sealed;
    // Stored before the message goes out, because the message makes devices fetch this chat.
    state.chats.multiparties.insert(chat.kivoId, chat);
    // conversationUuid is read from the resource, so the caller has to set the encounter's id
    // before this function runs. What becomes of the sending does not change the result.
    state.notifier->sendToChat(
        chat, poster,
        {{QStringLiteral("text"), QStringLiteral("Care channel opened")},
         {QStringLiteral("messageId"), chat.kivoId + QStringLiteral("-opening")},
         {QStringLiteral("createdAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
         {QStringLiteral("toUserId"), chat.kivoId},
         {QStringLiteral("recipientType"), QStringLiteral("mp")},
         {QStringLiteral("conversationUuid"), encounter.value(QStringLiteral("id"))}});
    return true;
}

} // namespace

void registerReportOperations(OperationRegistry& registry)
{
    registry.add(QStringLiteral("report_incident"), reportIncident);
    registry.add(QStringLiteral("send_feedback"), sendFeedback);
    registry.add(QStringLiteral("service_report"), serviceReport);
    registry.add(QStringLiteral("get_kivostor_config"), getKivoStorConfig);
    registry.add(QStringLiteral("modify_conversations_status"), modifyConversationsStatus);
    registry.add(QStringLiteral("upload_to_emr_status"), uploadToEmrStatus);
}

// False means that the path belongs to something else and `response` is untouched; true means that
// `response` is filled, with an error or an answer. The checks run in a fixed order: session,
// body, references, then path and method. A GET without an Encounter body therefore gets 400, not
// 404.
bool answerFhir(const HttpRequest& request, ServiceState& state, HttpResponse* response)
{
    static const QString encounters = QStringLiteral("/fhir/encounters");
    // The slash is part of the test so that a longer name such as "/fhir/encountersX" is not
    // taken.
    if (request.path != encounters && !request.path.startsWith(encounters + QLatin1Char('/')))
        return false;
    const QByteArray authorization = request.header("Authorization");
    // The text after "Basic " is used as the session key directly, without Base64 decoding.
    const QString poster =
        authorization.startsWith("Basic ") ? state.sessionUser(QString::fromLatin1(authorization.mid(6))) : QString();
    if (poster.isEmpty()) {
        *response = fhirJson(401, R"({"resourceType":"OperationOutcome","issue":[{"code":"login"}]})");
        return true;
    }
    bool ok = false;
    QVariantMap resource = Json::parse(QString::fromUtf8(request.body), ok).toMap();
    if (!ok || resource.value(QStringLiteral("resourceType")).toString() != QLatin1String("Encounter")) {
        *response = fhirJson(400, R"({"resourceType":"OperationOutcome","issue":[{"code":"structure"}]})");
        return true;
    }
    if (!danglingReference(resource).isEmpty()) {
        *response = fhirJson(422, R"({"resourceType":"OperationOutcome","issue":[{"code":"not-found",)"
                                  R"("diagnostics":"a local reference resolves to nothing"}]})");
        return true;
    }
    if (request.path == encounters && request.method == "POST") {
        const QString id = QStringLiteral("enc-%1").arg(state.nextSerial());
        // Replaces any id the client sent, and has to precede openCareChannel, which seals the
        // resource and names the conversation by this id.
        resource.insert(QStringLiteral("id"), id);
        // On failure the encounter is not kept, though its serial number is used up.
        if (!openCareChannel(state, poster, resource)) {
            *response = fhirJson(500, R"({"resourceType":"OperationOutcome","issue":[{"code":"exception"}]})");
            return true;
        }
        const QByteArray body = Json::toJson(resource).toUtf8();
        state.encounters.insert(id, body);
        *response = fhirJson(201, body);
        return true;
    }
    // Skips the path and its slash: "/fhir/encounters/enc-7" gives "enc-7". For the bare path the
    // id is empty, so a PUT there ends in the 404 below, as does a POST to an encounter's own
    // path.
    const QString id = request.path.mid(encounters.size() + 1);
    if (request.method != "PUT" || !state.encounters.contains(id)) {
        *response = fhirJson(404, R"({"resourceType":"OperationOutcome","issue":[{"code":"not-found"}]})");
        return true;
    }
    // The id in the path wins over the one in the body. The new resource replaces the old one
    // whole, without merging, and the care channel is left as it was.
    resource.insert(QStringLiteral("id"), id);
    const QByteArray body = Json::toJson(resource).toUtf8();
    state.encounters.insert(id, body);
    *response = fhirJson(200, body);
    return true;
}

} // namespace kivo::test
