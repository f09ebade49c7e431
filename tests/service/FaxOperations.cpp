/*
 * Answers the two fax contact operations from the lists in the shared state, which are keyed by
 * the signed-in user's kivo id. Both handlers authenticate first and return the failure reply when
 * there is no user. Contacts pass between maps and TestFaxContact through fromMap and toMap, and a
 * modification is built up on a copy of the list that is stored only at the end.
 */
#include "FaxOperations.h"

#include "OperationRegistry.h"

namespace kivo::test {

QVariantMap TestFaxContact::toMap() const
{
    QVariantMap map{{QStringLiteral("uuid"), uuid},
                    {QStringLiteral("fax_number"), faxNumber},
                    {QStringLiteral("user_created"), userCreated}};
    // An empty optional text is left out of the map, so the client sees a missing key and not an
    // empty string.
    const auto setNotEmpty = [&map](const char* key, const QString& value) {
        if (!value.isEmpty())
            map.insert(QLatin1String(key), value);
    };
    setNotEmpty("voice_number", voiceNumber);
    setNotEmpty("organization_name", organization);
    setNotEmpty("contact_name", contactName);
    setNotEmpty("group_kivo_id", groupKivoId);
    return map;
}

TestFaxContact TestFaxContact::fromMap(const QVariantMap& map)
{
    // A missing key reads as an invalid QVariant, which becomes an empty string or false. Nothing
    // fails here, so the caller has to check the members it requires.
    TestFaxContact contact;
    contact.uuid = map.value(QStringLiteral("uuid")).toString();
    contact.faxNumber = map.value(QStringLiteral("fax_number")).toString();
    contact.voiceNumber = map.value(QStringLiteral("voice_number")).toString();
    contact.organization = map.value(QStringLiteral("organization_name")).toString();
    contact.contactName = map.value(QStringLiteral("contact_name")).toString();
    contact.groupKivoId = map.value(QStringLiteral("group_kivo_id")).toString();
    contact.userCreated = map.value(QStringLiteral("user_created")).toBool();
    return contact;
}

namespace {

enum FaxError {
    NoSuchContact = 103,
    NotUsersContact = 104,
};

int indexOf(const QList<TestFaxContact>& contacts, const QString& uuid)
{
    // Callers must test the result for -1 before they use it as an index.
    for (int i = 0; i < contacts.size(); ++i)
        if (contacts[i].uuid == uuid)
            return i;
    return -1;
}

OperationReply getFaxContacts(OperationContext& context)
{
    OperationReply failure;
    const TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    QVariantList list;
    // A user without an entry gets an empty list, as value() returns a default without adding it
    // to the hash.
    for (const TestFaxContact& contact : context.state.fax.contacts.value(user->kivoId))
        list << contact.toMap();
    return OperationReply::success({{QStringLiteral("fax_contacts"), list}});
}

// The whole request is checked before anything changes, so a refused one
// leaves the list as it was.
OperationReply modifyFaxContacts(OperationContext& context)
{
    OperationReply failure;
    const TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    const QString operation = context.text("operation");
    if (operation != QLatin1String("add") && operation != QLatin1String("remove"))
        return OperationReply::error(MissingMember, QStringLiteral("operation must be add or remove"));
    // A missing member also gives an empty list here, so it ends in the same error as an empty
    // one.
    const QVariantList items = context.request.data.value(QStringLiteral("fax_contacts")).toList();
    if (items.isEmpty())
        return OperationReply::error(MissingMember, QStringLiteral("fax_contacts is required"));

    // Later items see what earlier ones did to this copy: removing the same uuid twice in one
    // request fails at the second item with NoSuchContact, and the first removal is dropped with
    // the copy.
    QList<TestFaxContact> contacts = context.state.fax.contacts.value(user->kivoId);
    for (const QVariant& item : items) {
        TestFaxContact contact = TestFaxContact::fromMap(item.toMap());
        if (contact.uuid.isEmpty())
            return OperationReply::error(MissingMember, QStringLiteral("uuid is required"));
        const int at = indexOf(contacts, contact.uuid);
        if (operation == QLatin1String("add")) {
            if (contact.faxNumber.isEmpty())
                return OperationReply::error(MissingMember, QStringLiteral("fax_number is required"));
            if (at >= 0 && !contacts[at].userCreated)
                return OperationReply::error(NotUsersContact, QStringLiteral("Not the user's fax contact"));
            // Whatever the client says, what a user adds is the user's.
            contact.userCreated = true;
            // A known uuid replaces the user's own contact in place and keeps its position; a new
            // one goes to the end.
            if (at >= 0)
                contacts[at] = contact;
            else
                contacts << contact;
        } else {
            if (at < 0)
                return OperationReply::error(NoSuchContact, QStringLiteral("No such fax contact"));
            if (!contacts[at].userCreated)
                return OperationReply::error(NotUsersContact, QStringLiteral("Not the user's fax contact"));
            contacts.removeAt(at);
        }
    }
    context.state.fax.contacts.insert(user->kivoId, contacts);
    return OperationReply::success();
}

} // namespace

void registerFaxOperations(OperationRegistry& registry)
{
    registry.add(QStringLiteral("get_fax_contacts"), getFaxContacts);
    registry.add(QStringLiteral("modify_fax_contacts"), modifyFaxContacts);
}

} // namespace kivo::test
