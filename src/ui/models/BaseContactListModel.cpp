/*
 * Doubles each single quote in a copy: O'Brien becomes O''Brien.
 */
#include "ui/models/BaseContactListModel.h"

QString BaseContactListModel::sqlEscaped(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QStringLiteral("''"));
    return escaped;
}
