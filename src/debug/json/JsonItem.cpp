#include "debug/json/JsonItem.h"

#include <utility>

JsonItem::JsonItem(JsonItem* parent) : key(QLatin1String("")), m_parent(parent)
{
    if (m_parent) {
        m_row = m_parent->m_children.size();
        m_parent->m_children.append(this);
    }
}

JsonItem::~JsonItem()
{
    deleteChildren();
}

void JsonItem::deleteChildren()
{
    // Taken out first: a child's destructor never looks at its parent, but
    // the list must not hold deleted nodes at any point.
    const QList<JsonItem*> children = std::exchange(m_children, {});
    qDeleteAll(children);
}
