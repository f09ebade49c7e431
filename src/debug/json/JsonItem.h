#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// One node of the JSON tree that JsonModel shows. A node made with a parent
// is appended to the parent's children, so creation order is display order;
// a node owns its children and deletes them with itself.
class JsonItem
{
public:
    enum Kind : int { Scalar = 0, Array = 1, Object = 2 };

    explicit JsonItem(JsonItem* parent = nullptr);
    virtual ~JsonItem();
    JsonItem(const JsonItem&) = delete;
    JsonItem& operator=(const JsonItem&) = delete;

    // The member name, "[i]" for an array element, "(root value)" for a
    // document whose top level is no object; empty (not null) until set.
    QString key;
    // The scalar as the JSON reader gave it (invalid for null);
    // "[array of N items]" for an array member of an object; invalid for
    // objects and for arrays inside arrays.
    QVariant value;
    Kind kind = Scalar;

    JsonItem* parentItem() const { return m_parent; }
    const QList<JsonItem*>& children() const { return m_children; }
    // The position among the parent's children, kept so that a view asking
    // for parents in a long array does not search the array each time.
    int row() const { return m_row; }

protected:
    // Deletes every child and empties the list.
    void deleteChildren();

private:
    QList<JsonItem*> m_children;
    JsonItem* m_parent = nullptr;
    int m_row = 0;
};
