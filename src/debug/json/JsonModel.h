#pragma once

#include "debug/json/JsonItem.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <QSet>
#include <QString>
#include <QVariant>

// One JSON document as a two-column tree ("Name", "Value") that marks, with
// a yellow background, the nodes whose key or value begins with a search
// text (letter case aside). The model is itself the invisible root node.
//
// Members are listed in ascending key order (ordinal, so "B" before "a"),
// not in the document's order. A search stays active across documents: each
// new tree is marked at once. Every parse, and every search that changes the
// marks, resets the whole model.
//
// Numbers keep their value: 64-bit integers (millisecond times) and numbers
// with an exponent are shown as the reader gives them, never as 0.
//
// GUI thread only.
class JsonModel : public QAbstractItemModel, public JsonItem
{
    Q_OBJECT

public:
    enum SearchType { None = 0, Key = 1, Value = 2, Path = 3 };

    explicit JsonModel(QObject* parent = nullptr);
    ~JsonModel() override;

    // Replaces the tree by that of `text`; text that is no JSON gives no
    // rows. The current search is applied to the new tree.
    void parse(const QString& text);

    // Each stores the text as the search text and returns how many nodes it marks.
    int findKey(const QString& text);
    int findValue(const QString& text);
    // No path syntax is settled yet: the path search marks nothing and returns 0.
    int findPath(const QString& text);
    // Searches the stored text as `type`; `resetView` resets the views when
    // the marks changed. Returns the number of marked nodes.
    int search(SearchType type, bool resetView);
    // Ends the search; nothing when none is active.
    void clearSearch();

    SearchType searchType() const { return m_searchType; }
    QString searchText() const { return m_searchText; }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void parse(const QVariantMap& map, JsonItem* parent);
    void parse(const QVariantList& list, JsonItem* parent);
    void findKey(const QString& text, const JsonItem* item);
    void findValue(const QString& text, const JsonItem* item);
    const JsonItem* itemAt(const QModelIndex& index) const;
    QVariant decoration(const JsonItem& item) const;

    SearchType m_searchType = None;
    QString m_searchText;
    QSet<const JsonItem*> m_found;
    // Made on first paint: a model without a view needs no pictures.
    mutable QIcon m_scalarIcon;
    mutable QIcon m_objectIcon;
    mutable QIcon m_arrayIcon;
};
