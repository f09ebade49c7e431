/*
 * Turns a map into a user and back, and gives the names and words shown for that user. Reading
 * settles the account status in steps where a later one overrides an earlier: the status word, the
 * service account check, then the test for the signed-in user's own record. The pager flag
 * overrides the presence word in the same way. Writing uses the keys that reading expects. Names
 * are built from the parts that exist and fall back to other contact data.
 */
#include "models/KivoUser.h"

#include "models/ContactLookup.h"
#include "models/RecordFields.h"
#include "qslog/QsLog.h"
#include "util/EnumFromNumber.h"

#include <QHash>

namespace {

// Service accounts are recognised by the domain of their e-mail address, in
// the production and the test deployment.
const char* const kKivoStorDomains[] = {"@kivostor.kivo.net", "@kivostor.test.kivo.net"};
const char* const kKivoDirectDomains[] = {"@kivodirect.kivo.net", "@kivodirect.test.kivo.net"};

// The array is taken by reference so that its length N comes from the type; a domain added to a
// list is tested without further change. The listed domains start at the @, so an address in a
// subdomain of one of them does not match.
template <size_t N> bool endsWithAny(const QString& email, const char* const (&domains)[N])
{
    for (const char* domain : domains) {
        if (email.endsWith(QLatin1String(domain), Qt::CaseSensitive))
            return true;
    }
    return false;
}

// The first character as the reader sees it: a surrogate pair stays whole.
QString initialOf(const QString& name)
{
    if (name.size() > 1 && name.at(0).isHighSurrogate() && name.at(1).isLowSurrogate())
        return name.left(2) + QLatin1Char('.');
    // An empty name would come out as a lone dot, so both callers test for a middle name first.
    return name.left(1) + QLatin1Char('.');
}

// Gives the built name, or else the first of e-mail, mobile number and kivo id. The kivo id is
// used without a test, so the result is never empty: a blank record gives the bare "Kivo ID "
// label.
QString withFallback(const QString& name, const KivoUser& user)
{
    if (!name.isEmpty())
        return name;
    if (!user.email.isEmpty())
        return user.email;
    if (!user.mobile.isEmpty())
        return QStringLiteral("Phone ") + user.mobile;
    return QStringLiteral("Kivo ID ") + user.kivoId;
}

void appendWord(QString& text, const QString& word)
{
    if (!text.isEmpty())
        text += QLatin1Char(' ');
    text += word;
}

void insertIfNotEmpty(QVariantMap& map, const char* key, const QString& value)
{
    if (!value.isEmpty())
        map.insert(QLatin1String(key), value);
}

} // namespace

QString KivoUser::displayNameFirstLast() const
{
    // Blanks only between parts, so a missing first name leaves no leading blank.
    QString name = firstName;
    // The middle initial stays here even without a first name, unlike in displayNameLastFirst.
    if (!middleName.isEmpty())
        appendWord(name, initialOf(middleName));
    if (!lastName.isEmpty())
        appendWord(name, lastName);
    return withFallback(name, *this);
}

// Last name Doe, first name Jane and middle name Ann give "Doe, Jane A."; without the first name
// the middle name is dropped too and "Doe" remains.
QString KivoUser::displayNameLastFirst() const
{
    QString name = lastName;
    if (!firstName.isEmpty()) {
        if (!name.isEmpty())
            name += QLatin1String(", ");
        name += firstName;
        if (!middleName.isEmpty())
            name += QLatin1Char(' ') + initialOf(middleName);
    }
    return withFallback(name, *this);
}

// The name is kept between calls; emptying storedDisplayName makes the next call build it again
// from the name parts.
QString KivoUser::debugName() const
{
    if (storedDisplayName.isEmpty())
        storedDisplayName = displayNameLastFirst();
    return storedDisplayName + QLatin1String(" (") + kivoId + QLatin1Char(')');
}

QString KivoUser::presenceToString(PresenceStatus status, const QString& message)
{
    // A message set by the user takes the place of the status word, whatever the status is.
    if (!message.isEmpty()) {
        QString line = message;
        // The pair has to go before the single line feed, or each "\r\n" would leave a carriage
        // return in front of the blank.
        line.replace(QLatin1String("\r\n"), QLatin1String(" "));
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return line;
    }
    switch (status) {
    case Online:
        return QStringLiteral("Online");
    case Away:
        return QStringLiteral("Away");
    case DoNotDisturb:
        return QStringLiteral("Do Not Disturb");
    case Pager:
        return QStringLiteral("Pager Only");
    // Invisible lands here as well, so it reads like Offline.
    default:
        return QStringLiteral("Offline");
    }
}

std::optional<KivoUser::PresenceStatus> KivoUser::presenceFromNumber(qint64 number)
{
    // The list holds every value of the enum; a new presence status has to be added here too, or
    // its number would not be accepted.
    return enumFromNumber(number, {Offline, Online, Away, DoNotDisturb, Invisible, Pager}, "presence status");
}

QString KivoUser::presenseStatusToString(PresenceStatus status)
{
    switch (status) {
    case Online:
        return QStringLiteral("online");
    case Away:
        return QStringLiteral("away");
    case DoNotDisturb:
        return QStringLiteral("dnd");
    case Pager:
        return QStringLiteral("pager");
    default:
        // Invisible is shown to others, and sent, as offline.
        return QStringLiteral("offline");
    }
}

// Case is ignored. A word that is not in the table, "offline" and the empty word included, gives
// Offline without a log entry.
KivoUser::PresenceStatus KivoUser::presenseStatusFromString(const QString& word)
{
    static const struct
    {
        const char* word;
        PresenceStatus status;
    } words[] = {
        {"online", Online}, {"away", Away}, {"dnd", DoNotDisturb}, {"invisible", Invisible}, {"pager", Pager},
    };
    for (const auto& w : words) {
        if (word.compare(QLatin1String(w.word), Qt::CaseInsensitive) == 0)
            return w.status;
    }
    return Offline;
}

// The match is exact, case included. "accepted" is a second word for Active, so it is written back
// as "active". An unknown or empty word is logged and read as Pending.
KivoUser::AccountStatus KivoUser::parseAccountStatus(const QString& word)
{
    static const struct
    {
        const char* word;
        AccountStatus status;
    } words[] = {
        {"pending", Pending},          {"active", Active},
        {"accepted", Active},          {"deleted", Deleted},
        {"kivostor", KivoStorService}, {"kivodirect", KivoDirectService},
        {"inactive", Inactive},
    };
    for (const auto& w : words) {
        if (word == QLatin1String(w.word))
            return w.status;
    }
    QLOG_ERROR() << "Unknown user status:" << word;
    return Pending;
}

QString KivoUser::accountStatusToString(AccountStatus status)
{
    switch (status) {
    case Active:
        return QStringLiteral("active");
    case Deleted:
        return QStringLiteral("deleted");
    case KivoStorService:
        return QStringLiteral("kivostor");
    case KivoDirectService:
        return QStringLiteral("kivodirect");
    case Inactive:
        return QStringLiteral("inactive");
    default:
        return QStringLiteral("pending");
    }
}

KivoUser KivoUser::fromMap(const QVariantMap& map, QStringList* misread)
{
    KivoUser user;
    const RecordFields fields(map, misread);
    const auto text = [&fields](const char* key) { return fields.text(key); };
    user.kivoId = text("kivo_id");
    user.firstName = text("first_name");
    user.middleName = text("middle");
    user.lastName = text("last_name");
    user.address = text("address");
    user.city = text("city");
    user.state = text("state");
    user.zip = text("zip");
    user.mobile = text("mobile");
    user.phone = text("phone");
    user.fax = text("fax");
    user.profession = text("profession");
    user.credentials = text("credentials");
    user.taxonomyCode = text("taxonomy_code");
    user.npi = text("npi");
    user.email = text("primary_email");
    user.avatarUrl = text("avatar");

    user.presenceStatus = presenseStatusFromString(text("presence_status"));
    user.presenceMessage = text("presence_message");
    user.forwardingKivoId = text("forwarding_kivo_id");

    const QString userStatus = text("user_status");
    user.accountStatus = parseAccountStatus(userStatus);

    // A service account may arrive with an ordinary status word. The raw word is compared, not the
    // parsed status: "active" with an e-mail in a service domain becomes the matching service
    // status, while "accepted", though parsed as Active, ends as Deleted like every other word.
    // The e-mail must have been read by now.
    if (fields.flag("service") && user.accountStatus != KivoStorService &&
        user.accountStatus != KivoDirectService) {
        if (userStatus == QLatin1String("active") && endsWithAny(user.email, kKivoStorDomains)) {
            user.accountStatus = KivoStorService;
        } else if (userStatus == QLatin1String("active") && endsWithAny(user.email, kKivoDirectDomains)) {
            user.accountStatus = KivoDirectService;
        } else {
            QLOG_ERROR() << "Unexpected"
                         << "user_status"
                         << "value:" << userStatus << "for kivo id:" << user.kivoId << "email:" << user.email
                         << "so marking (service) user as 'deleted'";
            user.accountStatus = Deleted;
        }
    }

    // The own record is kept out of the contact lists, which show users that are not deleted.
    const QString myKivoId = ContactLookup::instance()->myKivoId();
    // While no own id is known, the empty test keeps a record without a kivo id from being taken
    // for the user's own.
    if (!myKivoId.isEmpty() && user.kivoId == myKivoId)
        user.accountStatus = Deleted;

    // This has to follow the reading of the presence word, which it overrides: a pager-only user
    // sent as "online" ends as Pager.
    user.isPagerOnlyUser = fields.flag("pager_user");
    if (user.isPagerOnlyUser)
        user.presenceStatus = Pager;
    user.pagerInfo = text("pager_info");
    return user;
}

// The identity, first and last name, presence and account status are written even when empty or at
// their default; the other fields only when they hold something. A field added here needs the same
// key in fromMap, or it is lost on the way back.
QVariantMap KivoUser::toMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("kivo_id"), kivoId);
    map.insert(QStringLiteral("primary_email"), email);
    map.insert(QStringLiteral("first_name"), firstName);
    map.insert(QStringLiteral("last_name"), lastName);
    insertIfNotEmpty(map, "middle", middleName);
    insertIfNotEmpty(map, "address", address);
    insertIfNotEmpty(map, "city", city);
    insertIfNotEmpty(map, "state", state);
    insertIfNotEmpty(map, "zip", zip);
    insertIfNotEmpty(map, "mobile", mobile);
    insertIfNotEmpty(map, "phone", phone);
    insertIfNotEmpty(map, "fax", fax);
    insertIfNotEmpty(map, "profession", profession);
    insertIfNotEmpty(map, "credentials", credentials);
    insertIfNotEmpty(map, "taxonomy_code", taxonomyCode);
    insertIfNotEmpty(map, "npi", npi);
    insertIfNotEmpty(map, "avatar", avatarUrl);
    // The wire word of invisible is "offline"; the saved copy keeps the
    // word that reads back as invisible.
    map.insert(QStringLiteral("presence_status"), presenceStatus == Invisible
                                                      ? QStringLiteral("invisible")
                                                      : presenseStatusToString(presenceStatus));
    insertIfNotEmpty(map, "presence_message", presenceMessage);
    insertIfNotEmpty(map, "forwarding_kivo_id", forwardingKivoId);
    map.insert(QStringLiteral("user_status"), accountStatusToString(accountStatus));
    if (isPagerOnlyUser)
        map.insert(QStringLiteral("pager_user"), true);
    insertIfNotEmpty(map, "pager_info", pagerInfo);
    return map;
}

// Records with the same kivo id are equal whatever their other fields hold, so this cannot tell
// whether a user has changed.
bool operator==(const KivoUser& a, const KivoUser& b)
{
    return a.kivoId == b.kivoId;
}

// It must use the same field as operator==, because equal users have to hash alike in QSet and
// QHash.
uint qHash(const KivoUser& user, uint seed)
{
    return qHash(user.kivoId, seed);
}
