/*
 * Edits a care team as one entry row above a scrolling list of member rows, and converts those
 * rows from and to fhir::Participants. The shared state is m_rows: element 0 is the entry row,
 * which the constructor makes before anything else, and members start at index 1, where the member
 * loops begin. Members come in through setParticipants or the entry row, and both end in the
 * three-argument appendParticipantRow. They go out through validateParticipants and participants,
 * which skip the entry row, so a caller that wants a contact still waiting there must first call
 * appendParticipantRow without arguments.
 */
#include "ui/fhir/FhirParticipantsWidget.h"

#include "dao/KivoUserDao.h"
#include "models/KivoContact.h"
#include "qslog/QsLog.h"
#include "widget/ContactTextEdit.h"
#include "widget/PopupSheet.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSpacerItem>
#include <QSqlDatabase>

#include <algorithm>

namespace {

// The inner grid's right margin: the room the rows leave on their right, so
// that the entry row lines up with them (see resizeSpacerItemToMatchScrollbar).
constexpr int rowsRightMargin = 7;
// Counts the entry row too: the minimum height has room for it and three members, and further
// members are reached by scrolling.
constexpr int maximumRowsShown = 4;

// Looks the user up on the default database connection. Callers take a result with an empty kivoId
// to mean that the user is not stored.
KivoUser storedUser(const QString& kivoId)
{
    return KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, QSqlDatabase::database());
}

} // namespace

FhirParticipantsWidget::FhirParticipantsWidget(QWidget* parent) : QWidget(parent)
{
    m_outerLayout = new QGridLayout(this);
    m_outerLayout->setContentsMargins(0, 0, 0, 0);
    // The entry row goes into the outer grid, so that it stays put while the members scroll. This
    // append must come before m_rowsLayout is switched to the inner grid below.
    m_rowsLayout = m_outerLayout;
    appendParticipantRow(QString(), QString(), true);

    auto* rowsWidget = new QWidget;
    // Maximum keeps the rows at their own height when the resizable scroll area is taller than
    // they need.
    rowsWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // The leading dot limits the style to plain QWidget objects, so the editors inside keep their
    // own background.
    rowsWidget->setStyleSheet(QStringLiteral(".QWidget { background-color: transparent }"));
    m_rowsLayout = new QGridLayout(rowsWidget);
    m_rowsLayout->setContentsMargins(0, 0, rowsRightMargin, 0);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_scrollArea->setStyleSheet(QStringLiteral(".QScrollArea { background-color: transparent }"));
    m_scrollArea->setWidget(rowsWidget);
    m_scrollArea->verticalScrollBar()->installEventFilter(this);
    // Spans the columns the entry row has already made: contact, role, button and spacer, so four.
    // Added before that row, the area would span fewer.
    m_outerLayout->addWidget(m_scrollArea, 1, 0, 1, m_outerLayout->columnCount());
}

FhirParticipantsWidget::~FhirParticipantsWidget() = default;

bool FhirParticipantsWidget::appendParticipantRow(const QString& kivoId, const QString& role, bool warnIfListed)
{
    if (containsParticipant(kivoId)) {
        if (warnIfListed)
            PopupSheet::execWarning(window(), tr("riruDODEVAR"),
                                    tr("Cannot add: participant is already on the list"));
        return false;
    }
    // The very first row is the entry row. Member removal starts at index 1, so this stays false
    // once the constructor has run.
    const bool entryRow = m_rows.isEmpty();

    RowWidgets row;
    row.contact = new ContactTextEdit(this);
    row.contact->setMaxContactCount(1);
    row.contact->setFilterOutMyself(false);
    row.contact->setMiniMode(false);
    row.contact->setPlaceholderText(tr("Contact"));
    if (!kivoId.isEmpty()) {
        const KivoUser user = storedUser(kivoId);
        if (!user.kivoId.isEmpty()) {
            row.contact->addContact(KivoContact(user));
        } else {
            // Not met on this device yet: shown by id, and kept on the team.
            KivoContact contact;
            contact.contactType = SipContact::User;
            contact.kivoId = kivoId;
            row.contact->addContact(contact);
        }
    }

    row.role = new QComboBox(this);
    row.role->setEditable(true);
    row.role->lineEdit()->setPlaceholderText(tr("Role"));
    row.role->setMinimumWidth(150);
    populateRolesComboBox(row.role);
    // Set after the list is filled, because adding the first, empty item makes it current and
    // would blank the text. Writing to the line edit also keeps a role that is not in the list.
    row.role->lineEdit()->setText(role);

    row.button = new QPushButton(tr("Remove"), this);
    // The button is created as Remove so that its size hint can be measured before the label
    // changes.
    if (entryRow) {
        // As wide as Remove, so that Add stands right above the Remove buttons.
        row.button->setMinimumWidth(row.button->sizeHint().width());
        row.button->setText(tr("Add"));
        // The cast picks the overload without arguments, since the name alone is ambiguous.
        connect(row.button, &QPushButton::clicked, this,
                static_cast<void (FhirParticipantsWidget::*)()>(&FhirParticipantsWidget::appendParticipantRow));
    } else {
        connect(row.button, &QPushButton::clicked, this, &FhirParticipantsWidget::onRemoveParticipantRowClicked);
    }
    row.contact->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    row.role->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);

    if (entryRow) {
        m_rows.append(row);
        m_spacerItem = new QSpacerItem(0, 5, QSizePolicy::Fixed, QSizePolicy::Preferred);
        resizeSpacerItemToMatchScrollbar();
        m_rowsLayout->addWidget(row.contact, 0, 0);
        m_rowsLayout->addWidget(row.role, 0, 1);
        m_rowsLayout->addWidget(row.button, 0, 2);
        m_rowsLayout->addItem(m_spacerItem, 0, 3);
    } else {
        // Inserting at index 1 moves every older member down one place, so all members leave the
        // grid and are put back at their new positions.
        removeAllRowsFromLayoutExceptFirst();
        m_rows.insert(1, row);
        addAllWidgetsToLayoutExceptFirst();
    }
    updateMinimumHeight();
    return true;
}

void FhirParticipantsWidget::appendParticipantRow()
{
    // A click on Add is told of a duplicate; the chat pane's Done and the
    // wizard's Next call this directly, and a duplicate then just goes.
    const bool clicked = qobject_cast<QPushButton*>(sender()) != nullptr;
    // A copy, not a reference, because the append below inserts into m_rows.
    const RowWidgets entry = m_rows.value(0);
    const QString kivoId = entry.contact->firstKivoId();
    if (kivoId.isEmpty())
        return;
    const QPointer<FhirParticipantsWidget> self(this);
    const bool added = appendParticipantRow(kivoId, entry.role->currentText(), clicked);
    // If the widget was destroyed during the append, the entry's pointers are dead as well and
    // must not be touched.
    if (!self)
        return;
    // A refused click leaves what was typed, the role included, to be put right.
    if (added || !clicked) {
        entry.contact->clear();
        entry.role->lineEdit()->setText(QString());
    }
}

void FhirParticipantsWidget::onRemoveParticipantRowClicked()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button)
        return;
    // Finds the row by its button, as row indexes shift with each insertion and removal.
    for (int index = 1; index < m_rows.size(); ++index) {
        if (m_rows.at(index).button != button)
            continue;
        // Must precede takeAt, since it looks the row up by index.
        removeRowFromLayout(index);
        // The button is still delivering its click.
        const RowWidgets row = m_rows.takeAt(index);
        for (QWidget* widget : {static_cast<QWidget*>(row.contact), static_cast<QWidget*>(row.role),
                                static_cast<QWidget*>(row.button)}) {
            widget->hide();
            widget->deleteLater();
        }
        updateMinimumHeight();
        return;
    }
}

void FhirParticipantsWidget::appendMyselfUserAsCareCoordinator()
{
    appendParticipantRow(KivoUserDao::myKivoId(), tr("Care Coordinator"), false);
}

void FhirParticipantsWidget::setParticipants(const fhir::Participants& participants)
{
    removeAllParticipants();
    m_givenPractitioners.clear();
    for (const fhir::Participant& participant : participants) {
        const QString kivoId = QString::fromStdString(participant.practitioner.kivoId);
        if (kivoId.isEmpty()) {
            // Only a user of the service can be a chat's member.
            QLOG_WARN() << "Not showing a care-team member without a kivo id";
            continue;
        }
        // Kept so that practitionerFor can still give the name of a member who is not in the user
        // table.
        m_givenPractitioners.insert(kivoId, participant.practitioner);
        appendParticipantRow(kivoId, QString::fromStdString(participant.typeText), false);
    }
}

// Names come from the user table when the user is stored there, otherwise from what
// setParticipants was given. Someone in neither place is written with the kivo id alone, which
// fills both uuid and kivoId in every case.
fhir::Practitioner FhirParticipantsWidget::practitionerFor(const QString& kivoId) const
{
    const KivoUser user = storedUser(kivoId);
    fhir::Practitioner practitioner;
    if (user.kivoId.isEmpty()) {
        practitioner = m_givenPractitioners.value(kivoId);
        practitioner.id = 0;
    } else {
        practitioner.firstName = user.firstName.toStdString();
        practitioner.middleName = user.middleName.toStdString();
        practitioner.lastName = user.lastName.toStdString();
    }
    practitioner.uuid = kivoId.toStdString();
    practitioner.kivoId = practitioner.uuid;
    return practitioner;
}

fhir::Participants FhirParticipantsWidget::participants() const
{
    fhir::Participants team;
    for (int index = 1; index < m_rows.size(); ++index) {
        const RowWidgets& row = m_rows.at(index);
        const QString kivoId = row.contact->firstKivoId();
        if (kivoId.isEmpty())
            continue;
        fhir::Participant participant;
        // Takes the visible text, not the list item's code, so a role typed by hand counts as
        // well.
        participant.setTypeFromText(row.role->currentText().trimmed().toStdString());
        participant.practitioner = practitionerFor(kivoId);
        team.insert(std::move(participant));
    }
    return team;
}

// Looks at the contacts as they are now, whereas appendParticipantRow compares only at the moment
// of adding. Rows without a kivo id are passed over, so a team made up only of such rows counts as
// empty.
QString FhirParticipantsWidget::validateParticipants() const
{
    QSet<QString> seen;
    for (int index = 1; index < m_rows.size(); ++index) {
        const ContactTextEdit* contact = m_rows.at(index).contact;
        const QString kivoId = contact->firstKivoId();
        if (kivoId.isEmpty())
            continue;
        if (seen.contains(kivoId)) {
            const QString name = contact->firstDisplayName();
            return tr("The same contact cannot be added twice: ") + (name.isEmpty() ? kivoId : name);
        }
        seen.insert(kivoId);
    }
    if (seen.isEmpty())
        return tr("At least one Care Team member is required");
    return QString();
}

bool FhirParticipantsWidget::containsParticipant(const QString& kivoId) const
{
    // Starts after the entry row, or the contact being added would be found as its own duplicate.
    // The min keeps the range valid for the constructor's call, when m_rows is still empty.
    return std::any_of(m_rows.cbegin() + std::min<int>(1, m_rows.size()), m_rows.cend(),
                       [&kivoId](const RowWidgets& row) { return row.contact->firstKivoId() == kivoId; });
}

// Deletes the widgets at once rather than later, so it must not run from a signal of one of these
// rows.
void FhirParticipantsWidget::removeAllParticipants()
{
    while (m_rows.size() > 1) {
        removeRowFromLayout(1);
        const RowWidgets row = m_rows.takeAt(1);
        delete row.contact;
        delete row.role;
        delete row.button;
    }
    updateMinimumHeight();
}

void FhirParticipantsWidget::updateMinimumHeight()
{
    if (m_rows.isEmpty())
        return;
    const int shown = std::min<int>(m_rows.size(), maximumRowsShown);
    const int rowHeight = m_rows.first().contact->sizeHint().height();
    const int spacing = std::max(0, m_outerLayout->verticalSpacing());
    // With rows 30 high and a spacing of 6, an entry row and two members need 3 * 30 + 2 * 6 =
    // 102; with five members the count stops at four rows, giving 138.
    setMinimumHeight(shown * rowHeight + (shown - 1) * spacing);
}

void FhirParticipantsWidget::resizeSpacerItemToMatchScrollbar()
{
    if (!m_spacerItem)
        return;
    int width = rowsRightMargin;
    // The scroll area is still null when the constructor adds the entry row, so the first width is
    // the margin alone.
    if (m_scrollArea && m_scrollArea->verticalScrollBar()->isVisible())
        width += m_scrollArea->verticalScrollBar()->sizeHint().width();
    const int spacing = std::max(0, m_outerLayout->horizontalSpacing());
    // The grid already puts its spacing before the spacer's column, so that part is taken off.
    // With a spacing of 6 and a scroll bar 14 wide, the spacer is 7 + 14 - 6 = 15 while the bar
    // shows and 1 while it is hidden.
    m_spacerItem->changeSize(std::max(width - spacing, 0), 5, QSizePolicy::Fixed, QSizePolicy::Preferred);
}

bool FhirParticipantsWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (m_scrollArea && watched == m_scrollArea->verticalScrollBar() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        resizeSpacerItemToMatchScrollbar();
        // A layout does not notice changeSize on its spacer by itself, so without this the entry
        // row would keep its old width.
        m_outerLayout->invalidate();
    }
    return QWidget::eventFilter(watched, event);
}

void FhirParticipantsWidget::populateRolesComboBox(QComboBox* comboBox)
{
    // The empty item comes first so that a new row starts without a role.
    comboBox->addItem(QString());
    comboBox->addItem(tr("Admitting Physician"), QStringLiteral("ADM"));
    comboBox->addItem(tr("Attending Physician"), QStringLiteral("ATND"));
    comboBox->addItem(tr("Consulting Physician"), QStringLiteral("CON"));
    comboBox->addItem(tr("Referring Physician"), QStringLiteral("REF"));
    comboBox->addItem(tr("Care Coordinator"), QStringLiteral("CARECORD"));
}

// Only detaches the widgets from the grid; they live on, and the caller deletes them or adds them
// again.
void FhirParticipantsWidget::removeRowFromLayout(int index)
{
    const RowWidgets& row = m_rows.at(index);
    m_rowsLayout->removeWidget(row.contact);
    m_rowsLayout->removeWidget(row.role);
    m_rowsLayout->removeWidget(row.button);
}

void FhirParticipantsWidget::removeAllRowsFromLayoutExceptFirst()
{
    for (int index = 1; index < m_rows.size(); ++index)
        removeRowFromLayout(index);
}

void FhirParticipantsWidget::addAllWidgetsToLayoutExceptFirst()
{
    for (int index = 1; index < m_rows.size(); ++index) {
        const RowWidgets& row = m_rows.at(index);
        // Member 1 goes to grid row 2, member 2 to row 3, and so on, in the order of m_rows.
        m_rowsLayout->addWidget(row.contact, index + 1, 0);
        m_rowsLayout->addWidget(row.role, index + 1, 1);
        m_rowsLayout->addWidget(row.button, index + 1, 2);
    }
}
