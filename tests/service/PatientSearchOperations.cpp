/*
 * Answers patient searches from the patients kept in the service state and packs each page for the
 * signed-in user's public key. A request passes authentication, then the switches that replace the
 * whole answer, then the member checks, and only after those touches the stored searches. Its page
 * is cut from the match list kept under the search uuid, written as JSON, compressed, encrypted
 * block by block and turned into Base64. The remaining switches each alter one step of that path,
 * so the order of the checks in searchPatients decides which switch wins when several are set.
 */
#include "PatientSearchOperations.h"

#include "OperationRegistry.h"
#include "json/qt-json/Json.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUuid>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

namespace kivo::test {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// A larger requested page size is lowered to this, not refused; defaultPerPage is not held to it.
constexpr int MaxPerPage = 100;

// The peers' block format: k - 12 plaintext bytes per block of k bytes.
constexpr int BlockOverhead = 12;

// Reads patient[member][index][part][0]. A missing key or index gives an empty value at each step,
// so a patient without a name yields an empty string instead of failing.
QString at(const QVariantMap& patient, const QString& member, int index, const QString& part)
{
    return patient.value(member).toList().value(index).toMap().value(part).toList().value(0).toString();
}

bool startsWith(const QString& text, const QString& prefix)
{
    // A criterion the request left out arrives as an empty string and excludes nobody.
    return prefix.isEmpty() || text.startsWith(prefix, Qt::CaseInsensitive);
}

bool hasIdentifier(const QVariantMap& patient, const QString& value)
{
    // Without a criterion even a patient with no identifiers matches.
    if (value.isEmpty())
        return true;
    for (const QVariant& identifier : patient.value(QStringLiteral("identifier")).toList()) {
        // The whole value has to be equal, letter case included, unlike the names.
        if (identifier.toMap().value(QStringLiteral("value")).toString() == value)
            return true;
    }
    return false;
}

// Keeps the order of `patients`, which fixes the order of the pages. All four criteria have to
// hold together.
QList<QVariantMap> matches(const QList<QVariantMap>& patients, const QVariantMap& searchBy)
{
    const auto criterion = [&searchBy](const char* key) { return searchBy.value(QLatin1String(key)).toString(); };
    QList<QVariantMap> found;
    for (const QVariantMap& patient : patients) {
        // "sm" finds the family name "Smith", "mith" does not. The birth date is compared as text,
        // so "1980-1-2" misses "1980-01-02".
        if (startsWith(at(patient, QStringLiteral("name"), 0, QStringLiteral("family")), criterion("last_name")) &&
            startsWith(at(patient, QStringLiteral("name"), 0, QStringLiteral("given")), criterion("first_name")) &&
            (criterion("dob").isEmpty() || patient.value(QStringLiteral("birthDate")).toString() == criterion("dob")) &&
            hasIdentifier(patient, criterion("mrn_or_visit_id")))
            found << patient;
    }
    return found;
}

// RSA PKCS#1 v1.5 over the whole text, block by block.
QByteArray encryptInBlocks(const QByteArray& plain, EVP_PKEY* key, bool damaged, QString* error)
{
    // A 2048-bit key gives blocks of 256 bytes that carry 244 plaintext bytes each: 600 bytes are
    // split into 244, 244 and 112 and become 768 bytes of ciphertext.
    const int blockSize = EVP_PKEY_get_size(key);
    const int plainBlock = blockSize - BlockOverhead;
    const KeyContext context(EVP_PKEY_CTX_new(key, nullptr), &EVP_PKEY_CTX_free);
    // A modulus of 12 bytes or fewer would make the loop's step zero or negative, so it is refused
    // before the loop. Keys that cannot do RSA encryption end here too.
    if (plainBlock <= 0 || !context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
        *error = QStringLiteral("the key cannot encrypt");
        return QByteArray();
    }
    QByteArray cipher;
    for (int offset = 0; offset < plain.size(); offset += plainBlock) {
        const int length = std::min(plainBlock, int(plain.size()) - offset);
        QByteArray block(blockSize, '\0');
        // OpenSSL reads the buffer's capacity from this and writes the output size back, so it is
        // set anew for each block.
        size_t written = size_t(blockSize);
        if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(block.data()), &written,
                             reinterpret_cast<const unsigned char*>(plain.constData() + offset),
                             size_t(length)) != 1 ||
            written != size_t(blockSize)) {
            *error = QStringLiteral("a block did not encrypt");
            // The blocks made so far are dropped: callers get the complete ciphertext or nothing.
            return QByteArray();
        }
        cipher += block;
    }
    // A block above every modulus of its size: refused by any key, never
    // decrypted to bytes that happen to pass the padding check.
    if (damaged && !cipher.isEmpty())
        cipher.replace(cipher.size() - blockSize, blockSize, QByteArray(blockSize, char(0xff)));
    return cipher;
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    // Fills whole 32-bit words only. With a count of 10, two words are random and the last two
    // bytes stay zero.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), count / 4);
    return bytes;
}

// The last line ends with a break too: 100 characters become lines of 76 and 24. Empty input stays
// empty.
QByteArray withLineBreaks(const QByteArray& base64)
{
    QByteArray text;
    for (int offset = 0; offset < base64.size(); offset += 76)
        text += base64.mid(offset, 76) + '\n';
    return text;
}

OperationReply searchPatients(OperationContext& context)
{
    OperationReply failure;
    TestUser* user = context.authenticate(&failure);
    if (!user)
        return failure;
    PatientSearchState& emr = context.state.patientSearch;
    OperationReply raw;
    // These three switches come before the member checks, so they answer even a malformed request,
    // and none of them starts a search. serverError wins over refusalText, and that over stall.
    if (emr.serverError) {
        raw.raw = HttpResponse::error(500, QStringLiteral("Internal Server Error"), 500);
        return raw;
    }
    if (!emr.refusalText.isEmpty()) {
        raw.raw = HttpResponse::error(500, emr.refusalText);
        return raw;
    }
    if (emr.stall) {
        raw.raw = HttpResponse::envelope(QVariantMap());
        raw.raw->delivery.cutAfterBodyBytes = 0;
        return raw;
    }

    const QVariantMap& data = context.request.data;
    const QVariant searchBy = data.value(QStringLiteral("search_by"));
    // The types have to match exactly: "true" sent as a string is refused.
    if (searchBy.type() != QVariant::Map ||
        searchBy.toMap().value(QStringLiteral("my_patients_only")).type() != QVariant::Bool)
        return OperationReply::error(MissingMember, QStringLiteral("search_by with my_patients_only is required"));
    // Only presence is checked, because an empty uuid is valid and asks for a new search.
    if (!data.contains(QStringLiteral("search_uuid")))
        return OperationReply::error(MissingMember, QStringLiteral("search_uuid is required"));
    if (context.text("content_type") != QStringLiteral("encrypted+zlib"))
        return OperationReply::error(MissingMember, QStringLiteral("content_type must be encrypted+zlib"));

    QString searchUuid = context.text("search_uuid");
    if (searchUuid.isEmpty())
        searchUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Only the first request's criteria count; a different search_by under a known uuid changes
    // nothing. The stored list is a copy, so patients added later do not shift the pages of a
    // running search.
    if (!emr.searches.contains(searchUuid))
        emr.searches.insert(searchUuid, matches(emr.patients, searchBy.toMap()));
    // value() returns a temporary list, which the const reference keeps alive to the end of the
    // function.
    const QList<QVariantMap>& found = emr.searches.value(searchUuid);

    int perPage = data.value(QStringLiteral("per_page")).toInt();
    // A request for 500 gets 100; a missing, zero or negative size gets the default, which has to
    // be above zero because total_pages divides by it.
    perPage = perPage > 0 ? std::min(perPage, MaxPerPage) : emr.defaultPerPage;
    const int page = std::max(1, data.value(QStringLiteral("page")).toInt());
    QVariantList items;
    // With 45 matches and 20 per page, page 3 takes indexes 40 to 44. A page past the end is an
    // empty array, not an error.
    for (int i = (page - 1) * perPage; i < found.size() && i < page * perPage; ++i)
        items << found[i];

    // Base64 is longer than its input, so left() cuts to exactly the wanted length: 300 bytes give
    // 400 characters, of which 300 stay. total_count does not include this item.
    if (emr.oversizedContentBytes > 0)
        items << QString::fromLatin1(randomBytes(emr.oversizedContentBytes).toBase64().left(emr.oversizedContentBytes));

    QVariantMap reply;
    reply.insert(QStringLiteral("search_uuid"), searchUuid);
    reply.insert(QStringLiteral("total_count"), found.size());
    // Only the reported number changes; the slice above and total_pages keep using perPage.
    reply.insert(QStringLiteral("per_page"), emr.answeredPerPage >= 0 ? emr.answeredPerPage : perPage);
    reply.insert(QStringLiteral("page"), page);
    // Rounds up: 45 matches at 20 per page give (45 + 19) / 20 = 3, and no matches give 0.
    reply.insert(QStringLiteral("total_pages"), (found.size() + perPage - 1) / perPage);
    if (!emr.emrSource.isEmpty())
        reply.insert(QStringLiteral("emr_source"), emr.emrSource);
    // Returns before the encryption, so replacementContent, damagedCiphertext and keyHash have no
    // effect together with this switch.
    if (emr.plainJson) {
        reply.insert(QStringLiteral("content_type"), QStringLiteral("application/json"));
        reply.insert(QStringLiteral("content"), items);
        return OperationReply::success(reply);
    }

    const QByteArray json = emr.replacementContent.isNull()
                                ? Json::toJson(items, Json::SortedOrder).toUtf8()
                                : emr.replacementContent;
    QString error;
    const QByteArray content = encryptedZlibContent(json, user->publicKey, &error, emr.damagedCiphertext);
    if (content.isEmpty())
        return OperationReply::error(500, QStringLiteral("cannot encrypt the page: ") + error);
    reply.insert(QStringLiteral("content_type"), QStringLiteral("encrypted+zlib"));
    reply.insert(QStringLiteral("content"), QString::fromLatin1(content));
    // KeyHash::Missing takes neither branch and leaves pk_hash out. For Wrong the content is still
    // encrypted to the user's real key; only the hash differs.
    if (emr.keyHash == PatientSearchState::KeyHash::Right)
        reply.insert(QStringLiteral("pk_hash"), publicKeyHash(user->publicKey));
    else if (emr.keyHash == PatientSearchState::KeyHash::Wrong)
        reply.insert(QStringLiteral("pk_hash"), publicKeyHash(user->publicKey + QStringLiteral("another key")));
    return OperationReply::success(reply);
}

} // namespace

void registerPatientSearchOperations(OperationRegistry& registry)
{
    registry.add(QStringLiteral("search_patients"), searchPatients);
}

QVariantMap fhirPatient(const QString& id, const QString& family, const QString& given, const QString& birthDate,
                        const QString& mrn, const QByteArray& photo)
{
    QVariantMap name;
    // The name parts have to be lists, since at() takes the first element of each.
    name.insert(QStringLiteral("family"), QVariantList{family});
    name.insert(QStringLiteral("given"), QVariantList{given});
    QVariantMap type;
    type.insert(QStringLiteral("coding"), QVariantList{QVariantMap{{QStringLiteral("code"), QStringLiteral("MR")}}});
    QVariantMap identifier;
    identifier.insert(QStringLiteral("type"), type);
    identifier.insert(QStringLiteral("value"), mrn);

    QVariantMap patient;
    patient.insert(QStringLiteral("resourceType"), QStringLiteral("Patient"));
    patient.insert(QStringLiteral("id"), id);
    patient.insert(QStringLiteral("name"), QVariantList{name});
    patient.insert(QStringLiteral("birthDate"), birthDate);
    patient.insert(QStringLiteral("gender"), QStringLiteral("female"));
    patient.insert(QStringLiteral("identifier"), QVariantList{identifier});
    if (!photo.isEmpty()) {
        patient.insert(QStringLiteral("photo"),
                       QVariantMap{{QStringLiteral("contentType"), QStringLiteral("image/jpeg")},
                                   {QStringLiteral("data"), QString::fromLatin1(photo.toBase64())}});
    }
    return patient;
}

QByteArray encryptedZlibContent(const QByteArray& json, const QString& publicKeyPem, QString* error, bool damaged)
{
    QString reason;
    // Lets the code below write a reason without testing for null each time.
    if (!error)
        error = &reason;
    const QByteArray pem = publicKeyPem.toUtf8();
    // The BIO reads from `pem` without copying it, so `pem` is declared first and outlives it.
    const Bio in(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    const Key key(in ? PEM_read_bio_PUBKEY(in.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (!key) {
        *error = QStringLiteral("the user has no public key the service can read");
        return QByteArray();
    }
    // qCompress puts the length in front of a plain zlib stream (header and all).
    const QByteArray packed = qCompress(json, 9).mid(4);
    // Compression has to come first, as ciphertext does not shrink.
    const QByteArray cipher = encryptInBlocks(packed, key.get(), damaged, error);
    return cipher.isEmpty() ? QByteArray() : withLineBreaks(cipher.toBase64());
}

QString publicKeyHash(const QString& publicKeyPem)
{
    // Hashes the PEM text as it stands, not the key inside it: the same key with different line
    // breaks gets another hash.
    return QString::fromLatin1(QCryptographicHash::hash(publicKeyPem.toUtf8(), QCryptographicHash::Md5).toHex());
}

} // namespace kivo::test
