#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Fuzz bodies shared by the libFuzzer programs and the regression tests that
// replay the seed corpus and bounded random inputs. Each returns 0 and aborts
// when an invariant breaks, so both harnesses report the input.
namespace kivo::fuzz {

// Refused inputs log an error line each, which would cost both harnesses far
// more than the reading under test; they run with both loggers off.
void silenceLogs();
// The bodies that need Qt's event queue create the application object once
// (the libFuzzer programs have none; the regression tests' main has one).
void ensureApplication();

// Stops the run with the broken invariant's name, so both harnesses keep the input.
inline void require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

int qtJsonParse(const uint8_t* data, size_t size);
// The strict reader, the value tree and the schema engine. An input holding
// "\n===\n" is read as a schema before it and an instance after it.
int strictJsonSchema(const uint8_t* data, size_t size);
// The SIP message log's reading of raw SIP text.
int sipLogParse(const uint8_t* data, size_t size);
// The web log's masking of request and reply texts.
int webLogMask(const uint8_t* data, size_t size);

// Base64 text decoded by every decoder, and bytes encoded by both encoders.
int base64Text(const uint8_t* data, size_t size);
// A received message body in RSA blocks, through both crypto objects: the
// input as Base64 text, and as the ciphertext itself; then a round trip.
int rsaMessageBody(const uint8_t* data, size_t size);
// Public and private keys read from PEM text (the private ones under "fuzz").
int pemKey(const uint8_t* data, size_t size);
// An attachment's "key|iv" text, read by both crypto objects.
int aesKeyText(const uint8_t* data, size_t size);
// Date-time texts: envelope dates, ISO 8601 with offsets, kxlib's times.
int dateTimeText(const uint8_t* data, size_t size);
// kxlib's path reads over rapidjson: a first line holding a path, then a document.
int rapidJsonAccess(const uint8_t* data, size_t size);
// kxlib's JSON value, its accessors and the records read through them, and
// the conversion to Qt variants.
int kxJsonAccess(const uint8_t* data, size_t size);
// The desktop's user, group, role and revision records read from a reply.
int desktopRecords(const uint8_t* data, size_t size);
// The HL7 census records read from an entry, a list of entries or a whole
// census message, and read back from what they write.
int censusRecords(const uint8_t* data, size_t size);
// The /proc and os-release texts the system facts are read from.
int systemInfoText(const uint8_t* data, size_t size);
// A FHIR document read as an encounter, a patient, a practitioner and an
// attachment, with every text made of them; the text as a photo's Base64.
int fhirReaders(const uint8_t* data, size_t size);
// A reply of the outside ticket tracker read as its user, ticket and document
// records (the value and each item of a list), and what they write read back.
int assemblaRecords(const uint8_t* data, size_t size);
// A page of the EMR's patient search through its content decoder. The first
// byte picks how the rest arrives: as the JSON array itself, as plain text,
// as a zlib stream, as a good zlib stream of it, sealed to the fuzz key as the
// server seals it, as the RSA blocks themselves, or sealed for another key.
int patientSearchContent(const uint8_t* data, size_t size);
// Bytes arriving on the messaging stress test's sockets, read as a datagram.
int stressDatagram(const uint8_t* data, size_t size);
// A peer's text made HTML for the chat page, the lists and the composer (the
// first byte picks the pictures' size): nothing but the converters' own
// picture tags and escaped text comes out.
int emojiTextToHtml(const uint8_t* data, size_t size);

// Bytes read as a picture through each kind of limits (a thumbnail, an avatar,
// a picture shown whole, the user's own file): what comes out is within its
// limits and names its format, and no decode holds more than its budget.
int pictureBytes(const uint8_t* data, size_t size);

// What a SIP peer sends, read by the SIP layer and the chat engine.
// The "X-Event" text of a status NOTIFY, read by its parameter reader.
int statusEventText(const uint8_t* data, size_t size);
// Lines of "X-Event" texts (reginfo, message-end, status events) handed to a
// SIP layer that is not started, as its NOTIFY handling hands them over.
int notifyEvents(const uint8_t* data, size_t size);
// The "X-msg-control" and "X-created" values of a MESSAGE, on two lines,
// through the request filter.
int requestFilterHeaders(const uint8_t* data, size_t size);
// A kept item's sender and recipient as the service recorded them, and its
// headers, through the one reading of an address, the request the kept path
// makes of them and the header map every rule reads.
int keptAddresses(const uint8_t* data, size_t size);
// One datagram through the SIP tap's screen, then what it lets through read
// by belle-sip's parser and the body rule, as it came and with every header
// belle-sip acts on a body by.
int peerBytes(const uint8_t* data, size_t size);
// A decrypted envelope with the SIP headers passed along, through a chat
// engine's reading, routing by Command and Subject, and storing.
int receivedEnvelope(const uint8_t* data, size_t size);
// The "Data" of a received invitation, through the same engine.
int invitationBody(const uint8_t* data, size_t size);
// A change-notification message (single or bulk) through kxlib's processor
// over a database of its own, every subject answered at once with a code
// chosen by the input's last byte.
int changeNotifications(const uint8_t* data, size_t size);

// A care channel's encounter imported over the one stored (a change of its
// document): either refused with nothing stored changed, or stored with
// every member it carries set and every other member surviving.
int fhirImport(const uint8_t* data, size_t size);

} // namespace kivo::fuzz
