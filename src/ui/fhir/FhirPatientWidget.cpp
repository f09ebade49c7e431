/*
 * Builds the entry form for one patient and turns what was typed into a fhir::Patient. The
 * constructor makes one line edit for each plain text attribute, and the attribute number then
 * picks the right field in the getters and setters. Gender, the two dates and the photo have their
 * own widgets and are handled apart. patient() collects whatever the fields hold without checking
 * it, so validationMessage() has to be asked first. The photo takes its own path: chosen, decoded,
 * scaled and encoded as JPEG into m_photoBytes, which patient() copies out.
 */
#include "ui/fhir/FhirPatientWidget.h"

#include "models/Metadata.h"
#include "util/picture/BoundedImageReader.h"
#include "widget/DateEdit.h"
#include "widget/ModalLoop.h"
#include "widget/PopupSheet.h"

#include <QApplication>
#include <QBuffer>
#include <QCalendarWidget>
#include <QComboBox>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Indexed by the Attribute enum, so the order here must follow the enum's numbers. The array size
// catches a label too many at compile time, but a missing one only leaves a null pointer at the
// end.
const char* const AttributeLabels[FhirPatientWidget::AttributeCount] = {
    "First Name",
    "Middle Name",
    "Last Name",
    "Gender",
    "Marital Status",
    "Date of Birth",
    "Date of Death",
    "Race",
    "Insurance",
    "Master Patient Index (EMPI)",
    "Medical Record Number (MRN)",
    "Account Number",
    "Social Security Number",
    "Driver's License Number",
    "E-mail",
    "Home Phone",
    "Work Phone",
    "Photo",
};

// The earliest date the calendars offer; typed earlier dates still count.
const QDate MinimumDate(1900, 1, 1);

const QString AddPhotoIcon = QStringLiteral(":/gfx/toolbar-icons/light/Plus-48.png");

// Decides which slots of m_attributeLineEdits are filled: 14 of the 18 attributes, all but gender,
// the two dates and the photo. The range test comes along with it, so a number such as -1 or 18 is
// refused before it is used as an index.
bool isLineEditAttribute(int attribute)
{
    return attribute >= 0 && attribute < FhirPatientWidget::AttributeCount &&
           attribute != FhirPatientWidget::GenderAttribute && attribute != FhirPatientWidget::DateOfBirth &&
           attribute != FhirPatientWidget::DateOfDeath && attribute != FhirPatientWidget::Photo;
}

// The date as ISO text, for example 1980-03-04, whatever format the field shows. An empty or
// invalid entry gives an empty string.
std::string fieldDate(const DateEdit* edit)
{
    return edit->isValid() ? edit->date().toString(Qt::ISODate).toStdString() : std::string();
}

DateEdit* newDateField(QWidget* parent, const QString& placeholder)
{
    auto* edit = new DateEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setMinimumDate(MinimumDate);
    return edit;
}

// The style sheet goes on the window that holds the calendar, so it reaches the menus and the
// navigation bar inside it. The bar is found by the object name Qt gives it within
// QCalendarWidget.
void styleCalendar(DateEdit* edit)
{
    edit->calendarWidget()->window()->setStyleSheet(
        QStringLiteral("QMenu { color: black } QMenu::item:selected { color: white } "
                       "#qt_calendar_navigationbar { background-color: #F2F2F2 }"));
}

} // namespace

// The fields are created first and placed afterwards, since the layout code fetches them through
// attributeLineEdit(), which returns null until the loop has filled the array.
FhirPatientWidget::FhirPatientWidget(QWidget* parent) : QWidget(parent)
{
    // The default chooser. setPhotoFileChooser() replaces it, and the form does not care where the
    // path comes from.
    m_photoFileChooser = [](QWidget* dialogParent) {
        return ModalLoop::getOpenFileName(dialogParent, tr("Select a photo"), QString(),
                                          tr("Image files (*.png *.jpg *.gif *.bmp)"));
    };
    for (int attribute = 0; attribute < AttributeCount; ++attribute) {
        if (!isLineEditAttribute(attribute))
            continue;
        auto* edit = new QLineEdit(this);
        edit->setPlaceholderText(attributeLabel(attribute));
        m_attributeLineEdits[size_t(attribute)] = edit;
    }
    m_genderComboBox = new QComboBox(this);
    // The item data is the character code that patient() turns into fhir::Gender. The first item
    // is current from the start, so it serves as the field's caption and yields 'U' when the user
    // picks nothing.
    m_genderComboBox->addItem(QStringLiteral("Gender"), int('U'));
    m_genderComboBox->addItem(QStringLiteral("Male"), int('M'));
    m_genderComboBox->addItem(QStringLiteral("Female"), int('F'));
    m_genderComboBox->addItem(QStringLiteral("Other"), int('O'));
    m_dateOfBirthEdit = newDateField(this, QStringLiteral("Date of Birth (mm/dd/yyyy)"));
    m_dateOfDeathEdit = newDateField(this, QStringLiteral("Date of Death (mm/dd/yyyy)"));

    m_photoButton = new QToolButton(this);
    m_photoButton->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_photoButton->setIconSize(QSize(50, 50));
    m_photoButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_photoButton->setStyleSheet(QStringLiteral("color: white; background-color: #AEAEAE;"));
    showNoPhoto();

    auto* layout = new QVBoxLayout(this);
    auto* top = new QGridLayout();
    // The photo spans both name rows on the left; first and middle name share the upper row and
    // the last name fills the lower one.
    top->addWidget(m_photoButton, 0, 0, 2, 1);
    top->addWidget(attributeLineEdit(FirstName), 0, 1);
    top->addWidget(attributeLineEdit(MiddleName), 0, 2);
    top->addWidget(attributeLineEdit(LastName), 1, 1, 1, 2);
    layout->addLayout(top);

    auto* grid = new QGridLayout();
    // Places a widget across both columns of the grid; paired fields are added to columns 0 and 1
    // directly.
    const auto wide = [grid](QWidget* widget, int row) { grid->addWidget(widget, row, 0, 1, 2); };
    wide(m_genderComboBox, 0);
    wide(attributeLineEdit(MaritalStatus), 1);
    wide(m_dateOfBirthEdit, 2);
    wide(m_dateOfDeathEdit, 3);
    wide(attributeLineEdit(Race), 4);
    wide(attributeLineEdit(Insurance), 5);
    grid->addItem(new QSpacerItem(0, 25, QSizePolicy::Minimum, QSizePolicy::Fixed), 6, 0, 1, 2);
    auto* hintRow = new QHBoxLayout();
    auto* hint = new QLabel(QStringLiteral("Enter only valid identifiers below or "), this);
    hint->setStyleSheet(QStringLiteral("color: white"));
    auto* generate = new QPushButton(QStringLiteral("Generate Unique ID"), this);
    hintRow->addWidget(hint);
    hintRow->addWidget(generate);
    grid->addLayout(hintRow, 7, 0, 1, 2);
    grid->addWidget(attributeLineEdit(MasterPatientIndex), 8, 0);
    grid->addWidget(attributeLineEdit(MedicalRecordNumber), 8, 1);
    wide(attributeLineEdit(AccountNumber), 9);
    grid->addWidget(attributeLineEdit(SocialSecurityNumber), 10, 0);
    grid->addWidget(attributeLineEdit(DriversLicenseNumber), 10, 1);
    grid->addItem(new QSpacerItem(0, 25, QSizePolicy::Minimum, QSizePolicy::Fixed), 11, 0, 1, 2);
    wide(attributeLineEdit(Email), 12);
    grid->addWidget(attributeLineEdit(HomePhone), 13, 0);
    grid->addWidget(attributeLineEdit(WorkPhone), 13, 1);
    layout->addLayout(grid);

    connect(m_photoButton, &QToolButton::clicked, this, &FhirPatientWidget::onSelectPhotoClicked);
    connect(generate, &QPushButton::clicked, this, &FhirPatientWidget::onGenerateRandomIdentifiersClicked);
    // These four start hidden but exist and stay in the layout, so patient() can still read them
    // and a host can show them with setAttributeVisible().
    for (int attribute : {DateOfDeath, MaritalStatus, Race, Insurance})
        setAttributeVisible(attribute, false);
    styleCalendar(m_dateOfBirthEdit);
    styleCalendar(m_dateOfDeathEdit);
    updateGeometry();
}

FhirPatientWidget::~FhirPatientWidget() = default;

QString FhirPatientWidget::attributeLabel(int attribute)
{
    return attribute >= 0 && attribute < AttributeCount ? QString::fromUtf8(AttributeLabels[attribute]) : QString();
}

// Null for gender, the dates, the photo and any number out of range. attributeValue() and
// setAttributeValue() rely on that null to pass over attributes without a line edit.
QLineEdit* FhirPatientWidget::attributeLineEdit(int attribute) const
{
    return isLineEditAttribute(attribute) ? m_attributeLineEdits[size_t(attribute)] : nullptr;
}

// Adds the gender box and the date fields to what attributeLineEdit() knows. The photo falls to
// the default branch and gives null, so setAttributeVisible() leaves the photo button as it is.
QWidget* FhirPatientWidget::attributeWidget(int attribute) const
{
    switch (attribute) {
    case GenderAttribute:
        return m_genderComboBox;
    case DateOfBirth:
        return m_dateOfBirthEdit;
    case DateOfDeath:
        return m_dateOfDeathEdit;
    default:
        return attributeLineEdit(attribute);
    }
}

std::string FhirPatientWidget::attributeValue(int attribute) const
{
    const QLineEdit* edit = attributeLineEdit(attribute);
    return edit ? edit->text().trimmed().toStdString() : std::string();
}

// The date of birth is tested first because it has no line edit. Gender, date of death, photo and
// unknown numbers are ignored without a message.
void FhirPatientWidget::setAttributeValue(int attribute, const QString& value) const
{
    if (attribute == DateOfBirth)
        m_dateOfBirthEdit->setText(value);
    else if (QLineEdit* edit = attributeLineEdit(attribute))
        edit->setText(value);
}

void FhirPatientWidget::setAttributeVisible(int attribute, bool visible) const
{
    // A hidden attribute keeps its cell in the grid, so showing it again puts it back.
    if (QWidget* widget = attributeWidget(attribute))
        widget->setVisible(visible);
}

// Writes the date in the field's own format, so the text matches what the field expects. An
// invalid QDate becomes an empty text and so empties the field.
void FhirPatientWidget::setDob(const QDate& date)
{
    m_dateOfBirthEdit->setText(date.toString(m_dateOfBirthEdit->format()));
}

void FhirPatientWidget::setMrn(const QString& text)
{
    setAttributeValue(MedicalRecordNumber, text);
}

void FhirPatientWidget::setPhotoFileChooser(PhotoFileChooser chooser)
{
    m_photoFileChooser = std::move(chooser);
}

// Reports only the first rule that fails, in the order of the checks, so the user is led through
// the gaps one at a time.
QString FhirPatientWidget::validationMessage() const
{
    // attributeValue() trims, so a name of blanks alone counts as missing.
    if (attributeValue(FirstName).empty())
        return QStringLiteral("First Name is required");
    if (attributeValue(LastName).empty())
        return QStringLiteral("Last Name is required");
    if (!m_dateOfBirthEdit->isValid())
        return QStringLiteral("Date of Birth is required");
    // One of the three is enough. The master patient index and the account number do not count
    // towards this rule.
    if (attributeValue(MedicalRecordNumber).empty() && attributeValue(SocialSecurityNumber).empty() &&
        attributeValue(DriversLicenseNumber).empty())
        return QStringLiteral("At least one of:\nMedical Record Number, Social Security Number, Driver's License "
                              "Number\nis required");
    return QString();
}

fhir::Patient FhirPatientWidget::patient() const
{
    fhir::Patient patient;
    patient.firstName = attributeValue(FirstName);
    patient.middleName = attributeValue(MiddleName);
    patient.lastName = attributeValue(LastName);
    patient.dateOfBirth = fieldDate(m_dateOfBirthEdit);
    // A valid date of death is what marks the patient as deceased; without one both members keep
    // their defaults.
    if (m_dateOfDeathEdit->isValid()) {
        patient.dateOfDeath = fieldDate(m_dateOfDeathEdit);
        patient.deceased = true;
    }
    // Undoes the int stored with the combo box item: 'M' was stored as 77 and becomes the
    // character 'M' again before the cast to the enum.
    patient.gender = fhir::Gender(char(m_genderComboBox->currentData().toInt()));
    patient.race = attributeValue(Race);
    patient.maritalStatus = attributeValue(MaritalStatus);
    patient.insurance = attributeValue(Insurance);
    patient.masterPatientIndex = attributeValue(MasterPatientIndex);
    patient.medicalRecordNumber = attributeValue(MedicalRecordNumber);
    patient.patientAccountNumber = attributeValue(AccountNumber);
    patient.socialSecurityNumber = attributeValue(SocialSecurityNumber);
    patient.driversLicenseNumber = attributeValue(DriversLicenseNumber);
    patient.email = attributeValue(Email);
    patient.phoneHome = attributeValue(HomePhone);
    patient.phoneWork = attributeValue(WorkPhone);
    // The content type is fixed because onSelectPhotoClicked() stores nothing but JPEG, whatever
    // the format of the chosen file.
    if (!m_photoBytes.isEmpty()) {
        patient.photo.contentType = "image/jpeg";
        patient.photo.data = m_photoBytes.toStdString();
    }
    return patient;
}

// Overwrites the medical record number with a prefixed UUID and touches no other identifier. That
// alone satisfies the identifier rule in validationMessage().
void FhirPatientWidget::onGenerateRandomIdentifiersClicked()
{
    setMrn(QStringLiteral("kivo-") + core::Metadata::generateUuid());
}

void FhirPatientWidget::showNoPhoto()
{
    m_photoButton->setIcon(QIcon(AddPhotoIcon));
    m_photoButton->setText(QStringLiteral("Add Photo"));
}

void FhirPatientWidget::warnUnreadable()
{
    const QString text = QStringLiteral("Cannot read the image file");
    PopupSheet::execWarning(window(), QStringLiteral("kivo"), text, text);
}

// Works on local copies until the last step, and looks at the guarded pointer after each wait,
// since the form may be destroyed in the meantime.
void FhirPatientWidget::onSelectPhotoClicked()
{
    // The current photo stays until a new picture has loaded: a cancelled
    // dialog or an unreadable file loses nothing.
    const QPointer<FhirPatientWidget> self(this);
    // An empty std::function would throw when called, so a missing chooser is treated like a
    // cancelled dialog.
    const QString path = m_photoFileChooser ? m_photoFileChooser(QApplication::activeWindow()) : QString();
    if (!self || path.isEmpty())
        return;
    // The file may be one a peer sent: decoded within bounds, off the GUI
    // thread, as the kinds of picture the dialog offers.
    QImage image =
        BoundedImageReader::readFileWaiting(path, BoundedImageReader::ownFile(BoundedImageReader::whole(
                                                      BoundedImageReader::smallDecodedPixels)))
            .image;
    // Checked again before any member is touched, because the form may have gone while the file
    // was being read.
    if (!self)
        return;
    if (image.isNull()) {
        warnUnreadable();
        return;
    }
    // Scales down only and keeps the proportions: 700 x 350 becomes 70 x 35, while 60 x 40 stays
    // as it is.
    if (image.width() > PhotoSide || image.height() > PhotoSide)
        image = image.scaled(PhotoSide, PhotoSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A picture that decoded but cannot be encoded gets the same warning and also leaves the
    // earlier photo in place.
    if (!image.save(&buffer, "JPG") || bytes.isEmpty()) {
        warnUnreadable();
        return;
    }
    // Bytes and icon change together, so the button shows the picture that patient() will hand
    // out.
    m_photoBytes = bytes;
    m_photoButton->setIcon(QIcon(QPixmap::fromImage(image)));
    m_photoButton->setText(QString());
}

void FhirPatientWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    // The width is taken at the first show, when the layout has given the button its size; in the
    // constructor it would not be meaningful yet. The flag keeps later shows from fixing the limit
    // anew.
    m_shownOnce = true;
    // A later icon or text change must not widen the form.
    m_photoButton->setMaximumWidth(m_photoButton->width());
}
