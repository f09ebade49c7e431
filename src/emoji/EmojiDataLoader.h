#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// One emoji of the catalogue: its descriptive name, its codes (upper-case
// hexadecimal code points joined by "-") and its category.
struct EmojiData
{
    QString name;
    QString unified;
    QString nonQualified;
    QString category;
};

// The process-wide emoji catalogue, read once from "emoji_data.json" in the
// emoticons folder (Emoticon::baseEmoticonsDir()). Every emoji or skin variation
// without its picture there is left out.
//
// The main window installs one and loads it on the thread pool while the GUI
// thread may already read it: a load fills private maps and publishes them
// whole, so a reader sees either the empty catalogue or the complete one, never
// a half-filled map. Records stay valid as long as the catalogue lives.
class EmojiDataLoader
{
public:
    EmojiDataLoader();
    ~EmojiDataLoader();
    EmojiDataLoader(const EmojiDataLoader&) = delete;
    EmojiDataLoader& operator=(const EmojiDataLoader&) = delete;

    static EmojiDataLoader* instance();
    // Neither takes ownership of the new catalogue nor frees the old one.
    static void setInstance(EmojiDataLoader* loader);

    // Reads and files the data file; silent on every failure (an empty catalogue).
    void loadEmojiData();
    // A file of the emoticons folder as UTF-8 up to its first NUL; empty when unreadable.
    QString loadFile(const QString& name) const;
    // Files one element of the data file's array.
    void parseEmojiDataItem(const QVariant& item);

    // The picture of a code: the emoticons folder, the code unchanged, ".svg".
    static QString pathToEmoji(const QString& code);

    bool isEmoji(const QString& code) const;
    // `name` receives the record's name only when the code is found in that category.
    bool isEmojiBelongsToCategory(const QString& code, const QString& category, QString& name) const;
    QList<EmojiData*> itemsByCategory(const QString& category) const;
    QList<EmojiData*> searchItems(const QString& text) const;
    QMap<QString, EmojiData*> emojiData() const;

    // isEmoji for a code already in upper case (the conversions build their
    // keys that way): no copy of the code.
    bool containsCode(const QString& upperCaseCode) const;

private:
    struct Maps
    {
        QMap<QString, EmojiData*> byCode;
        QMap<QString, EmojiData*> byName;
    };

    const Maps& published() const { return *m_published.load(std::memory_order_acquire); }
    // Files `item` into `maps`; the records it makes go to `records`.
    static void fileItem(const QVariant& item, Maps& maps, std::vector<std::unique_ptr<EmojiData>>& records);
    void publish(Maps maps, std::vector<std::unique_ptr<EmojiData>> records);

    std::atomic<const Maps*> m_published;
    // Held by writers only; readers never lock.
    std::mutex m_writeLock;
    std::vector<std::unique_ptr<EmojiData>> m_records;
    // Every map set ever published: a reader may still walk an older one.
    std::vector<std::unique_ptr<const Maps>> m_mapSets;
};
