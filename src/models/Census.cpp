/*
 * Converts a census entry to and from the nested map behind its JSON text, and makes medical
 * record numbers. The conversions leave out the record's `id` and `uuid`. Number making shares two
 * atomics across the process, a source part and a counter, and takes no lock. Numbers made before
 * setMrnSourcePart() carry a random part, so a chosen one has to be set first.
 */
#include "models/Census.h"

#include "models/Hl7MapForm.h"
#include "json/qt-json/Json.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <atomic>

namespace {

// The medical record numbers of the whole process.
std::atomic<quint32> censusMrnSourcePart{0};
// The value last handed out; the first number made gets 1.
std::atomic<quint32> censusMrnCounter{0};

} // namespace

Census Census::fromVariant(const QVariantMap& map, QStringList* misread)
{
    Census census;
    census.admitDate = hl7::dateTime(map, "admitDate", Q_FUNC_INFO, misread);
    census.dischargeDate = hl7::dateTime(map, "dischargeDate", nullptr, misread);
    census.room = hl7::text(map, "room", misread);
    census.mrn = hl7::text(map, "mrn", misread);
    census.type = hl7::text(map, "type", misread) == QLatin1String("Consult") ? Consult : Admit;
    census.admittingPhysician =
        Physician::fromVariant(hl7::object(map, "admittingPhysician", misread), misread);
    census.patient = Patient::fromVariant(hl7::object(map, "patient", misread), misread);
    census.facility = Facility::fromVariant(hl7::object(map, "facility", misread), misread);
    census.referringPhysician =
        Physician::fromVariant(hl7::object(map, "referringPhysician", misread), misread);
    census.activePhysician = Physician::fromVariant(hl7::object(map, "activePhysician", misread), misread);
    census.metadata = core::Metadata::fromMap(hl7::object(map, "metadata", misread), misread);
    return census;
}

QVariantMap Census::toVariant() const
{
    QVariantMap map;
    map.insert(QStringLiteral("admitDate"), hl7::isoText(admitDate));
    map.insert(QStringLiteral("admittingPhysician"), admittingPhysician.toVariant());
    map.insert(QStringLiteral("patient"), patient.toVariant());
    map.insert(QStringLiteral("facility"), facility.toVariant());
    map.insert(QStringLiteral("type"), type == Consult ? QStringLiteral("Consult") : QStringLiteral("Admit"));
    // An admission date is written even when invalid, but an unset discharge date leaves no key.
    if (dischargeDate.isValid())
        map.insert(QStringLiteral("dischargeDate"), hl7::isoText(dischargeDate));
    hl7::insertIfNotEmpty(&map, "room", room);
    hl7::insertIfNotEmpty(&map, "mrn", mrn);
    if (!referringPhysician.isNull())
        map.insert(QStringLiteral("referringPhysician"), referringPhysician.toVariant());
    if (!activePhysician.isNull())
        map.insert(QStringLiteral("activePhysician"), activePhysician.toVariant());
    if (!metadata.isEmpty())
        map.insert(QStringLiteral("metadata"), metadata.toMap());
    return map;
}

QString Census::toJson() const
{
    return Json::toJson(toVariant());
}

bool Census::isValid() const
{
    return admitDate.isValid() && admittingPhysician.isValid() && patient.isValid() && facility.isValid();
}

QString Census::generateMrn()
{
    quint32 source = censusMrnSourcePart.load();
    if (source == 0) {
        // 1 ... 0xFFFFFFFF; a thread that drew first wins, and everyone uses its part.
        const quint32 drawn = QRandomGenerator::global()->bounded(quint32(0xFFFFFFFFu)) + 1;
        // On failure the exchange loads the winner's part into `source`, so both outcomes leave
        // the shared value there.
        if (censusMrnSourcePart.compare_exchange_strong(source, drawn))
            source = drawn;
    }
    quint32 counter = censusMrnCounter.load();
    quint32 next = 0;
    do {
        // 65534 is followed by 0, so the value fits four hexadecimal digits. A failed exchange
        // reloads `counter` and the step is worked out again, which keeps two threads from taking
        // the same one.
        next = (counter + 1) % 65535;
    } while (!censusMrnCounter.compare_exchange_weak(counter, next));
    const quint32 seconds = quint32(QDateTime::currentSecsSinceEpoch());
    // Zero padding fixes the width at 8 + 8 + 4: second 1700000000, source 0x1A2B and counter 10
    // give 6553F10000001A2B000A.
    return QString::asprintf("%08X%08X%04X", seconds, source, next);
}

void Census::setMrnSourcePart(const QString& source)
{
    // The same text gives the same part: the digest of "abc" starts with 90015098, stored as
    // 0x90015098. Eight hexadecimal digits are 32 bits, so the conversion cannot overflow.
    const QByteArray digest = QCryptographicHash::hash(source.toLatin1(), QCryptographicHash::Md5).toHex();
    censusMrnSourcePart.store(digest.left(8).toUInt(nullptr, 16));
}
