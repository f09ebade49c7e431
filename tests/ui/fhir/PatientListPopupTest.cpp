// The patient list picker offscreen over a migrated database: the filter
// words as name (and MRN) prefixes matched literally, the list's texts, the
// selection accessors and the dialog's refusal without a selection.
#include "ui/fhir/PatientListDialog.h"
#include "ui/fhir/PatientListPopup.h"

#include "widget/SearchLineEdit.h"

#include "DaoTest.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace kivo::test {
namespace {

// Checks the picker against real database rows. SetUp inserts ten patients and then builds the
// popup; the helpers read its table model, where column 0 holds the uuid and column 1 the text
// shown. Tests change the filter or the selection and compare what the model or the accessors
// return. The last test builds a dialog with a popup of its own and answers its modal warning from
// a timer.
class PatientListPopupTest : public DaoTest
{
protected:
    void SetUp() override
    {
        // The base class comes first because the inserts need its database, and the popup comes
        // last because the tests expect the full list without setting a filter.
        DaoTest::SetUp();
        // uuid, first, middle, last, date of birth, gender, MRN
        patient("p-js", "John", "Adam", "Smith", "1980-01-01", 'M', "MRN-100");
        // Shares the start of both names with John Smith, so the middle name has to tell the two
        // apart: Adam against Bo.
        patient("p-jsa", "Johnny", "Bo", "Smithers", nullptr, 'M', "MRN-200");
        patient("p-ms", "Mary", nullptr, "Smith", "1975-06-30", 'F', nullptr);
        // The quotes in the last name and the MRN would break a query that pasted the typed words
        // into its text.
        patient("p-ob", "Sean", nullptr, "O'Brien", nullptr, 'M', "A'1");
        // Pairs with "50 Five": if % worked as a wildcard, typing "50%" would list both.
        patient("p-pc", "Fifty", nullptr, "50% Off", nullptr, 'O', nullptr);
        patient("p-p5", "Fifty", nullptr, "50 Five", nullptr, 'O', nullptr);
        // Pairs with "axb": if _ stood for any one character, typing "a_" would list both.
        patient("p-us", "Ann", nullptr, "a_b", nullptr, 'F', nullptr);
        patient("p-ux", "Ann", nullptr, "axb", nullptr, 'F', nullptr);
        patient("p-nolast", "Nora", nullptr, nullptr, nullptr, 'F', nullptr);
        // Found by first name when "smi" is typed; the gender 0 is stored as NULL.
        patient("p-smi", "Smita", nullptr, "Zed", nullptr, 0, nullptr);
        popup = std::make_unique<PatientListPopup>();
    }

    void TearDown() override
    {
        // The popup goes before the database it reads from.
        popup.reset();
        DaoTest::TearDown();
    }

    // A null pointer becomes SQL NULL, not an empty text, and gender is stored as the character's
    // code, so 'M' is 77. The values are bound to placeholders, which lets names with quotes go in
    // as they are. The hl7id is derived from the uuid: "p-ms" gets "hl7-p-ms".
    void patient(const char* uuid, const char* first, const char* middle, const char* last, const char* born,
                 char gender, const char* mrn)
    {
        const auto text = [](const char* value) { return value ? QVariant(QString::fromUtf8(value)) : QVariant(); };
        sql(QStringLiteral("INSERT INTO fhir_patient (uuid, hl7id, first_name, middle_name, last_name, "
                           "date_of_birth, gender, medical_record_number) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
            {text(uuid), QStringLiteral("hl7-") + QLatin1String(uuid), text(first), text(middle), text(last),
             text(born), gender ? QVariant(int(gender)) : QVariant(), text(mrn)});
    }

    // The uuids listed, in order.
    QStringList listed() const
    {
        QStringList uuids;
        QAbstractItemModel* model = popup->tableView()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            uuids << model->index(row, 0).data().toString();
        return uuids;
    }
    // The fallback text keeps a row that is not listed apart from a listed row whose text is
    // empty, as Nora's is.
    QString textOf(const QString& uuid) const
    {
        QAbstractItemModel* model = popup->tableView()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data() == uuid)
                return model->index(row, 1).data().toString();
        return QStringLiteral("<not listed>");
    }
    // Does nothing when the uuid is not listed; the selection then stays as it was.
    void select(const QString& uuid)
    {
        QAbstractItemModel* model = popup->tableView()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data() == uuid)
                popup->tableView()->selectRow(row);
    }
    static int ageBornOn(const QDate& born)
    {
        const QDate today = QDate::currentDate();
        int age = today.year() - born.year();
        // Compares month and day as a pair. Born on 30 June 1975 and asked on 1 May 2024, (5, 1)
        // is before (6, 30), so 49 becomes 48. On the birthday itself the pairs are equal and
        // nothing is taken off.
        if (qMakePair(today.month(), today.day()) < qMakePair(born.month(), born.day()))
            --age;
        return age;
    }

    std::unique_ptr<PatientListPopup> popup;
};

TEST_F(PatientListPopupTest, TypedWordsFilterByNamePrefixesAndMrnLiterally)
{
    const QStringList everyone = listed();
    ASSERT_EQ(everyone.size(), 10);
    EXPECT_EQ(everyone.first(), QStringLiteral("p-nolast")) << "NULL sorts first";

    struct Case
    {
        const char* typed;
        QStringList expected;
    };
    // The rows come ordered by last name, then first: for "smi" the two Smiths, Smithers, then
    // Smita Zed, who matches by first name. Blanks and commas both separate words, and case does
    // not matter. A third word must start the middle name, so "john smith a" drops Johnny Bo, and
    // a fourth is ignored. Input with no words lists everyone.
    const QList<Case> cases{
        {"smi", {"p-js", "p-ms", "p-jsa", "p-smi"}},
        {"SMI", {"p-js", "p-ms", "p-jsa", "p-smi"}},
        {"john smith", {"p-js", "p-jsa"}},
        {"john,smith", {"p-js", "p-jsa"}},
        {"  john   smith  ", {"p-js", "p-jsa"}},
        {"john smith a", {"p-js"}},
        {"john smith a whatever", {"p-js"}},
        {"john smith b", {"p-jsa"}},
        {"mrn-2", {"p-jsa"}},
        {"o'brien", {"p-ob"}},
        {"a'1", {"p-ob"}},
        {"50%", {"p-pc"}},
        {"a_", {"p-us"}},
        {"x' OR '1'='1", {}},
        {"smith'); DROP TABLE fhir_patient; --", {}},
        {"   ", everyone},
        {",,,", everyone},
        {"", everyone},
    };
    for (const Case& c : cases) {
        popup->setFilter(QString::fromUtf8(c.typed));
        EXPECT_EQ(listed(), c.expected) << c.typed;
        // A query that failed would also list no rows; the two columns tell an empty result from
        // an error.
        EXPECT_EQ(popup->tableView()->model()->columnCount(), 2) << c.typed << ": the query ran";
    }
    // Counts in the table itself, after typed text that contained SQL statements.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM fhir_patient")).toInt(), 10);
}

TEST_F(PatientListPopupTest, TheSameFilterAgainDoesNotQueryAgain)
{
    // Watches one model object throughout, so the count is right only while the popup keeps the
    // same model from filter to filter.
    QSignalSpy resets(popup->tableView()->model(), &QAbstractItemModel::modelReset);
    popup->setFilter(QStringLiteral("smi"));
    EXPECT_EQ(resets.count(), 1);
    // Compared after the blanks are dropped, so this is the filter already in force.
    popup->setFilter(QStringLiteral(" smi "));
    popup->setFilter(QStringLiteral("smi"));
    EXPECT_EQ(resets.count(), 1);
    popup->setFilter(QString());
    // No words, like the empty text before it, so the count stays at two: one reset for "smi" and
    // one for clearing it.
    popup->setFilter(QStringLiteral(",,"));
    EXPECT_EQ(resets.count(), 2);
}

TEST_F(PatientListPopupTest, TypingFiltersAndTheClearButtonListsEveryoneAgain)
{
    popup->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup.get()));
    // Typed key by key, because the popup reacts to the user's typing and not to setText(), as the
    // next step shows.
    QTest::keyClicks(popup->searchLineEdit(), QStringLiteral("mary"));
    EXPECT_EQ(listed(), QStringList{QStringLiteral("p-ms")});
    popup->searchLineEdit()->setText(QStringLiteral("john"));
    EXPECT_EQ(listed(), QStringList{QStringLiteral("p-ms")}) << "text set by program does not filter";
    QTest::mouseClick(popup->searchLineEdit()->clearButton(), Qt::LeftButton);
    EXPECT_EQ(listed().size(), 10);
    QSignalSpy asked(popup.get(), &PatientListPopup::newPatientClicked);
    QTest::mouseClick(popup->newPatientButton(), Qt::LeftButton);
    EXPECT_EQ(asked.count(), 1);
    EXPECT_EQ(popup->searchLineEdit()->placeholderText(), QStringLiteral("Search by Name or MRN"));
}

TEST_F(PatientListPopupTest, RowsReadNameAgeAndGender)
{
    // The age depends on the day the test runs, so the expected text is worked out with
    // ageBornOn().
    EXPECT_EQ(textOf(QStringLiteral("p-js")),
              QStringLiteral("John Adam Smith, %1M").arg(ageBornOn(QDate(1980, 1, 1))));
    EXPECT_EQ(textOf(QStringLiteral("p-ms")), QStringLiteral("Mary Smith, %1F").arg(ageBornOn(QDate(1975, 6, 30))));
    // Without a birth date the age is left out, but the comma and the gender stay.
    EXPECT_EQ(textOf(QStringLiteral("p-jsa")), QStringLiteral("Johnny Bo Smithers, M"));
    EXPECT_EQ(textOf(QStringLiteral("p-smi")), QStringLiteral("Smita Zed,  ")) << "no gender: a blank";
    // Without a last name the row is listed with no text at all, not even the first name.
    EXPECT_EQ(textOf(QStringLiteral("p-nolast")), QString());

    // Born later in the year than today: a year younger than the years' difference.
    const QDate tomorrow = QDate::currentDate().addDays(1);
    // Skipped on 31 December: tomorrow's month and day would then be 1 January, a birthday already
    // past this year. The birth year 2000 is a leap year, so 29 February is a valid date too.
    if (tomorrow.year() == QDate::currentDate().year()) {
        patient("p-young", "Tim", nullptr, "Young", nullptr, 'M', nullptr);
        sql(QStringLiteral("UPDATE fhir_patient SET date_of_birth = ? WHERE uuid = 'p-young'"),
            {QDate(2000, tomorrow.month(), tomorrow.day()).toString(Qt::ISODate)});
        // A filter not used before, so the query runs again and finds the row just added.
        popup->setFilter(QStringLiteral("tim"));
        EXPECT_EQ(textOf(QStringLiteral("p-young")),
                  QStringLiteral("Tim Young, %1M").arg(QDate::currentDate().year() - 2000 - 1));
    }
}

TEST_F(PatientListPopupTest, TheSelectionGivesTextUuidHl7IdAndThePatient)
{
    // With no row selected the accessors give null strings, and the patient has an empty uuid.
    EXPECT_TRUE(popup->selectedPatientUuid().isNull());
    EXPECT_TRUE(popup->selecedPatientDisplayText().isNull());
    EXPECT_TRUE(popup->selectedPatientHl7Id().isNull());
    EXPECT_TRUE(popup->patient().uuid.empty());

    select(QStringLiteral("p-ms"));
    EXPECT_EQ(popup->selectedPatientUuid(), QStringLiteral("p-ms"));
    EXPECT_TRUE(popup->selecedPatientDisplayText().startsWith(QStringLiteral("Mary Smith, ")));
    EXPECT_EQ(popup->selectedPatientHl7Id(), QStringLiteral("hl7-p-ms"));
    EXPECT_EQ(popup->patient().uuid, "p-ms");
    EXPECT_EQ(popup->patient().lastName, "Smith");
}

TEST_F(PatientListPopupTest, TheDialogKeepsOpenUntilAPatientIsSelected)
{
    // The dialog has a popup of its own, so the fixture's is not needed here.
    popup.reset();
    PatientListDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select Patient"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QString warned;
    // The warning runs a loop of its own: answered from a timer, bounded.
    auto* timer = new QTimer(&dialog);
    QDeadlineTimer deadline(10000);
    // Ticks inside the loop that the warning runs while click() has not yet returned. It records
    // the title and text of a visible message box, then closes it.
    QObject::connect(timer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                warned = box->windowTitle() + QLatin1Char('|') + box->text();
                box->done(QMessageBox::Ok);
            }
        if (deadline.hasExpired())
            timer->stop();
    });
    timer->start(10);
    dialog.buttons()->button(QDialogButtonBox::Ok)->click();
    // Stopped as soon as click() returns, since the lambda holds references to locals that are
    // destroyed before the dialog and its timer.
    timer->stop();
    EXPECT_EQ(warned, QStringLiteral("kivo|Please select a patient to continue"));
    EXPECT_TRUE(dialog.isVisible());

    // Row 0 is the patient without a last name, who sorts first.
    dialog.popup()->tableView()->selectRow(0);
    dialog.buttons()->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.selectedPatientUuid(), QStringLiteral("p-nolast"));
}

} // namespace
} // namespace kivo::test
