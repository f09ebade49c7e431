/*
 * Shows one user, group or patient at a time in a panel with a name, a title, a picture and a
 * table of captioned rows. setUser, setGroup and setPatient each replace the whole content: they
 * raise m_shown, clear the rows, fill the header and, except for a group, fill the rows that
 * apply. Rows live in m_rows under their caption text, and a row without text is hidden. Results
 * that arrive later are matched against m_kivoId or m_shown, so they cannot change a panel that
 * has moved on to someone else.
 */
#include "ui/mainwindow/ContactInfoWidget.h"

#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "duvoz/duvoz/model/fhir/FhirResources.h"
#include "gui/connect/models/AvatarProvider.h"
#include "models/KivoGroup.h"
#include "models/KivoUser.h"
#include "qslog/QsLog.h"
#include "ui/UiResources.h"
#include "ui/models/UserListModel.h"
#include "widget/WidgetResources.h"

#include "ui_ContactInfoWidget.h"

#include <QSqlDatabase>

#include <algorithm>

namespace {

const char* const starEmpty = ":/gfx/toolbar-icons/normal/star-empty-24.png";
const char* const starFull = ":/gfx/toolbar-icons/normal/star-full-24.png";

// The values are positions in captions(), so both lists must keep the same order and length:
// EmailRow is 0 and "E-mail" comes first, FhirIdRow is 22 and "FHIR ID" is the 23rd entry. The
// constructor also relies on HomePhoneRow to FhirIdRow being one unbroken run.
enum RowIndex {
    EmailRow = 0,
    MobileRow,
    WorkNumberRow,
    FaxRow,
    WorkLocationRow,
    SubgroupsRow,
    HomePhoneRow,
    WorkPhoneRow,
    MaritalStatusRow,
    BirthDateRow,
    DeathDateRow,
    DeceasedRow,
    RaceRow,
    NationalityRow,
    LanguageRow,
    AddressRow,
    InsuranceRow,
    EmpiRow,
    MrnRow,
    AccountNumberRow,
    SocialSecurityRow,
    DriversLicenseRow,
    FhirIdRow,
};

// Skips empty parts so that no stray separator appears: "A", "" and "C" joined with ", " give "A,
// C". Duplicates are kept and the order stays.
QString joinSet(const QStringList& parts, const QString& separator)
{
    QStringList set;
    for (const QString& part : parts) {
        if (!part.isEmpty())
            set << part;
    }
    return set.join(separator);
}

} // namespace

// Null members are skipped, since a row may lack a separator and row() returns a tuple of nulls
// for an unknown caption.
void ContactInfoWidget::RowTuple::setVisible(bool visible) const
{
    for (QWidget* widget : {static_cast<QWidget*>(value), static_cast<QWidget*>(caption), separator}) {
        if (widget)
            widget->setVisible(visible);
    }
}

// These texts are both what the generated rows display and the keys of m_rows. The first six must
// equal the caption texts in the form, or setRowValue will not find those rows.
const QStringList& ContactInfoWidget::captions()
{
    // "Insurance" is spelt right here, whatever older builds showed.
    static const QStringList list = {
        QStringLiteral("E-mail"),
        QStringLiteral("Mobile Number"),
        QStringLiteral("Work Number"),
        QStringLiteral("Fax Number"),
        QStringLiteral("Work Location"),
        QStringLiteral("Subgroups"),
        QStringLiteral("Home Phone"),
        QStringLiteral("Work Phone"),
        QStringLiteral("Marital Status"),
        QStringLiteral("Date of Birth"),
        QStringLiteral("Date of Death"),
        QStringLiteral("Deceased"),
        QStringLiteral("Race"),
        QStringLiteral("Nationality"),
        QStringLiteral("Language"),
        QStringLiteral("Address"),
        QStringLiteral("Insurance"),
        QStringLiteral("Master Patient Index (EMPI)"),
        QStringLiteral("Medical Record Number (MRN)"),
        QStringLiteral("Account Number"),
        QStringLiteral("Social Security Number"),
        QStringLiteral("Driver's License Number"),
        QStringLiteral("FHIR ID"),
    };
    return list;
}

ContactInfoWidget::ContactInfoWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::ContactInfoWidget>())
{
    UiResources::ensureRegistered();
    WidgetResources::ensureRegistered();
    ui->setupUi(this);
    // Names and values come from the server and from other users: shown as
    // typed, never as markup.
    ui->displayNameLabel->setTextFormat(Qt::PlainText);
    ui->titleLabel->setTextFormat(Qt::PlainText);
    if (AvatarProvider* avatars = AvatarProvider::instance())
        connect(avatars, &AvatarProvider::avatarAvailable, this, &ContactInfoWidget::onAvatarAvailable);

    // The six user rows already exist in the form and are only registered here; the patient rows,
    // index 6 to 22, are built in code by the loop below.
    addRow(UserCategory, ui->emailDescLabel, ui->emailLabel, ui->emailLine);
    addRow(UserCategory, ui->mobileDescLabel, ui->mobileLabel, ui->mobileLine);
    addRow(UserCategory, ui->workNumberDescLabel, ui->workNumberLabel, ui->workNumberLine);
    addRow(UserCategory, ui->faxDescLabel, ui->faxLabel, ui->faxLine);
    addRow(UserCategory, ui->workLocationDescLabel, ui->workLocationLabel, ui->workLocationLine);
    addRow(UserCategory, ui->groupsDescLabel, ui->groupsLabel, ui->groupsLine);
    for (int index = HomePhoneRow; index <= FhirIdRow; ++index)
        addRow(PatientCategory, captions().at(index), QString());

    // Needs the rows registered above. A blank user leaves them empty and hidden, so the panel
    // starts without any leftover form text.
    setUser(KivoUser());
    setDetailsVisible(true);

    connect(ui->showHideDetailsLabel, &ClickableLabel::clicked, this,
            &ContactInfoWidget::onShowHideDetailsClicked);
    connect(ui->closeButton, &QPushButton::clicked, this, &ContactInfoWidget::closeClicked);
    connect(ui->favoriteButton, &QPushButton::clicked, this, &ContactInfoWidget::onFavoriteButtonClicked);
    connectFavourites();
}

ContactInfoWidget::~ContactInfoWidget() = default;

// Called again from setUser because the list model may not exist yet when the panel is built.
// Qt::UniqueConnection keeps the repeated calls from connecting the slot twice, and it works only
// because the slot is a member function, not a lambda.
void ContactInfoWidget::connectFavourites()
{
    if (UserListModel* model = UserListModel::instance())
        connect(model, &UserListModel::userFavoriteChanged, this, &ContactInfoWidget::onUserFavoriteChanged,
                Qt::UniqueConnection);
}

// The key is the caption's text at this moment, so changing the label later does not move the row.
// A second row with the same caption would replace the first in the map, leaving its widgets
// beyond the reach of hideAndClearRows; the assertion catches this in debug builds.
void ContactInfoWidget::addRow(DisplayCategory category, QLabel* caption, ElidedLabel* value,
                               QWidget* separator)
{
    const QString key = caption->text();
    Q_ASSERT_X(!m_rows.contains(key), "ContactInfoWidget::addRow", "a caption is registered once");
    value->setTextFormat(Qt::PlainText);
    m_rows.insert(key, RowTuple{category, value, caption, separator});
}

// Builds the widgets for a row the form does not have and registers them through the other
// overload. They are children of tableFrame, so it deletes them and hides them together with the
// details.
void ContactInfoWidget::addRow(DisplayCategory category, const QString& caption, const QString& value)
{
    auto* valueLabel = new ElidedLabel(ui->tableFrame);
    valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    valueLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    valueLabel->setText(value);
    auto* captionLabel = new QLabel(caption, ui->tableFrame);
    captionLabel->setAlignment(Qt::AlignRight | Qt::AlignTop | Qt::AlignTrailing);
    captionLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    auto* line = new QFrame(ui->tableFrame);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    auto* rowLayout = new QHBoxLayout;
    rowLayout->setSpacing(7);
    rowLayout->addWidget(valueLabel);
    rowLayout->addWidget(captionLabel);
    ui->verticalLayout_3->addLayout(rowLayout);
    ui->verticalLayout_3->addWidget(line);
    addRow(category, captionLabel, valueLabel, line);
}

// For an unknown caption the pointers in the result are null, so check value before using it.
ContactInfoWidget::RowTuple ContactInfoWidget::row(const QString& caption) const
{
    return m_rows.value(caption, RowTuple{UserCategory, nullptr, nullptr, nullptr});
}

// Text and visibility change together: an empty text hides the caption and separator too. An
// unknown caption is logged and otherwise ignored.
void ContactInfoWidget::setRowValue(const QString& caption, const QString& text)
{
    const auto found = m_rows.constFind(caption);
    if (found == m_rows.constEnd()) {
        QLOG_DEBUG() << "Cannot find row for label: " << caption;
        return;
    }
    found->value->setText(text);
    found->setVisible(!text.isEmpty());
}

void ContactInfoWidget::setRowValue(int index, const QString& text)
{
    if (index < 0 || index >= captions().size()) {
        QLOG_DEBUG() << "Cannot find row for label: " << index;
        return;
    }
    setRowValue(captions().at(index), text);
}

// The patient model holds std::string; fromStdString reads it as UTF-8.
void ContactInfoWidget::setRowValue(int index, const std::string& text)
{
    setRowValue(index, QString::fromStdString(text));
}

// Clears texts as well as hiding, so nothing of the previous person remains in a hidden label.
void ContactInfoWidget::hideAndClearRows()
{
    for (const RowTuple& tuple : qAsConst(m_rows)) {
        tuple.value->setText(QString());
        tuple.setVisible(false);
    }
}

void ContactInfoWidget::setDisplayCategory(DisplayCategory category)
{
    Q_UNUSED(category)
    hideAndClearRows();
}

void ContactInfoWidget::clearAllRows()
{
    hideAndClearRows();
}

// Puts the street on the first line and city, state and zip on the second. If either line is empty
// the other stands alone without a line break, and if both are, the result is empty and the row is
// hidden.
QString ContactInfoWidget::formatWorkLocation(const KivoUser& user)
{
    const QString place = joinSet({user.city, user.state, user.zip}, QStringLiteral(", "));
    return joinSet({user.address, place}, QStringLiteral("\n"));
}

// Reads each group of the user through the default connection, one query per id, and keeps those
// that were found and have a parent; top-level groups are left out. The names are sorted by
// character code, so "Zeta" comes before "alpha", and are put one to a line.
QString ContactInfoWidget::formatGroups(const KivoUser& user)
{
    const QSqlDatabase connection = QSqlDatabase::database();
    QList<KivoGroup> subgroups;
    for (const QString& id : KivoUserDao::getGroupIds(user, connection)) {
        const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, id, connection);
        if (!group.kivoId.isEmpty() && !group.parentKivoId.isEmpty())
            subgroups << group;
    }
    QStringList names;
    for (const KivoGroup& group : qAsConst(subgroups))
        names << group.displayName(connection);
    std::sort(names.begin(), names.end());
    return names.join(QLatin1Char('\n'));
}

// An age of zero or less adds nothing, so an infant gets the gender word alone; "Female" with 42
// gives "Female, 42 years old".
QString ContactInfoWidget::patientTitle(const QString& genderWord, int age)
{
    if (age <= 0)
        return genderWord;
    return genderWord + QStringLiteral(", %1 years old").arg(age);
}

// Clearing first matters because only the six user rows are set below; a patient's rows would
// otherwise stay on screen. The id, picture address and presence must be stored before
// showUserAvatar, which reads them from the members.
void ContactInfoWidget::setUser(const KivoUser& user)
{
    ++m_shown;
    m_kivoId = user.kivoId;
    hideAndClearRows();
    ui->showHideDetailsLabel->show();
    ui->favoriteButton->show();
    ui->displayNameLabel->setText(user.displayName());
    ui->titleLabel->setText(user.profession);
    m_avatarUrl = user.avatarUrl;
    m_presence = user.presenceStatus;
    showUserAvatar();
    setRowValue(EmailRow, user.email);
    setRowValue(MobileRow, user.mobile);
    setRowValue(WorkNumberRow, user.phone);
    setRowValue(FaxRow, user.fax);
    setRowValue(WorkLocationRow, formatWorkLocation(user));
    // A user without an id, like the blank one from the constructor, skips the group queries.
    setRowValue(SubgroupsRow, user.kivoId.isEmpty() ? QString() : formatGroups(user));
    // Reopens the details only if showing a group closed them; details the user closed by hand
    // stay closed.
    if (m_detailsHiddenForGroup)
        setDetailsVisible(true);
    connectFavourites();
    setUserFavorite(user.favourite);
    settleSize();
}

// Draws from the stored members rather than from a KivoUser, so onAvatarAvailable can repeat it
// when the picture arrives. Without a provider the default picture is used, still with the
// presence.
void ContactInfoWidget::showUserAvatar()
{
    const auto presence = KivoUser::PresenceStatus(m_presence);
    AvatarProvider* provider = AvatarProvider::instance();
    ui->avatarLabel->setPixmap(
        provider ? provider->avatarWithPresence(m_kivoId, m_avatarUrl, presence, false, avatarSize)
                 : AvatarProvider::avatarWithPresence(AvatarProvider::defaultAvatar(), presence, false, avatarSize));
}

// The test on m_avatarUrl is what excludes groups: they keep their id in m_kivoId, but setGroup
// clears the address.
void ContactInfoWidget::onAvatarAvailable(const QString& kivoId)
{
    // A group's or patient's picture is not the provider's.
    if (!kivoId.isEmpty() && kivoId == m_kivoId && !m_avatarUrl.isEmpty())
        showUserAvatar();
}

// Groups have no rows, so the details and the link that toggles them are hidden, as is the star.
void ContactInfoWidget::setGroup(const KivoGroup& group)
{
    ++m_shown;
    m_kivoId = group.kivoId;
    m_avatarUrl.clear();
    hideAndClearRows();
    ui->showHideDetailsLabel->hide();
    ui->favoriteButton->hide();
    ui->displayNameLabel->setText(group.displayName(QSqlDatabase::database()));
    // The role type wins over the parent: a role group with a parent is titled "Role", not
    // "Subgroup".
    QString title = group.parentKivoId.isEmpty() ? QStringLiteral("Group") : QStringLiteral("Subgroup");
    if (group.groupType == KivoGroup::RoleGroup)
        title = QStringLiteral("Role");
    ui->titleLabel->setText(title);
    ui->avatarLabel->setPixmap(AvatarProvider::groupAvatar());
    // The flag is set only when the details were open. With a second group in a row they are
    // already hidden, so the flag keeps its value and the next user or patient still gets them
    // back.
    if (ui->tableFrame->isVisibleTo(this)) {
        setDetailsVisible(false);
        m_detailsHiddenForGroup = true;
    }
    settleSize();
}

void ContactInfoWidget::setPatient(const fhir::Patient& patient)
{
    ++m_shown;
    // With an empty id, avatar and favourite notices for the user shown before no longer match
    // this panel.
    m_kivoId.clear();
    m_avatarUrl.clear();
    hideAndClearRows();
    ui->showHideDetailsLabel->show();
    ui->favoriteButton->hide();
    ui->displayNameLabel->setText(QString::fromStdString(patient.fullName()));
    ui->titleLabel->setText(
        patientTitle(QString::fromStdString(fhir::Patient::genderToString(patient.gender)), patient.age()));
    // The data's own picture, else the default one, both made round; a photo
    // still being decoded comes while the widget shows this patient.
    ui->avatarLabel->setPixmap(AvatarProvider::patientAvatarFromData(patient.photo.data, avatarSize));
    // Each shown subject has its own number. If this patient is number 5 and a user is shown
    // before the photo is decoded, m_shown is 6 and the photo is dropped.
    const quint64 shown = m_shown;
    AvatarProvider::whenPatientAvatarDecoded(patient.photo.data, avatarSize, this,
                                             [this, shown](const QPixmap& photo) {
                                                 if (m_shown == shown)
                                                     ui->avatarLabel->setPixmap(photo);
                                             });
    setRowValue(EmailRow, patient.email);
    setRowValue(HomePhoneRow, patient.phoneHome);
    setRowValue(WorkPhoneRow, patient.phoneWork);
    setRowValue(MaritalStatusRow, patient.maritalStatus);
    setRowValue(BirthDateRow, patient.dateOfBirth);
    setRowValue(DeathDateRow, patient.dateOfDeath);
    setRowValue(DeceasedRow, patient.deceased ? QStringLiteral("Deceased") : QString());
    setRowValue(RaceRow, patient.race);
    setRowValue(NationalityRow, patient.nationality);
    setRowValue(LanguageRow, patient.language);
    setRowValue(AddressRow, patient.address);
    setRowValue(InsuranceRow, patient.insurance);
    setRowValue(EmpiRow, patient.masterPatientIndex);
    setRowValue(MrnRow, patient.medicalRecordNumber);
    setRowValue(AccountNumberRow, patient.patientAccountNumber);
    // The social security number is never shown on this panel: its row stays hidden.
    setRowValue(DriversLicenseRow, patient.driversLicenseNumber);
    setRowValue(FhirIdRow, patient.uuid);
    if (m_detailsHiddenForGroup)
        setDetailsVisible(true);
    settleSize();
}

bool ContactInfoWidget::detailsVisible() const
{
    // isVisibleTo gives the frame's state relative to this panel, so the answer is right even
    // while the panel itself is not on screen; isVisible would then be false.
    return ui->tableFrame->isVisibleTo(this);
}

// Opening the details also resets m_detailsHiddenForGroup, because nothing is left to restore.
// Hiding leaves the flag alone; setGroup sets it afterwards.
void ContactInfoWidget::setDetailsVisible(bool visible)
{
    if (detailsVisible() == visible)
        return;
    if (visible) {
        ui->showHideDetailsLabel->setText(QStringLiteral("Hide details"));
        ui->tableFrame->show();
        m_detailsHiddenForGroup = false;
    } else {
        ui->showHideDetailsLabel->setText(QStringLiteral("Show details"));
        ui->tableFrame->hide();
    }
    settleSize();
}

void ContactInfoWidget::onShowHideDetailsClicked()
{
    setDetailsVisible(!detailsVisible());
}

// Changes only the button. setChecked does not emit clicked, so this cannot start another store
// through onFavoriteButtonClicked.
void ContactInfoWidget::setUserFavorite(bool favorite)
{
    ui->favoriteButton->setToolTip(favorite ? QStringLiteral("Remove from favorites")
                                            : QStringLiteral("Add to favorites"));
    ui->favoriteButton->setIcon(QIcon(QLatin1String(favorite ? starFull : starEmpty)));
    ui->favoriteButton->setChecked(favorite);
}

void ContactInfoWidget::onFavoriteButtonClicked()
{
    // The click has already toggled the button, so isChecked() is the wanted state. If storing
    // fails, its opposite is restored: an empty star that was clicked gives true here and goes
    // back to false.
    const bool favorite = ui->favoriteButton->isChecked();
    UserListModel* model = UserListModel::instance();
    if (!model)
        QLOG_ERROR() << "No user list to store the favourite of" << m_kivoId;
    // The star shows what is stored: a flag that could not be stored stays as it was.
    const bool stored = model && model->setUserFavorite(m_kivoId, favorite);
    setUserFavorite(stored ? favorite : !favorite);
}

// Keeps the star in step when the flag changes elsewhere; notices about other users are ignored.
void ContactInfoWidget::onUserFavoriteChanged(const QString& kivoId, bool favorite)
{
    if (!m_kivoId.isEmpty() && kivoId == m_kivoId)
        setUserFavorite(favorite);
}

// Run after rows or details change, since hidden rows alter the space the panel needs.
void ContactInfoWidget::settleSize()
{
    adjustSize();
}
