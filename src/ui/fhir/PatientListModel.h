#pragma once

#include <QSqlQueryModel>
#include <QString>
#include <QVariantList>

// The locally known patients (fhir_patient) as two columns, the uuid and the
// text a list shows ("John A Smith, 45M"), sorted by last then first name and
// filtered by name prefixes. The typed words are bound values matched
// literally (a quote, "%" or "_" is just a character), never SQL text.
class PatientListModel : public QSqlQueryModel
{
    Q_OBJECT

public:
    enum Column : int { UuidColumn = 0, TextColumn = 1 };

    explicit PatientListModel(QObject* parent = nullptr);

    // One word: last name, first name or MRN beginning with it. Two: first
    // name then last name. Three: first, last, middle; further words count
    // for nothing. Blanks and commas part words; no word lists everyone.
    // The same filter again does not query again.
    void setFilter(const QString& text);

    QString uuidAt(int row) const;

private:
    void run(const QString& where, const QVariantList& values);

    QString m_lastWhere;
    QVariantList m_lastValues;
    bool m_ran = false;
};
