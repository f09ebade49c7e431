#pragma once

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace kivo::test {

// Messages stored with this text in the default connection's database:
// (recipient, conversation) of each.
inline QList<QPair<QString, int>> messagesWithText(const QString& text)
{
    QList<QPair<QString, int>> found;
    QSqlQuery query(QSqlDatabase::database());
    query.prepare(QStringLiteral("SELECT to_user_id, conversation_id FROM message WHERE message = ?"));
    query.addBindValue(text);
    if (query.exec())
        while (query.next())
            found.append({query.value(0).toString(), query.value(1).toInt()});
    return found;
}

} // namespace kivo::test
