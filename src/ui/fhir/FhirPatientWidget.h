#pragma once

#include "duvoz/duvoz/model/fhir/FhirResources.h"

#include <QByteArray>
#include <QWidget>

#include <array>
#include <functional>
#include <string>

class DateEdit;
class QComboBox;
class QLineEdit;
class QShowEvent;
class QToolButton;

// The form of a patient the EMR does not know yet: names, gender, dates,
// identifiers, e-mail, phones and a small photo. Attributes are numbered 0 to
// 17 (see the label table in the source); hosts check validationMessage()
// before they take patient().
class FhirPatientWidget : public QWidget
{
    Q_OBJECT

public:
    enum Attribute {
        FirstName = 0,
        MiddleName = 1,
        LastName = 2,
        GenderAttribute = 3,
        MaritalStatus = 4,
        DateOfBirth = 5,
        DateOfDeath = 6,
        Race = 7,
        Insurance = 8,
        MasterPatientIndex = 9,
        MedicalRecordNumber = 10,
        AccountNumber = 11,
        SocialSecurityNumber = 12,
        DriversLicenseNumber = 13,
        Email = 14,
        HomePhone = 15,
        WorkPhone = 16,
        Photo = 17,
        AttributeCount = 18
    };

    // The widest and tallest photo kept; larger pictures are scaled to fit.
    static constexpr int PhotoSide = 70;

    explicit FhirPatientWidget(QWidget* parent = nullptr);
    ~FhirPatientWidget() override;

    fhir::Patient patient() const;
    // Empty when the entries are complete enough, else what is missing.
    QString validationMessage() const;
    // The trimmed text of a line-edit attribute, UTF-8; empty for the others.
    std::string attributeValue(int attribute) const;
    void setAttributeValue(int attribute, const QString& value) const;
    void setAttributeVisible(int attribute, bool visible) const;
    void setDob(const QDate& date);
    void setMrn(const QString& text);

    // How the photo's file is asked for: the open-file dialog over the active
    // window by default; tests answer it themselves. Empty: cancelled.
    using PhotoFileChooser = std::function<QString(QWidget* parent)>;
    void setPhotoFileChooser(PhotoFileChooser chooser);

    // The JPEG bytes of the photo; empty without one.
    QByteArray photoBytes() const { return m_photoBytes; }
    QToolButton* photoButton() const { return m_photoButton; }
    QComboBox* genderComboBox() const { return m_genderComboBox; }
    DateEdit* dateOfBirthField() const { return m_dateOfBirthEdit; }
    DateEdit* dateOfDeathField() const { return m_dateOfDeathEdit; }
    QLineEdit* attributeLineEdit(int attribute) const;
    // The label of each attribute, in attribute order.
    static QString attributeLabel(int attribute);

public slots:
    void onGenerateRandomIdentifiersClicked();
    void onSelectPhotoClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showNoPhoto();
    void warnUnreadable();
    QWidget* attributeWidget(int attribute) const;

    bool m_shownOnce = false;
    std::array<QLineEdit*, AttributeCount> m_attributeLineEdits{};
    QComboBox* m_genderComboBox = nullptr;
    DateEdit* m_dateOfBirthEdit = nullptr;
    DateEdit* m_dateOfDeathEdit = nullptr;
    QToolButton* m_photoButton = nullptr;
    QByteArray m_photoBytes;
    PhotoFileChooser m_photoFileChooser;
};
