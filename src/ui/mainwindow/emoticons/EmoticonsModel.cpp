/*
 * Lays a flat list of emoji records out as a table of nine columns. setSelectedCategory() and
 * performSearch() each replace the whole list from the catalogue inside a model reset, and data()
 * finds a cell's record through item(). Without a catalogue the list is empty and the table has no
 * rows. The smileys category is rearranged so that the favourites lead it, without showing them
 * twice.
 */
#include "ui/mainwindow/emoticons/EmoticonsModel.h"

#include "emoji/EmojiDataLoader.h"
#include "emoji/Emoticon.h"

#include <QSet>

namespace {

const QString smileysCategory = QStringLiteral("Smileys & Emotion");

QList<EmojiData*> smileysWithFavouritesFirst(const EmojiDataLoader& catalogue,
                                             const QList<EmojiData*>& category)
{
    const QMap<QString, EmojiData*> byCode = catalogue.emojiData();
    QList<EmojiData*> items;
    // A record filed under two codes stands twice in the category; both
    // entries share the unified code that marks it as taken.
    QSet<QString> taken;
    // Looked up in the whole catalogue and not in the category; a code the catalogue lacks is left
    // out without a gap.
    for (const QString& code : EmoticonsModel::favourites()) {
        EmojiData* found = byCode.value(code);
        if (!found)
            continue;
        items.append(found);
        taken.insert(found->unified);
    }
    for (EmojiData* record : category) {
        if (!taken.contains(record->unified))
            items.append(record);
    }
    return items;
}

} // namespace

EmoticonsModel::EmoticonsModel(QObject* parent) : QAbstractTableModel(parent) {}

const QStringList& EmoticonsModel::favourites()
{
    // Built once, on first use. The range gives 65 codes and the four extra ones make 69. The hex
    // digits are made upper case to match the form of the codes written out below.
    static const QStringList codes = [] {
        QStringList list;
        for (uint code = 0x1F600; code <= 0x1F640; ++code)
            list << QString::number(code, 16).toUpper();
        list << QStringLiteral("263A") << QStringLiteral("1F477") << QStringLiteral("1F478")
             << QStringLiteral("1F471");
        return list;
    }();
    return codes;
}

QString EmoticonsModel::titleCase(const QString& name)
{
    // Dropping empty parts guarantees that each word has a first character to change. Only blanks
    // separate words, so "face-palm" becomes "Face-palm".
    QStringList words = name.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& word : words)
        word[0] = word.at(0).toUpper();
    return words.join(QLatin1Char(' '));
}

int EmoticonsModel::rowCount(const QModelIndex& parent) const
{
    // A table: cells have no children (Qt's model contract).
    if (parent.isValid())
        return 0;
    // Rounds up so that a part-filled last row counts: 69 items give 77 / 9 = 8 rows, 73 give 81 /
    // 9 = 9, and none give 8 / 9 = 0.
    return (m_items.size() + Columns - 1) / Columns;
}

int EmoticonsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Columns;
}

const EmojiData* EmoticonsModel::item(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.column() >= Columns)
        return nullptr;
    // Row 2, column 3 is item 21. The last row may have cells beyond the list; they give null here
    // and an empty value in data().
    const int number = index.row() * Columns + index.column();
    return number < m_items.size() ? m_items.at(number) : nullptr;
}

QVariant EmoticonsModel::data(const QModelIndex& index, int role) const
{
    const EmojiData* emoji = item(index);
    if (!emoji)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return emoji->name;
    case Qt::DecorationRole:
        return EmojiDataLoader::pathToEmoji(emoji->unified);
    case Qt::EditRole:
        // Writes the marker text for this one emoji and has the emoticon replacement turn it into
        // the image tag.
        return Emoticon::replaceEmoticonsWithImages(KIVO_EMOTICON_MARKER + emoji->unified + QLatin1Char('}'),
                                                    ComposerPictureSize);
    case Qt::ToolTipRole:
        return titleCase(emoji->name);
    default:
        return QVariant();
    }
}

void EmoticonsModel::setSelectedCategory(const QString& category)
{
    // An empty list is read again: it may be one read before the catalogue loaded.
    if (category == m_selectedCategory && !m_items.isEmpty())
        return;
    m_selectedCategory = category;
    // The list must change between the begin and end calls, or the view would go on using indexes
    // into the old list.
    beginResetModel();
    const EmojiDataLoader* catalogue = EmojiDataLoader::instance();
    m_items = catalogue ? catalogue->itemsByCategory(category) : QList<EmojiData*>();
    if (catalogue && category == smileysCategory)
        m_items = smileysWithFavouritesFirst(*catalogue, m_items);
    endResetModel();
}

// The selected category has to be emptied before this. If it still named the last category, a
// click on that category would find it unchanged with a list that isn't empty, and the matches
// would stay on screen.
void EmoticonsModel::performSearch(const QString& text)
{
    beginResetModel();
    const EmojiDataLoader* catalogue = EmojiDataLoader::instance();
    m_items = catalogue ? catalogue->searchItems(text) : QList<EmojiData*>();
    endResetModel();
}
