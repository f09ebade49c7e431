#pragma once

#include <QObject>
#include <QString>

// What the database-backed contact list models have in common beside
// QAbstractListModel: a way to drop what they counted, so the next look
// counts again. qobject_cast<BaseContactListModel*> finds it on either model.
class BaseContactListModel
{
public:
    virtual ~BaseContactListModel() = default;

    virtual void finishDatabaseQuery() = 0;

    // The text with every single quote doubled, for a quoted SQL literal.
    // The models of this library bind their values instead.
    static QString sqlEscaped(const QString& text);
};

Q_DECLARE_INTERFACE(BaseContactListModel, "kivo.BaseContactListModel")
