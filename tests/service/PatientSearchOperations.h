#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace kivo::test {

class OperationRegistry;

// The organisation's EMR as "search_patients" sees it, and the switches a
// test turns to make the server misbehave. Part of ServiceState.
struct PatientSearchState
{
    enum class KeyHash { Right, Wrong, Missing };

    // FHIR Patient resources (fhirPatient makes them), searched in this order.
    QList<QVariantMap> patients;
    // The matches of each search by its uuid, fixed at the search's first
    // request: later pages of it come from the same list.
    QHash<QString, QList<QVariantMap>> searches;
    // The page size when a request asks for none.
    int defaultPerPage = 20;

    // --- switches ---
    // Answer the array itself with "application/json" instead of encrypting it.
    bool plainJson = false;
    // Encode this text instead of the page's JSON array (content that is no array).
    QByteArray replacementContent;
    KeyHash keyHash = KeyHash::Right;
    // A string of this many random Base64 characters after the page's
    // patients, inside the array: an encrypted page larger than any search
    // answers, which zlib cannot shrink.
    int oversizedContentBytes = 0;
    // One RSA block of the ciphertext replaced by bytes that no key decrypts.
    bool damagedCiphertext = false;
    // Answered as "emr_source" when not empty.
    QVariantMap emrSource;
    // The status line and headers, then nothing on an open connection.
    bool stall = false;
    // HTTP 500 with the service's error envelope.
    bool serverError = false;
    // When not empty: the search refused in the service's error envelope
    // (HTTP 200), with this message.
    QString refusalText;
    // Answered as "per_page" when 0 or more, whatever page size was used.
    int answeredPerPage = -1;
};

// "search_patients": the patients whose last and first names begin with the
// criteria (any letter case), whose "dob" is the birth date and whose
// "mrn_or_visit_id" is one of their identifiers; no criterion matches all.
// A new "search_uuid" (or an empty one, for which the service makes one)
// starts a search; its later pages use the matches of its first request.
// The page goes out as "encrypted+zlib": the JSON array compressed with zlib,
// encrypted with RSA PKCS#1 v1.5 in blocks to the signed-in user's public key,
// Base64 with line breaks, and "pk_hash" the MD5 of that key's text.
void registerPatientSearchOperations(OperationRegistry& registry);

// A FHIR Patient resource as the EMR sends it; the photo, when given, as a
// JPEG attachment. The record number is an identifier of type "MR".
QVariantMap fhirPatient(const QString& id, const QString& family, const QString& given,
                        const QString& birthDate, const QString& mrn, const QByteArray& photo = QByteArray());

// The "encrypted+zlib" content of a JSON text for the public key (PEM):
// empty, with the reason, when the key cannot be read or encryption fails.
// `damaged`: the last RSA block replaced by bytes no key decrypts.
QByteArray encryptedZlibContent(const QByteArray& json, const QString& publicKeyPem, QString* error = nullptr,
                                bool damaged = false);
// The lower-case hex MD5 of the key's text, as the service names a key.
QString publicKeyHash(const QString& publicKeyPem);

} // namespace kivo::test
