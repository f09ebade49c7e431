#include "ui/fhir/PatientListModel.h"

#include "qslog/QsLog.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// The age is counted on the user's own calendar: a patient whose birthday is
// today is a year older from local midnight, not from UTC's.
const char BaseSelect[] =
    "select uuid, coalesce(first_name || ' ', '') || coalesce(middle_name || ' ', '') || last_name || ', ' || "
    " coalesce((strftime('%Y', 'now', 'localtime') - strftime('%Y', date_of_birth)) - "
    "(strftime('%m-%d', 'now', 'localtime') < strftime('%m-%d', date_of_birth)), '') || "
    " char(ifnull(gender, 32)) from fhir_patient";
const char OrderClause[] = " ORDER BY last_name, first_name ";
const char OneWord[] = " WHERE last_name LIKE ? ESCAPE '\\' OR first_name LIKE ? ESCAPE '\\'"
                       " OR medical_record_number LIKE ? ESCAPE '\\' ";
const char TwoWords[] = " WHERE last_name LIKE ? ESCAPE '\\' AND first_name LIKE ? ESCAPE '\\' ";
const char ThreeWords[] = " WHERE last_name LIKE ? ESCAPE '\\' AND first_name LIKE ? ESCAPE '\\'"
                          " AND middle_name LIKE ? ESCAPE '\\' ";

// A LIKE pattern matching values that begin with the word as typed.
QString prefixPattern(QString word)
{
    word.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    word.replace(QLatin1Char('%'), QLatin1String("\\%"));
    word.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return word + QLatin1Char('%');
}

} // namespace

PatientListModel::PatientListModel(QObject* parent) : QSqlQueryModel(parent)
{
    run(QString(), {});
}

void PatientListModel::setFilter(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("\\s+|,"));
    const QStringList words = text.trimmed().split(separators, Qt::SkipEmptyParts);
    switch (words.size()) {
    case 0:
        run(QString(), {});
        break;
    case 1:
        run(QLatin1String(OneWord),
            {prefixPattern(words[0]), prefixPattern(words[0]), prefixPattern(words[0])});
        break;
    case 2:
        run(QLatin1String(TwoWords), {prefixPattern(words[1]), prefixPattern(words[0])});
        break;
    default:
        run(QLatin1String(ThreeWords),
            {prefixPattern(words[1]), prefixPattern(words[0]), prefixPattern(words[2])});
        break;
    }
}

QString PatientListModel::uuidAt(int row) const
{
    return record(row).value(UuidColumn).toString();
}

void PatientListModel::run(const QString& where, const QVariantList& values)
{
    if (m_ran && where == m_lastWhere && values == m_lastValues)
        return;
    m_ran = true;
    m_lastWhere = where;
    m_lastValues = values;
    // A plain query: the model keeps it for as long as it shows the rows,
    // and DebugSqlQuery hands its statement back to a shared cache when it goes.
    QSqlQuery query(QSqlDatabase::database());
    if (!query.prepare(QLatin1String(BaseSelect) + where + QLatin1String(OrderClause))) {
        QLOG_ERROR() << "Cannot prepare the patient list:" << query.lastError().text();
        clear();
        return;
    }
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        QLOG_ERROR() << "Cannot read the patient list:" << query.lastError().text();
    setQuery(query);
}
