#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

struct EmojiData;

// The emoji the picker's grid shows, nine to a row: one category of the
// installed catalogue (EmojiDataLoader::instance()), or the catalogue's search
// results. The records are the catalogue's, borrowed; it lives as long as the
// process.
//
// Roles of a cell holding an emoji: display, its name as the data file has
// it; decoration, the path of its SVG picture; edit, its image tag of 22
// pixels, what the composer takes; tool tip, its name in title case. A cell
// after the last emoji answers nothing.
class EmoticonsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int Columns = 9;
    // The size of the image tag a click hands to the composer.
    static constexpr int ComposerPictureSize = 22;

    explicit EmoticonsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Reloads only when the category differs from the shown one or nothing is
    // shown (the catalogue was not loaded yet). "Smileys &
    // Emotion" starts with the favourites, whatever their own category.
    void setSelectedCategory(const QString& category);
    // The category stays as it was: the picker empties it before searching.
    void performSearch(const QString& text);
    QString selectedCategory() const { return m_selectedCategory; }

    // The favourites' codes, in the order they lead "Smileys & Emotion".
    static const QStringList& favourites();
    // Lower case, blanks collapsed, each word's first character upper case.
    static QString titleCase(const QString& name);

private:
    const EmojiData* item(const QModelIndex& index) const;

    QList<EmojiData*> m_items;
    QString m_selectedCategory;
};
