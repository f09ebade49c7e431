// The new-patient form offscreen: what it requires, the patient it builds,
// the made-up record number and the photo, picked through the form's file
// chooser, scaled and kept as JPEG.
#include "ui/fhir/FhirPatientWidget.h"

#include "SheetRecorder.h"

#include "EventLoopWait.h"
#include "widget/DateEdit.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace kivo::test {
namespace {

// Drives the new-patient form through its accessors and real mouse clicks, and reads the result
// back from patient(), validationMessage() and photoBytes(). SetUp swaps the form's file chooser
// for a lambda that returns nextPhoto, so choosePhoto() has to store the path before it clicks the
// photo button. Pictures are written into a temporary directory, and the messages the form raises
// are read from sheets. The form is shown before a test body runs, because the visibility, width
// and click checks need a window on screen.
class FhirPatientWidgetTest : public ::testing::Test
{
protected:
    // The chooser lambda captures the fixture and reads nextPhoto at the moment of the click, not
    // here. A failed ASSERT in SetUp keeps the test body from running, so tests may use form
    // without checking it.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        form = std::make_unique<FhirPatientWidget>();
        form->setPhotoFileChooser([this](QWidget*) { return nextPhoto; });
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // The file is named after its size, so picture(200, 100) writes 200x100.png and a second call
    // with the same size overwrites it. The save is checked with EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    QString picture(int width, int height)
    {
        const QString path = dir.filePath(QStringLiteral("%1x%2.png").arg(width).arg(height));
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        EXPECT_TRUE(image.save(path));
        return path;
    }

    // An empty path stands for a file dialog the user cancelled.
    void choosePhoto(const QString& path)
    {
        nextPhoto = path;
        QTest::mouseClick(form->photoButton(), Qt::LeftButton);
    }

    // The reader is given no format, so it works it out from the bytes themselves; a photo kept as
    // PNG would fail here. The size is asked of the reader without decoding the picture.
    static QSize jpegSize(const QByteArray& bytes)
    {
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer);
        EXPECT_EQ(reader.format(), QByteArray("jpeg"));
        return reader.size();
    }

    void fillNamesAndBirth()
    {
        // The blanks around the name are deliberate: patient() is expected to give "Ann" without
        // them.
        form->setAttributeValue(FhirPatientWidget::FirstName, QStringLiteral(" Ann "));
        form->setAttributeValue(FhirPatientWidget::LastName, QStringLiteral("Doe"));
        form->setDob(QDate(1970, 3, 4));
    }

    QTemporaryDir dir;
    QString nextPhoto;
    SheetRecorder sheets;
    // Declared last and so destroyed first, while nextPhoto, which the chooser lambda reads, still
    // exists.
    std::unique_ptr<FhirPatientWidget> form;
};

// Fills the form one entry at a time and expects the message to move on to the next gap: first
// name, last name, date of birth, then the identifiers. An empty message means the form is
// complete.
TEST_F(FhirPatientWidgetTest, ValidationNamesTheFirstMissingEntry)
{
    const QString identifiers = QStringLiteral(
        "At least one of:\nMedical Record Number, Social Security Number, Driver's License Number\nis required");
    EXPECT_EQ(form->validationMessage(), QStringLiteral("First Name is required"));
    // Blanks alone count as a missing name.
    form->setAttributeValue(FhirPatientWidget::FirstName, QStringLiteral("  "));
    EXPECT_EQ(form->validationMessage(), QStringLiteral("First Name is required"));
    form->setAttributeValue(FhirPatientWidget::FirstName, QStringLiteral("Ann"));
    EXPECT_EQ(form->validationMessage(), QStringLiteral("Last Name is required"));
    form->setAttributeValue(FhirPatientWidget::LastName, QStringLiteral("Doe"));
    EXPECT_EQ(form->validationMessage(), QStringLiteral("Date of Birth is required"));
    // Text that is no date, here month 13 and day 45, gets the same message as an empty field.
    form->setAttributeValue(FhirPatientWidget::DateOfBirth, QStringLiteral("13/45/1970"));
    EXPECT_EQ(form->validationMessage(), QStringLiteral("Date of Birth is required"));
    form->setAttributeValue(FhirPatientWidget::DateOfBirth, QStringLiteral("3/4/1970"));
    EXPECT_EQ(form->validationMessage(), identifiers);
    // The first three identifiers are each enough alone; the master patient index and the account
    // number do not meet the requirement.
    const struct
    {
        int attribute;
        bool enough;
    } identifierCases[] = {
        {FhirPatientWidget::DriversLicenseNumber, true},   {FhirPatientWidget::SocialSecurityNumber, true},
        {FhirPatientWidget::MedicalRecordNumber, true},    {FhirPatientWidget::MasterPatientIndex, false},
        {FhirPatientWidget::AccountNumber, false},
    };
    for (const auto& c : identifierCases) {
        form->setAttributeValue(c.attribute, QStringLiteral("ID-1"));
        EXPECT_EQ(form->validationMessage(), c.enough ? QString() : identifiers) << c.attribute;
        // Emptied again so that the next identifier is judged alone; otherwise the two
        // insufficient ones would pass on the strength of an earlier one.
        form->setAttributeValue(c.attribute, QString());
    }
}

TEST_F(FhirPatientWidgetTest, ThePatientCarriesWhatWasEntered)
{
    fillNamesAndBirth();
    // With nothing chosen in the combo box the gender is Unknown, not a missing value.
    EXPECT_EQ(form->patient().gender, fhir::Gender::Unknown);
    form->genderComboBox()->setCurrentText(QStringLiteral("Female"));
    // Relies on the attributes from MaritalStatus to WorkPhone being consecutive numbers. Each
    // gets its own number as text, so attribute 10 holds "v10", and a value that ended up in the
    // wrong field of the patient shows which attribute it came from.
    for (int attribute = FhirPatientWidget::MaritalStatus; attribute <= FhirPatientWidget::WorkPhone; ++attribute)
        form->setAttributeValue(attribute, QStringLiteral("v%1").arg(attribute));
    // Set again after the loop so that the birth date checked below does not depend on which
    // attributes the loop wrote to.
    form->setDob(QDate(1970, 3, 4));
    const fhir::Patient patient = form->patient();
    EXPECT_EQ(patient.firstName, "Ann");
    EXPECT_EQ(patient.lastName, "Doe");
    EXPECT_EQ(patient.dateOfBirth, "1970-03-04");
    EXPECT_EQ(patient.gender, fhir::Gender::Female);
    EXPECT_EQ(patient.maritalStatus, "v4");
    EXPECT_EQ(patient.race, "v7");
    EXPECT_EQ(patient.insurance, "v8");
    EXPECT_EQ(patient.masterPatientIndex, "v9");
    EXPECT_EQ(patient.medicalRecordNumber, "v10");
    EXPECT_EQ(patient.patientAccountNumber, "v11");
    EXPECT_EQ(patient.socialSecurityNumber, "v12");
    EXPECT_EQ(patient.driversLicenseNumber, "v13");
    EXPECT_EQ(patient.email, "v14");
    EXPECT_EQ(patient.phoneHome, "v15");
    EXPECT_EQ(patient.phoneWork, "v16");
    EXPECT_FALSE(patient.deceased);
    EXPECT_TRUE(patient.photo.isEmpty());
    EXPECT_TRUE(patient.uuid.empty());

    // Month comes first: 5/6/2020 is the 6th of May. 13/6/2020 has no such month, so the patient
    // is not deceased and has no date. The cases share one form, so the second also shows that the
    // first date is not kept.
    const struct
    {
        QString text;
        bool deceased;
        std::string date;
    } deaths[] = {{QStringLiteral("5/6/2020"), true, "2020-05-06"},
                  {QStringLiteral("13/6/2020"), false, ""},
                  {QString(), false, ""}};
    for (const auto& c : deaths) {
        form->dateOfDeathField()->setText(c.text);
        EXPECT_EQ(form->patient().deceased, c.deceased) << c.text.toStdString();
        EXPECT_EQ(form->patient().dateOfDeath, c.date) << c.text.toStdString();
    }
}

TEST_F(FhirPatientWidgetTest, AttributesOutsideTheLineEditsAreLeftAlone)
{
    // isVisible() is also false while the window is hidden, so these checks mean something only
    // because SetUp has shown the form.
    EXPECT_FALSE(form->attributeLineEdit(FhirPatientWidget::MaritalStatus)->isVisible());
    EXPECT_FALSE(form->dateOfDeathField()->isVisible());
    EXPECT_FALSE(form->attributeLineEdit(FhirPatientWidget::Race)->isVisible());
    EXPECT_FALSE(form->attributeLineEdit(FhirPatientWidget::Insurance)->isVisible());
    EXPECT_EQ(form->attributeLineEdit(FhirPatientWidget::Insurance)->placeholderText(), QStringLiteral("Insurance"));
    EXPECT_TRUE(form->genderComboBox()->isVisible());
    form->setAttributeVisible(FhirPatientWidget::DateOfDeath, true);
    EXPECT_TRUE(form->dateOfDeathField()->isVisible());

    // Taken before the calls below, so that the gender can be compared with what it was.
    const fhir::Patient before = form->patient();
    // Gender and photo have widgets of their own, and -1 and 18 are no attributes of the form.
    // Setting them must change nothing and must not crash.
    form->setAttributeValue(FhirPatientWidget::GenderAttribute, QStringLiteral("Female"));
    form->setAttributeValue(FhirPatientWidget::Photo, QStringLiteral("x.png"));
    form->setAttributeValue(-1, QStringLiteral("x"));
    form->setAttributeValue(18, QStringLiteral("x"));
    EXPECT_EQ(form->genderComboBox()->currentIndex(), 0);
    EXPECT_EQ(form->photoButton()->text(), QStringLiteral("Add Photo"));
    EXPECT_EQ(form->patient().gender, before.gender);
    EXPECT_TRUE(form->attributeValue(FhirPatientWidget::GenderAttribute).empty());
    // One day before the calendar's minimum of 1900-01-01, which is checked below.
    form->setAttributeValue(FhirPatientWidget::DateOfBirth, QStringLiteral("12/31/1899"));
    // An earlier date than the calendar offers still counts when typed.
    EXPECT_EQ(form->patient().dateOfBirth, "1899-12-31");
    EXPECT_EQ(form->dateOfBirthField()->minimumDate(), QDate(1900, 1, 1));
}

TEST_F(FhirPatientWidgetTest, GenerateUniqueIdReplacesTheRecordNumber)
{
    // Anchored at both ends, so a leftover of the typed number before or after the new one would
    // not match.
    const QRegularExpression shape(
        QStringLiteral("^kivo-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    form->setMrn(QStringLiteral("typed"));
    // Finds a push button by type alone, so the text is checked before it is clicked; another push
    // button in the form could otherwise be picked up.
    auto* generate = form->findChild<QPushButton*>();
    ASSERT_TRUE(generate);
    ASSERT_EQ(generate->text(), QStringLiteral("Generate Unique ID"));
    QTest::mouseClick(generate, Qt::LeftButton);
    const std::string first = form->attributeValue(FhirPatientWidget::MedicalRecordNumber);
    QTest::mouseClick(generate, Qt::LeftButton);
    const std::string second = form->attributeValue(FhirPatientWidget::MedicalRecordNumber);
    EXPECT_TRUE(shape.match(QString::fromStdString(first)).hasMatch()) << first;
    EXPECT_TRUE(shape.match(QString::fromStdString(second)).hasMatch()) << second;
    // Two clicks must give two different numbers, not one made once for the form.
    EXPECT_NE(first, second);
    EXPECT_TRUE(form->attributeValue(FhirPatientWidget::SocialSecurityNumber).empty());
}

TEST_F(FhirPatientWidgetTest, APhotoIsScaledToFitAndKeptAsJpeg)
{
    // The photo has to fit 70 by 70 with its proportions kept: 200x100 shrinks by 0.35 to 70x35,
    // and 40x300 to 9x70, since 40 * 70 / 300 is 9.3. 60x40 already fits and is not enlarged.
    const struct
    {
        int width, height;
        QSize stored;
    } cases[] = {{200, 100, QSize(70, 35)}, {60, 40, QSize(60, 40)}, {71, 10, QSize(70, 10)},
                 {40, 300, QSize(9, 70)},  {70, 70, QSize(70, 70)}};
    for (const auto& c : cases) {
        choosePhoto(picture(c.width, c.height));
        const QSize stored = jpegSize(form->photoBytes());
        EXPECT_EQ(stored.width(), c.stored.width()) << c.width << "x" << c.height;
        // One pixel of slack for rounding: 71x10 scales to a height of 9.86.
        EXPECT_NEAR(stored.height(), c.stored.height(), 1) << c.width << "x" << c.height;
        EXPECT_TRUE(form->photoButton()->text().isEmpty());
        EXPECT_EQ(form->patient().photo.contentType, "image/jpeg");
        // The patient carries the same raw bytes as the form, with no text encoding in between.
        EXPECT_EQ(QByteArray::fromStdString(form->patient().photo.data), form->photoBytes());
    }
    EXPECT_TRUE(sheets.texts.isEmpty());
}

TEST_F(FhirPatientWidgetTest, AChoiceThatBringsNoPictureKeepsTheCurrentPhoto)
{
    // The name says PNG but the content is plain text, so the failure comes from reading the file
    // and not from its extension.
    const QString unreadable = dir.filePath(QStringLiteral("notes.png"));
    QFile file(unreadable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    // Closed so that the text is on disk before the form reads the file.
    file.close();

    // A form without a photo stays without one.
    choosePhoto(unreadable);
    ASSERT_TRUE(processEventsUntil([&] { return !sheets.texts.isEmpty(); }));
    EXPECT_EQ(sheets.texts, QStringList{QStringLiteral("Cannot read the image file")});
    EXPECT_EQ(sheets.titles, QStringList{QStringLiteral("kivo")});
    EXPECT_TRUE(form->photoBytes().isEmpty());
    EXPECT_EQ(form->photoButton()->text(), QStringLiteral("Add Photo"));

    choosePhoto(picture(200, 100));
    const QByteArray photo = form->photoBytes();
    ASSERT_FALSE(photo.isEmpty());
    // Cancelling the file dialog, or a file that is no picture, loses nothing.
    choosePhoto(QString());
    EXPECT_EQ(form->photoBytes(), photo);
    choosePhoto(unreadable);
    // One message from the first attempt and one from this; the cancelled choice added none.
    EXPECT_EQ(sheets.texts.size(), 2);
    EXPECT_EQ(form->photoBytes(), photo);
    EXPECT_TRUE(form->photoButton()->text().isEmpty());
}

TEST_F(FhirPatientWidgetTest, ThePhotoButtonKeepsTheWidthOfItsFirstShow)
{
    // Taken while the button still reads "Add Photo". A photo empties that text, so a width worked
    // out afresh at the second show could differ.
    const int width = form->photoButton()->width();
    EXPECT_EQ(form->photoButton()->maximumWidth(), width);
    choosePhoto(picture(200, 100));
    form->hide();
    form->show();
    EXPECT_EQ(form->photoButton()->maximumWidth(), width);
}

} // namespace
} // namespace kivo::test
