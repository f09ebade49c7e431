/*
 * Answers a signed-in user's queries about users and groups, and changes that user's own
 * memberships and presence. The listing handlers collect matching users and hand them to page(),
 * which cuts out one page and runs each user on it through userFor(), so the shared groups are
 * seen from the viewer's side. Group replies pass through groupFor(), which likewise depends on
 * the viewer. positive() cleans the page numbers beforehand, because page() divides by the page
 * size and counts from 1. Two handlers lie outside the unnamed namespace so that tests can wrap
 * them.
 */
#include "DirectoryOperations.h"

#include "OperationRegistry.h"

#include <algorithm>

namespace kivo::test {

namespace {

constexpr int UnknownUserOrGroup = 103;

// The fallback stands in for a missing value, text that is no number, zero and negatives: "3"
// gives 3, "0" gives the fallback.
int positive(const QVariant& value, int fallback)
{
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok && number > 0 ? number : fallback;
}

// Keeps the order of the user's own group list. The list is empty when the two know each other
// through contacts alone.
QVariantList sharedGroups(const TestUser& viewer, const TestUser& user)
{
    QVariantList groups;
    for (const QString& group : user.groups) {
        if (viewer.groups.contains(group))
            groups << QVariantMap{{QStringLiteral("kivo_id"), group},
                                  {QStringLiteral("access_type"), QStringLiteral("member")}};
    }
    return groups;
}

// Adds to the state's general user object what depends on who is asking.
QVariantMap userFor(const ServiceState& state, const TestUser& viewer, const TestUser& user)
{
    QVariantMap object = state.userObject(user);
    object.insert(QStringLiteral("shared_groups"), sharedGroups(viewer, user));
    return object;
}

// Everyone the viewer sees, by kivo id.
QList<TestUser> contactsOf(const ServiceState& state, const TestUser& viewer)
{
    QList<TestUser> contacts;
    for (const TestUser& user : state.users()) {
        // The viewer shares every group with themselves and would otherwise be listed as their own
        // contact.
        if (user.kivoId == viewer.kivoId)
            continue;
        const bool sharesGroup =
            std::any_of(user.groups.begin(), user.groups.end(),
                        [&](const QString& group) { return viewer.groups.contains(group); });
        // One test per user, so somebody who is both a contact and in a shared group is listed
        // once.
        if (sharesGroup || viewer.contacts.contains(user.kivoId))
            contacts << user;
    }
    return contacts; // users() is ordered by kivo id
}

// One page of the users, 1-based; "current_page" and "total_pages" beside them.
QVariantMap page(const ServiceState& state, const TestUser& viewer, const QList<TestUser>& users, int page,
                 int perPage)
{
    QVariantList list;
    // With 120 users and 50 per page, page 2 covers indexes 50 to 99 and page 3 covers 100 to 119.
    // Page 4 would start at 150, past the end, and gives an empty list instead of an error.
    for (int index = (page - 1) * perPage; index < std::min<int>(users.size(), page * perPage); ++index)
        list << userFor(state, viewer, users.at(index));
    QVariantMap data;
    data.insert(QStringLiteral("kivo_users"), list);
    data.insert(QStringLiteral("current_page"), page);
    // Rounds up: 120 users at 50 per page give 169 / 50 = 3. No users give 49 / 50 = 0 pages.
    data.insert(QStringLiteral("total_pages"), (users.size() + perPage - 1) / perPage);
    return data;
}

// A group can be shown to somebody outside it, but then without "access_type", which tells of the
// viewer's own membership.
QVariantMap groupFor(const ServiceState& state, const TestUser& viewer, const TestGroup& group)
{
    const bool belongs = viewer.groups.contains(group.kivoId);
    QVariantMap object = state.groupObject(group, belongs);
    if (!belongs)
        object.remove(QStringLiteral("access_type"));
    return object;
}

OperationReply searchContacts(OperationContext& context)
{
    OperationReply failure;
    const TestUser* viewer = context.authenticate(&failure);
    if (!viewer)
        return failure;
    // Trimmed before the test, since an empty text is contained in every name and would match all
    // users.
    const QString text = context.text("search_by").trimmed();
    if (text.isEmpty())
        return OperationReply::error(MissingMember, QStringLiteral("search_by is required"));
    const int perPage = positive(context.request.data.value(QStringLiteral("per_page")), 50);
    QList<TestUser> found;
    for (const TestUser& user : context.state.users()) {
        // Searches all users of the service, not just the viewer's contacts. A match in any one of
        // the three fields is enough.
        if (user.kivoId != viewer->kivoId && (user.firstName.contains(text, Qt::CaseInsensitive) ||
                                              user.lastName.contains(text, Qt::CaseInsensitive) ||
                                              user.email.contains(text, Qt::CaseInsensitive)))
            found << user;
    }
    // The page is fixed at 1 and a "page" member is not read. With 60 matches and the default of
    // 50, the first 50 are answered and "total_pages" says 2.
    return OperationReply::success(page(context.state, *viewer, found, 1, perPage));
}

OperationReply groupPagedContacts(OperationContext& context)
{
    OperationReply failure;
    const TestUser* viewer = context.authenticate(&failure);
    if (!viewer)
        return failure;
    const QString groupId = context.text("group_kivo_id");
    if (!context.state.group(groupId))
        return OperationReply::error(UnknownUserOrGroup, QStringLiteral("No group %1").arg(groupId));
    QList<TestUser> members;
    // Unlike contactsOf(), this keeps the viewer in the list when they are a member. The viewer
    // need not belong to the group to ask.
    for (const TestUser& user : context.state.users()) {
        if (user.groups.contains(groupId))
            members << user;
    }
    return OperationReply::success(
        page(context.state, *viewer, members, positive(context.request.data.value(QStringLiteral("page")), 1),
             positive(context.request.data.value(QStringLiteral("per_page")), 200)));
}

OperationReply updateGroupMembership(OperationContext& context)
{
    OperationReply failure;
    TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    // Changes apply in the order sent, each at once, so the ones ahead of a refused item remain in
    // force. A missing "groups" member is an empty list and succeeds.
    for (const QVariant& item : context.request.data.value(QStringLiteral("groups")).toList()) {
        const QVariantMap change = item.toMap();
        const QString groupId = change.value(QStringLiteral("kivo_id")).toString();
        if (!context.state.group(groupId))
            return OperationReply::error(UnknownUserOrGroup, QStringLiteral("No group %1").arg(groupId));
        const QString operation = change.value(QStringLiteral("operation")).toString();
        // Joining a group twice adds nothing and is no error: the last branch lets "join" through
        // and refuses unknown words. Leaving a group the user is not in has no effect either.
        if (operation == QLatin1String("join") && !user->groups.contains(groupId))
            user->groups << groupId;
        else if (operation == QLatin1String("leave"))
            user->groups.removeAll(groupId);
        else if (operation != QLatin1String("join"))
            return OperationReply::error(MissingMember, QStringLiteral("operation is join or leave"));
    }
    return OperationReply::success();
}

OperationReply findKivoUser(OperationContext& context)
{
    OperationReply failure;
    const TestUser* viewer = context.authenticate(&failure);
    if (!viewer)
        return failure;
    const QString email = context.text("recipient_email");
    // An empty address is not looked up; it gets the same 103 as an unknown one.
    const TestUser* user = email.isEmpty() ? nullptr : context.state.userByEmail(email);
    if (!user)
        return OperationReply::error(UnknownUserOrGroup, QStringLiteral("No user %1").arg(email));
    QVariantMap data;
    data.insert(QStringLiteral("user"), context.state.userObject(*user));
    // The challenge is the same for every user.
    data.insert(QStringLiteral("challenge"),
                QVariantMap{{QStringLiteral("question"), QStringLiteral("Colour?")},
                            {QStringLiteral("answer"), QStringLiteral("blue")}});
    // Holds one entry at most, and none for a user without a public key.
    QVariantList devices;
    if (!user->publicKey.isEmpty())
        devices << QVariantMap{{QStringLiteral("public_key"), user->publicKey}};
    data.insert(QStringLiteral("devices"), devices);
    return OperationReply::success(data);
}

OperationReply setPresenceStatus(OperationContext& context)
{
    OperationReply failure;
    TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    // The position is the stored number: "online" is 1 and "pager" is 5. The empty entry at 4
    // holds a place, so removing it would shift "pager".
    static const QStringList words = {QStringLiteral("offline"),
                                      QStringLiteral("online"),
                                      QStringLiteral("away"),
                                      QStringLiteral("dnd"),
                                      QString(),
                                      QStringLiteral("pager")};
    const int status = words.indexOf(context.text("status"));
    // A missing status reads as empty text and would match the placeholder at 4, hence the second
    // test.
    if (status < 0 || words.at(status).isEmpty())
        return OperationReply::error(MissingMember, QStringLiteral("unknown status"));
    user->presenceStatus = status;
    // Both are overwritten on each call, so a request that leaves them out clears the earlier
    // message and forwarding.
    user->presenceMessage = context.text("message");
    user->forwardingKivoId = context.text("forwarding_kivo_id");
    return OperationReply::success();
}

OperationReply getContactEntityInfo(OperationContext& context)
{
    OperationReply failure;
    const TestUser* viewer = context.authenticate(&failure);
    if (!viewer)
        return failure;
    const QString kivoId = context.text("kivo_id");
    const QString email = context.text("email");
    // A given kivo_id decides alone and the email is not tried after it. If no user has that id,
    // the same id is looked up among the groups.
    const TestUser* user = !kivoId.isEmpty()  ? context.state.userById(kivoId)
                           : !email.isEmpty() ? context.state.userByEmail(email)
                                              : nullptr;
    if (user)
        return OperationReply::success(
            {{QStringLiteral("kivo_user"), userFor(context.state, *viewer, *user)}});
    if (const TestGroup* group = context.state.group(kivoId))
        return OperationReply::success(
            {{QStringLiteral("kivo_group"), groupFor(context.state, *viewer, *group)}});
    return OperationReply::error(UnknownUserOrGroup,
                                 QStringLiteral("Nothing is named %1").arg(kivoId + email));
}

OperationReply getGroupInfo(OperationContext& context)
{
    OperationReply failure;
    const TestUser* viewer = context.authenticate(&failure);
    if (!viewer)
        return failure;
    const QString kivoId = context.text("kivo_id");
    const TestGroup* group = context.state.group(kivoId);
    if (!group)
        return OperationReply::error(UnknownUserOrGroup, QStringLiteral("No group %1").arg(kivoId));
    // The group's members stand directly in the reply, while get_contact_entity_info puts them
    // under "kivo_group".
    return OperationReply::success(groupFor(context.state, *viewer, *group));
}

} // namespace

// Gives tests a name they can link to, as groupPagedContacts() is local to this source.
OperationReply getGroupPagedContacts(OperationContext& context)
{
    return groupPagedContacts(context);
}

// Pages are cut from a list built afresh on each call, so a change of groups or contacts between
// two pages can shift users from one to the other.
OperationReply getPagedContacts(OperationContext& context)
{
    OperationReply failure;
    const TestUser* viewer = context.authenticate(&failure);
    if (!viewer)
        return failure;
    return OperationReply::success(
        page(context.state, *viewer, contactsOf(context.state, *viewer),
             positive(context.request.data.value(QStringLiteral("page")), 1),
             positive(context.request.data.value(QStringLiteral("per_page")), 200)));
}

void registerDirectoryOperations(OperationRegistry& registry)
{
    registry.add(QStringLiteral("get_paged_contacts"), getPagedContacts);
    registry.add(QStringLiteral("search_contacts"), searchContacts);
    registry.add(QStringLiteral("get_group_paged_contacts"), getGroupPagedContacts);
    registry.add(QStringLiteral("update_group_membership"), updateGroupMembership);
    registry.add(QStringLiteral("find_kivo_user"), findKivoUser);
    registry.add(QStringLiteral("set_presence_status"), setPresenceStatus);
    registry.add(QStringLiteral("get_contact_entity_info"), getContactEntityInfo);
    registry.add(QStringLiteral("get_group_info"), getGroupInfo);
}

} // namespace kivo::test
