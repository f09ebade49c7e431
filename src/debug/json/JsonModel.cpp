/*
 * Turns JSON text into a tree of nodes under the model itself and serves that tree to Qt views.
 * The public parse reads the text into variants, and two private overloads, one for maps and one
 * for lists, call each other to build the nodes. A search walks the finished tree and collects
 * matching nodes in m_found, which data() consults when a cell asks for its background. Indexes
 * carry bare node pointers, and so does m_found, so the tree is replaced only inside a model reset
 * and m_found is emptied before the nodes go.
 */
#include "debug/json/JsonModel.h"

#include "debug/json/DebugJsonResources.h"
#include "debug/json/JsonSyntaxHighlighter.h"
#include "json/qt-json/Json.h"

#include <QBrush>

JsonModel::JsonModel(QObject* parent) : QAbstractItemModel(parent) {}

// The nodes are deleted by the JsonItem base, whose destructor deletes its children.
JsonModel::~JsonModel() = default;

void JsonModel::parse(const QString& text)
{
    bool ok = false;
    const QVariant document = Json::parse(text, ok);
    // Stays empty when reading fails, so the reset below then leaves a model without rows.
    QVariantMap top;
    if (ok) {
        // Any other top level is wrapped as one member: [7,8] becomes a row "(root value)" with
        // the value "[array of 2 items]" and the children "[0]" and "[1]".
        if (document.type() == QVariant::Map)
            top = document.toMap();
        else
            top.insert(QStringLiteral("(root value)"), document);
    }

    beginResetModel();
    // Must come before the deletion, as the set points into the old tree.
    m_found.clear();
    deleteChildren();
    parse(top, this);
    // Passes false because a reset is already open here; search must not start a second one inside
    // it.
    search(m_searchType, false);
    endResetModel();
}

void JsonModel::parse(const QVariantMap& map, JsonItem* parent)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // The constructor appends the node to its parent, so nothing more is needed to link it in.
        auto* item = new JsonItem(parent);
        item->key = it.key();
        switch (it.value().type()) {
        case QVariant::Map:
            item->kind = Object;
            parse(it.value().toMap(), item);
            break;
        case QVariant::List: {
            const QVariantList list = it.value().toList();
            item->kind = Array;
            item->value = tr("[array of %1 items]").arg(list.size());
            parse(list, item);
            break;
        }
        // A JSON null also lands here, as a scalar whose value is invalid.
        default:
            item->kind = Scalar;
            item->value = it.value();
        }
    }
}

void JsonModel::parse(const QVariantList& list, JsonItem* parent)
{
    for (int i = 0; i < list.size(); ++i) {
        const QVariant& element = list.at(i);
        auto* item = new JsonItem(parent);
        item->key = QLatin1Char('[') + QString::number(i) + QLatin1Char(']');
        switch (element.type()) {
        case QVariant::Map:
            item->kind = Object;
            parse(element.toMap(), item);
            break;
        case QVariant::List:
            // An array inside an array has no name to count under.
            item->kind = Array;
            parse(element.toList(), item);
            break;
        default:
            item->kind = Scalar;
            item->value = element;
        }
    }
}

int JsonModel::findKey(const QString& text)
{
    m_searchText = text;
    return search(Key, true);
}

int JsonModel::findValue(const QString& text)
{
    m_searchText = text;
    return search(Value, true);
}

int JsonModel::findPath(const QString& text)
{
    m_searchText = text;
    return search(Path, true);
}

int JsonModel::search(SearchType type, bool resetView)
{
    // Leaves the active search and its marks as they are. With no active search the set is empty,
    // so parse gets 0 here.
    if (type == None)
        return m_found.size();
    const QSet<const JsonItem*> before = std::exchange(m_found, {});
    const SearchType typeBefore = std::exchange(m_searchType, type);
    // The invisible root is no row of the tree: only its descendants are searched.
    for (const JsonItem* child : JsonItem::children()) {
        if (type == Key)
            findKey(m_searchText, child);
        else if (type == Value)
            findValue(m_searchText, child);
    }
    // The type counts as well as the set: if the same nodes match first by key and then by value,
    // the set is equal but the yellow has to move from column 0 to column 1. When neither changed,
    // no reset is made and the views keep their expanded rows.
    if (resetView && (typeBefore != type || before != m_found)) {
        beginResetModel();
        endResetModel();
    }
    return m_found.size();
}

void JsonModel::findKey(const QString& text, const JsonItem* item)
{
    if (item->key.startsWith(text, Qt::CaseInsensitive))
        m_found.insert(item);
    // Descends whether or not the node itself matched, so matches deep in the tree are counted
    // too.
    for (const JsonItem* child : item->children())
        findKey(text, child);
}

void JsonModel::findValue(const QString& text, const JsonItem* item)
{
    // Compares the value's text, so "1" finds the number 12, and "[" finds the "[array of N
    // items]" label of an array. Objects have no value and match no non-empty text.
    if (item->value.toString().startsWith(text, Qt::CaseInsensitive))
        m_found.insert(item);
    for (const JsonItem* child : item->children())
        findValue(text, child);
}

void JsonModel::clearSearch()
{
    if (m_searchType == None)
        return;
    m_searchType = None;
    m_searchText = QString();
    // Has to be emptied along with the type, since search(None, ...) returns the size of this set.
    m_found.clear();
    beginResetModel();
    endResetModel();
}

const JsonItem* JsonModel::itemAt(const QModelIndex& index) const
{
    // An invalid index stands for the root, which is the model. The pointer in a valid index must
    // have been stored as a JsonItem*, since the cast from void* adjusts nothing. It dangles after
    // the next parse, so plain indexes must not be kept across a reset.
    return index.isValid() ? static_cast<const JsonItem*>(index.internalPointer()) : this;
}

QModelIndex JsonModel::index(int row, int column, const QModelIndex& parent) const
{
    // Checks row and column against rowCount and columnCount, which keeps the at() below in range.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    return createIndex(row, column, itemAt(parent)->children().at(row));
}

QModelIndex JsonModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    const JsonItem* parentItem = itemAt(index)->parentItem();
    // Top-level nodes report an invalid parent, because the root has no index of its own.
    if (!parentItem || parentItem == this)
        return QModelIndex();
    // Column 0, whichever column was asked about: rowCount gives children to that column only, and
    // both must agree.
    return createIndex(parentItem->row(), 0, const_cast<JsonItem*>(parentItem));
}

int JsonModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    return itemAt(parent)->children().size();
}

int JsonModel::columnCount(const QModelIndex&) const
{
    return 2;
}

QVariant JsonModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const JsonItem& item = *itemAt(index);
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        if (column == 0)
            return item.key;
        if (column == 1)
            return item.value;
        break;
    case Qt::DecorationRole:
        if (column == 0)
            return decoration(item);
        break;
    case Qt::BackgroundRole:
        // The set does not say which column matched; the search type does.
        if (((column == 0 && m_searchType == Key) || (column == 1 && m_searchType == Value)) &&
            m_found.contains(&item))
            return QBrush(JsonSyntaxHighlighter::foundBackgroundColor());
        break;
    case Qt::ForegroundRole:
        // Array labels are strings as well and would take the string colour without the kind
        // check.
        if (column != 1 || item.kind != Scalar)
            break;
        switch (item.value.type()) {
        case QVariant::Bool:
            return QBrush(JsonSyntaxHighlighter::booleanColor());
        case QVariant::Int:
        case QVariant::UInt:
        case QVariant::LongLong:
        case QVariant::ULongLong:
        case QVariant::Double:
            return QBrush(JsonSyntaxHighlighter::numberColor());
        case QVariant::String:
            return QBrush(JsonSyntaxHighlighter::stringColor());
        default:
            break;
        }
        break;
    default:
        break;
    }
    return QVariant();
}

QVariant JsonModel::decoration(const JsonItem& item) const
{
    // One icon stands for all three, as they are loaded together. The resources are registered
    // first because ":/" paths resolve only in registered resources.
    if (m_scalarIcon.isNull()) {
        DebugJsonResources::ensureRegistered();
        m_scalarIcon = QIcon(QStringLiteral(":/gfx/json/BlueDot.png"));
        m_objectIcon = QIcon(QStringLiteral(":/gfx/json/TwoSquare.png"));
        m_arrayIcon = QIcon(QStringLiteral(":/gfx/json/BlueSquare.png"));
    }
    switch (item.kind) {
    case Object:
        return m_objectIcon;
    case Array:
        return m_arrayIcon;
    case Scalar:
        break;
    }
    return m_scalarIcon;
}

QVariant JsonModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return section == 0 ? tr("Name") : tr("Value");
}

Qt::ItemFlags JsonModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Without the editable flag, views offer no editor for the cells.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}
