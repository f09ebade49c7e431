/*
 * Builds a catalogue of emoji records from JSON and answers lookups by code, category and name. A
 * writer takes m_writeLock, copies the published maps, lets fileItem extend the copy and hands it
 * to publish, which switches one atomic pointer. Readers go through published() without a lock.
 * Replaced map sets and their records stay owned by the loader until it is destroyed, so a reader
 * can finish with what it already holds.
 */
#include "EmojiDataLoader.h"

#include "Emoticon.h"
#include "json/qt-json/Json.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Not an owning pointer: whoever installs a catalogue must keep it alive while other threads may
// use what instance() returned.
std::atomic<EmojiDataLoader*> installedCatalogue{nullptr};

QString member(const QVariantMap& map, const char* key)
{
    return map.value(QLatin1String(key)).toString();
}

} // namespace

EmojiDataLoader::EmojiDataLoader()
{
    // An empty set is published at once, because published() dereferences the pointer without a
    // null check.
    m_mapSets.push_back(std::make_unique<const Maps>());
    m_published.store(m_mapSets.back().get(), std::memory_order_release);
}

EmojiDataLoader::~EmojiDataLoader()
{
    // The exchange clears the installed pointer only if it still names this object, so destroying
    // an old catalogue leaves a newer one installed. It needs a modifiable variable for the
    // expected value, hence the local.
    EmojiDataLoader* self = this;
    installedCatalogue.compare_exchange_strong(self, nullptr);
}

EmojiDataLoader* EmojiDataLoader::instance()
{
    return installedCatalogue.load(std::memory_order_acquire);
}

void EmojiDataLoader::setInstance(EmojiDataLoader* loader)
{
    installedCatalogue.store(loader, std::memory_order_release);
}

void EmojiDataLoader::loadEmojiData()
{
    bool success = false;
    const QVariant parsed = Json::parse(loadFile(QStringLiteral("emoji_data.json")), success);
    if (!success)
        return;
    const QVariantList items = parsed.toList();
    if (items.isEmpty())
        return;
    const std::lock_guard<std::mutex> locker(m_writeLock);
    // The copy shares its data with the published maps until the first insert detaches it, so
    // readers do not see the changes. Starting from the current maps also means that a second load
    // adds to the earlier entries.
    Maps maps = published();
    std::vector<std::unique_ptr<EmojiData>> records;
    for (const QVariant& item : items)
        fileItem(item, maps, records);
    publish(std::move(maps), std::move(records));
}

QString EmojiDataLoader::loadFile(const QString& name) const
{
    QFile file(Emoticon::baseEmoticonsDir() + name);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

void EmojiDataLoader::parseEmojiDataItem(const QVariant& item)
{
    const std::lock_guard<std::mutex> locker(m_writeLock);
    Maps maps = published();
    std::vector<std::unique_ptr<EmojiData>> records;
    fileItem(item, maps, records);
    // A rejected item publishes nothing, which matters because each publish adds a map set that is
    // kept until destruction.
    if (!records.empty())
        publish(std::move(maps), std::move(records));
}

void EmojiDataLoader::fileItem(const QVariant& item, Maps& maps, std::vector<std::unique_ptr<EmojiData>>& records)
{
    if (item.userType() != QMetaType::QVariantMap)
        return;
    const QVariantMap element = item.toMap();
    if (element.isEmpty())
        return;
    auto record = std::make_unique<EmojiData>();
    record->name = member(element, "name");
    record->unified = member(element, "unified");
    record->nonQualified = member(element, "non_qualified");
    record->category = member(element, "category");
    // Returning here, before anything is filed, leaves out the skin variations of this emoji too.
    if (!QFileInfo::exists(pathToEmoji(record->unified)))
        return;
    // Stays valid after the move below, since moving a unique_ptr does not move the record it
    // points to.
    EmojiData* base = record.get();
    records.push_back(std::move(record));

    // An insert replaces the value of an existing key, so when two records share a name the later
    // one is found.
    for (const QVariant& shortName : element.value(QStringLiteral("short_names")).toList())
        maps.byName.insert(shortName.toString(), base);
    maps.byName.insert(base->name.toLower(), base);

    const QVariantMap variations = element.value(QStringLiteral("skin_variations")).toMap();
    for (auto it = variations.cbegin(); it != variations.cend(); ++it) {
        const QVariantMap value = it.value().toMap();
        auto variation = std::make_unique<EmojiData>();
        variation->name = base->name;
        variation->category = base->category;
        variation->unified = member(value, "unified").toUpper();
        variation->nonQualified = member(value, "non_qualified").toUpper();
        if (!QFileInfo::exists(pathToEmoji(variation->unified)))
            continue;
        // Variations get a key for their unified code only and none in byName, so a name search
        // yields base records.
        maps.byCode.insert(variation->unified, variation.get());
        records.push_back(std::move(variation));
    }

    if (!base->nonQualified.isEmpty())
        maps.byCode.insert(base->nonQualified, base);
    maps.byCode.insert(base->unified, base);
}

// Must be called with m_writeLock held. The release store pairs with the acquire load in
// published(), so a reader that sees the new pointer also sees the finished maps and records.
// Growth of m_mapSets moves only the owning pointers, and the map sets stay where they are.
void EmojiDataLoader::publish(Maps maps, std::vector<std::unique_ptr<EmojiData>> records)
{
    for (auto& record : records)
        m_records.push_back(std::move(record));
    m_mapSets.push_back(std::make_unique<const Maps>(std::move(maps)));
    m_published.store(m_mapSets.back().get(), std::memory_order_release);
}

QString EmojiDataLoader::pathToEmoji(const QString& code)
{
    return Emoticon::baseEmoticonsDir() + code + QLatin1String(".svg");
}

bool EmojiDataLoader::isEmoji(const QString& code) const
{
    return containsCode(code.toUpper());
}

bool EmojiDataLoader::containsCode(const QString& upperCaseCode) const
{
    return published().byCode.contains(upperCaseCode);
}

bool EmojiDataLoader::isEmojiBelongsToCategory(const QString& code, const QString& category, QString& name) const
{
    const EmojiData* record = published().byCode.value(code.toUpper());
    if (!record || record->category != category)
        return false;
    name = record->name;
    return true;
}

QList<EmojiData*> EmojiDataLoader::itemsByCategory(const QString& category) const
{
    QList<EmojiData*> items;
    const Maps& maps = published();
    for (EmojiData* record : maps.byCode) {
        if (record->category == category)
            items.append(record);
    }
    return items;
}

// Returns one entry per matching key, in key order: a record filed under "heart" and "red heart"
// is listed twice for "heart". An empty text is contained in every key and so returns the whole
// name map.
QList<EmojiData*> EmojiDataLoader::searchItems(const QString& text) const
{
    const QString needle = text.toLower();
    QList<EmojiData*> items;
    const Maps& maps = published();
    for (auto it = maps.byName.cbegin(); it != maps.byName.cend(); ++it) {
        if (it.key().contains(needle, Qt::CaseSensitive))
            items.append(it.value());
    }
    return items;
}

QMap<QString, EmojiData*> EmojiDataLoader::emojiData() const
{
    // The caller gets an implicitly shared copy, which a later publish does not change; the
    // records in it still belong to the loader.
    return published().byCode;
}
