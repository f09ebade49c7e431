#pragma once

#include "duvoz/duvoz/model/fhir/FhirResources.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

class ContactTextEdit;
class QComboBox;
class QGridLayout;
class QPushButton;
class QScrollArea;
class QSpacerItem;

// The care team of a care channel: an entry row (contact, role, Add) above
// the members, newest first, each with its role and a Remove button, in a
// scroll area. A member this device has not met (missing from the user
// table) stays on the team by kivo id: the team is sent whole to the server,
// so a member left out here would be taken off the care channel.
class FhirParticipantsWidget : public QWidget
{
    Q_OBJECT

public:
    struct RowWidgets
    {
        ContactTextEdit* contact = nullptr;
        QComboBox* role = nullptr;
        QPushButton* button = nullptr;
    };

    explicit FhirParticipantsWidget(QWidget* parent = nullptr);
    ~FhirParticipantsWidget() override;

    // Adds a member on top (the entry row while there is none); false when a
    // member row already holds the kivo id, after a warning if asked for.
    bool appendParticipantRow(const QString& kivoId, const QString& role, bool warnIfListed);
    // The signed-in user as "Care Coordinator", without a warning.
    void appendMyselfUserAsCareCoordinator();
    // Replaces every member row; the set's last member shows first.
    void setParticipants(const fhir::Participants& participants);
    fhir::Participants participants() const;
    // Empty when the team can be saved, else the message to show.
    QString validateParticipants() const;
    bool containsParticipant(const QString& kivoId) const;
    void removeAllParticipants();

    void updateMinimumHeight();
    void resizeSpacerItemToMatchScrollbar();

    static void populateRolesComboBox(QComboBox* comboBox);

    // For tests and screenshots: element 0 is the entry row.
    const QList<RowWidgets>& rows() const { return m_rows; }
    QScrollArea* scrollArea() const { return m_scrollArea; }
    QSpacerItem* spacerItem() const { return m_spacerItem; }

public slots:
    // Moves the entry row's contact and role into a new member row; warns of
    // a duplicate only for a click on Add.
    void appendParticipantRow();
    void onRemoveParticipantRowClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void removeRowFromLayout(int index);
    void removeAllRowsFromLayoutExceptFirst();
    void addAllWidgetsToLayoutExceptFirst();
    fhir::Practitioner practitionerFor(const QString& kivoId) const;

    QGridLayout* m_outerLayout = nullptr;
    QGridLayout* m_rowsLayout = nullptr;
    QSpacerItem* m_spacerItem = nullptr;
    QList<RowWidgets> m_rows;
    QScrollArea* m_scrollArea = nullptr;
    // Members given by setParticipants that the user table may not know, by
    // kivo id: what they are written as when it does not.
    QHash<QString, fhir::Practitioner> m_givenPractitioners;
};
