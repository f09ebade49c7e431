// The contact details panel on a migrated database: a user with every field,
// work locations, subgroups, a group and a role, a patient's title and rows,
// the details switch across contacts, and the star following changes made
// elsewhere.
#include "DaoTest.h"
#include "EventLoopWait.h"
#include "PictureBytes.h"

#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/TableContactLookup.h"
#include "duvoz/duvoz/model/fhir/FhirResources.h"
#include "gui/connect/models/AvatarProvider.h"
#include "ui/mainwindow/ContactInfoWidget.h"
#include "ui/models/UserListModel.h"
#include "util/UiThread.h"
#include "webclient/WebClient.h"
#include "widget/ElidedLabel.h"

#include "ui_ContactInfoWidget.h"

#include <QFile>
#include <QPushButton>
#include <QTest>

namespace kivo::test {
namespace {

// Drives a real contact panel and checks what it displays for users, groups and patients,
// including its picture and its star. The fixture makes a user list the shared instance, stores a
// parent group with two children, and only then builds and shows the panel. Tests hand contacts to
// the panel, mostly after storing them through the DAOs, then read single labels through
// panel->form() or collect the visible rows with shownRows(). Two tests outside the fixture check
// the static text formatters alone.
class ContactInfoWidgetTest : public DaoTest
{
protected:
    void SetUp() override
    {
        DaoTest::SetUp();
        TableContactLookup::install();
        users = std::make_unique<UserListModel>();
        UserListModel::setInstance(users.get());
        // The empty parent makes g-card a top-level group, and the next two name it as their
        // parent. The Subgroups row and the role title depend on that link.
        storeGroup(QStringLiteral("g-card"), QStringLiteral("Cardiology"), QString());
        storeGroup(QStringLiteral("g-icu"), QStringLiteral("Intensive Care"), QStringLiteral("g-card"));
        storeGroup(QStringLiteral("g-cath"), QStringLiteral("Cath Lab"), QStringLiteral("g-card"));
        panel = std::make_unique<ContactInfoWidget>();
        panel->resize(375, 400);
        // Shown here because the height and elision checks need a panel that has really been laid
        // out.
        panel->show();
    }

    void TearDown() override
    {
        // Reverse order of SetUp(): the panel goes while the user list still exists, and both go
        // before the base fixture is torn down.
        panel.reset();
        users.reset();
        DaoTest::TearDown();
    }

    // A failed ASSERT leaves only this helper, so the calling test is marked as failed but still
    // runs on.
    void storeGroup(const QString& id, const QString& name, const QString& parent,
                    int type = KivoGroup::Regular)
    {
        KivoGroup g;
        g.kivoId = id;
        g.name = name;
        // The first four letters in capitals: "Cardiology" gives "CARD", which the tests expect in
        // front of the names of its child groups.
        g.acronym = name.left(4).toUpper();
        g.parentKivoId = parent;
        g.groupType = type;
        ASSERT_TRUE(KivoGroupDao::insertOrUpdate(g, db()));
    }

    // Returns the user as stored, already a member of all three groups. The checks are EXPECT
    // because ASSERT needs a function that returns void.
    KivoUser fullUser()
    {
        KivoUser u = user(QStringLiteral("u-ana"));
        u.firstName = QStringLiteral("Ana");
        // The markup is deliberate: the name has to appear with its tags as typed, not in bold.
        u.lastName = QStringLiteral("<b>Reyes</b>");
        u.profession = QStringLiteral("Cardiologist");
        u.email = QStringLiteral("ana@clinic.test");
        u.mobile = QStringLiteral("555-0101");
        u.phone = QStringLiteral("555-0102");
        u.fax = QStringLiteral("555-0103");
        u.address = QStringLiteral("1 Heart St");
        u.city = QStringLiteral("Springfield");
        u.state = QStringLiteral("IL");
        u.zip = QStringLiteral("62701");
        EXPECT_TRUE(KivoUserDao::insertOrUpdate(u, db()));
        for (const char* group : {"g-card", "g-icu", "g-cath"})
            EXPECT_TRUE(KivoUserDao::addToGroup(&u, QLatin1String(group), QStringLiteral("member"), db()));
        return u;
    }

    // Lists the visible rows as "caption: value" in the order of captions(), so a comparison
    // checks order as well as content. Caption and separator are checked only for rows whose value
    // is visible.
    QStringList shownRows() const
    {
        QStringList rows;
        for (const QString& caption : ContactInfoWidget::captions()) {
            const ContactInfoWidget::RowTuple row = panel->row(caption);
            // isVisibleTo() also counts hidden parents between the label and the panel, so a row
            // inside a hidden frame is left out.
            if (row.value->isVisibleTo(panel.get())) {
                EXPECT_TRUE(row.caption->isVisibleTo(panel.get()));
                EXPECT_TRUE(row.separator->isVisibleTo(panel.get()));
                rows << caption + QLatin1String(": ") + row.value->text();
            }
        }
        return rows;
    }

    std::unique_ptr<UserListModel> users;
    std::unique_ptr<ContactInfoWidget> panel;
};

struct Location
{
    const char* address;
    const char* city;
    const char* state;
    const char* zip;
    const char* shown;
};

TEST(ContactInfoWidgetFormatTest, WorkLocationShowsEveryPartThatIsSet)
{
    // Street goes on the first line; city, state and zip share the second, joined by commas. A
    // missing part takes its separator with it: city and zip alone give "Springfield, 62701", and
    // a street alone has no line break after it.
    const Location locations[] = {
        {"1 Heart St", "Springfield", "IL", "62701", "1 Heart St\nSpringfield, IL, 62701"},
        {"", "Springfield", "", "62701", "Springfield, 62701"},
        {"1 Heart St", "", "IL", "", "1 Heart St\nIL"},
        {"1 Heart St", "", "", "62701", "1 Heart St\n62701"},
        {"", "", "IL", "62701", "IL, 62701"},
        {"1 Heart St", "", "", "", "1 Heart St"},
        {"", "", "", "", ""},
    };
    for (const Location& l : locations) {
        // All cases share one EXPECT, so the expected text is what tells which of them failed.
        SCOPED_TRACE(l.shown);
        KivoUser u;
        u.address = QLatin1String(l.address);
        u.city = QLatin1String(l.city);
        u.state = QLatin1String(l.state);
        u.zip = QLatin1String(l.zip);
        EXPECT_EQ(ContactInfoWidget::formatWorkLocation(u), QLatin1String(l.shown));
    }
}

// Zero and negative ages both count as unknown and leave only the gender word, while 42 adds ", 42
// years old".
TEST(ContactInfoWidgetFormatTest, PatientTitleNamesTheAgeOnlyWhenKnown)
{
    EXPECT_EQ(ContactInfoWidget::patientTitle(QStringLiteral("male"), 0), QStringLiteral("male"));
    EXPECT_EQ(ContactInfoWidget::patientTitle(QStringLiteral("male"), 42),
              QStringLiteral("male, 42 years old"));
    EXPECT_EQ(ContactInfoWidget::patientTitle(QStringLiteral("unknown"), -3), QStringLiteral("unknown"));
}

TEST_F(ContactInfoWidgetTest, UserWithEveryFieldShowsTheSixRows)
{
    panel->setUser(fullUser());
    Ui::ContactInfoWidget* ui = panel->form();
    EXPECT_EQ(ui->displayNameLabel->text(), QStringLiteral("<b>Reyes</b>, Ana"));
    EXPECT_EQ(ui->displayNameLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(ui->titleLabel->text(), QStringLiteral("Cardiologist"));
    EXPECT_TRUE(ui->favoriteButton->isVisibleTo(panel.get()));
    EXPECT_TRUE(ui->showHideDetailsLabel->isVisibleTo(panel.get()));
    // g-card is missing from the subgroups because it has no parent; its acronym only prefixes its
    // children. Cath Lab comes first although Intensive Care was added before it, so the lines do
    // not follow the order of joining.
    EXPECT_EQ(shownRows(), (QStringList{
                               QStringLiteral("E-mail: ana@clinic.test"),
                               QStringLiteral("Mobile Number: 555-0101"),
                               QStringLiteral("Work Number: 555-0102"),
                               QStringLiteral("Fax Number: 555-0103"),
                               QStringLiteral("Work Location: 1 Heart St\nSpringfield, IL, 62701"),
                               QStringLiteral("Subgroups: CARD · Cath Lab\nCARD · Intensive Care"),
                           }));
    // A value of several lines gets the height of its lines and the width
    // its caption leaves, so every line shows.
    const ElidedLabel* location = panel->row(QStringLiteral("Work Location")).value;
    // Layout settles over later passes of the event loop, so these checks poll instead of reading
    // once. When elidedText() equals text(), nothing was cut off.
    QTRY_VERIFY(location->height() >= 2 * location->fontMetrics().height());
    QTRY_COMPARE(location->elidedText(), location->text());
    const ElidedLabel* subgroups = panel->row(QStringLiteral("Subgroups")).value;
    QTRY_COMPARE(subgroups->elidedText(), subgroups->text());
}

TEST_F(ContactInfoWidgetTest, UserWithNothingShowsNoRowsAndTopLevelGroupsNoSubgroups)
{
    KivoUser u = user(QStringLiteral("u-bo"));
    u.firstName = QStringLiteral("Bo");
    // Cleared so that no E-mail row can appear.
    u.email.clear();
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(u, db()));
    ASSERT_TRUE(KivoUserDao::addToGroup(&u, QStringLiteral("g-card"), QStringLiteral("member"), db()));
    // The result is not checked, because the test only cares that the panel shows no row for a
    // group it cannot look up.
    KivoUserDao::addToGroup(&u, QStringLiteral("g-gone"), QStringLiteral("member"),
                            db()); // a group not stored
    panel->setUser(u);
    EXPECT_EQ(shownRows(), QStringList());
}

TEST_F(ContactInfoWidgetTest, GroupAndRoleHideTheTableUntilTheNextPerson)
{
    storeGroup(QStringLiteral("r-charge"), QStringLiteral("Charge Nurse"), QStringLiteral("g-card"),
               KivoGroup::RoleGroup);
    Ui::ContactInfoWidget* ui = panel->form();
    // The role has a parent just as g-icu does, yet its title is "Role", so the group type has to
    // be looked at before the parent.
    const struct
    {
        const char* id;
        const char* title;
    } groups[] = {{"g-card", "Group"}, {"g-icu", "Subgroup"}, {"r-charge", "Role"}};
    for (const auto& g : groups) {
        SCOPED_TRACE(g.id);
        panel->setGroup(KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QLatin1String(g.id), db()));
        EXPECT_EQ(ui->titleLabel->text(), QLatin1String(g.title));
        EXPECT_FALSE(panel->detailsVisible());
        EXPECT_FALSE(ui->favoriteButton->isVisibleTo(panel.get()));
        EXPECT_FALSE(ui->showHideDetailsLabel->isVisibleTo(panel.get()));
    }
    // The role was the last group in the loop, so the panel still shows it, with its parent's
    // acronym in front.
    EXPECT_EQ(ui->displayNameLabel->text(), QStringLiteral("CARD · Charge Nurse"));

    // A group hides the table without changing the choice made for people, so the details are back
    // as soon as a user is shown.
    panel->setUser(fullUser());
    EXPECT_TRUE(panel->detailsVisible());
    EXPECT_EQ(ui->showHideDetailsLabel->text(), QStringLiteral("Hide details"));

    // Hidden by hand: the next person keeps it hidden.
    QTest::mouseClick(ui->showHideDetailsLabel, Qt::LeftButton);
    EXPECT_FALSE(panel->detailsVisible());
    EXPECT_EQ(ui->showHideDetailsLabel->text(), QStringLiteral("Show details"));
    panel->setUser(user(QStringLiteral("u-other")));
    EXPECT_FALSE(panel->detailsVisible());
}

TEST_F(ContactInfoWidgetTest, PatientWithEveryFieldFillsItsRows)
{
    // Fixes today's date so that the expected age does not change with the calendar. Born on
    // 1982-04-01, the patient is 42 on 2024-06-01. The age runs to today and not to the date of
    // death below, which would give 41.
    fhir::setTodayFunction([] { return fhir::LocalDate{2024, 6, 1}; });
    fhir::Patient p;
    p.lastName = "Public";
    p.firstName = "John";
    p.middleName = "Quincy";
    p.gender = fhir::Gender::Male;
    p.dateOfBirth = "1982-04-01";
    p.email = "jqp@mail.test";
    p.phoneHome = "555-0201";
    p.phoneWork = "555-0202";
    p.maritalStatus = "Married";
    p.dateOfDeath = "2024-01-01T10:00:00";
    p.deceased = true;
    p.race = "Other";
    p.nationality = "US";
    p.language = "English";
    p.address = "2 Main St\nSpringfield\nIL\n62701\nUS";
    p.insurance = "Acme Health";
    p.masterPatientIndex = "PT-1";
    p.medicalRecordNumber = "MR-2";
    p.patientAccountNumber = "AN-3";
    // Set on purpose, so that the check for its hidden row has a value that could have been shown.
    p.socialSecurityNumber = "SS-6";
    p.driversLicenseNumber = "DL-4";
    p.uuid = "fhir-5";
    panel->setPatient(p);

    Ui::ContactInfoWidget* ui = panel->form();
    // The middle name is cut to its initial: "Quincy" becomes "Q.".
    EXPECT_EQ(ui->displayNameLabel->text(), QStringLiteral("Public, John Q."));
    EXPECT_EQ(ui->titleLabel->text(), QStringLiteral("male, 42 years old"));
    EXPECT_FALSE(ui->favoriteButton->isVisibleTo(panel.get()));
    EXPECT_TRUE(panel->kivoId().isEmpty());
    const QStringList rows = shownRows();
    // An exact count, so a patient row added to the panel, or one lost from it, fails here even
    // without a check of its own.
    EXPECT_EQ(rows.size(), 17); // e-mail and every patient row but the social security number
    EXPECT_TRUE(rows.contains(QStringLiteral("Deceased: Deceased")));
    EXPECT_TRUE(rows.contains(QStringLiteral("Date of Birth: 1982-04-01")));
    EXPECT_TRUE(rows.contains(QStringLiteral("Insurance: Acme Health")));
    EXPECT_TRUE(rows.contains(QStringLiteral("FHIR ID: fhir-5")));
    EXPECT_FALSE(panel->row(QStringLiteral("Social Security Number")).value->isVisibleTo(panel.get()));

    // Without a date of birth there is no age, and the title falls back to the gender word. Using
    // the same panel also shows that the old title is replaced.
    p.dateOfBirth.clear();
    p.gender = fhir::Gender::Unknown;
    panel->setPatient(p);
    EXPECT_EQ(ui->titleLabel->text(), QStringLiteral("unknown"));
    // The date function is not tied to this panel, so it must not stay set for later tests. The
    // test uses no ASSERT, so this line is reached even when a check fails.
    fhir::setTodayFunction(nullptr);
}

// The user's picture is the avatar provider's, with the presence dot, once
// the provider has loaded it; a group shown meanwhile keeps its own.
TEST_F(ContactInfoWidgetTest, AUsersPictureComesFromTheAvatarProvider)
{
    GuiThread poster;
    WebClient client;
    client.setKivoId(QStringLiteral("u-me"));
    AvatarProvider provider(&client);
    // The panel listens to the provider it finds when it is made.
    panel = std::make_unique<ContactInfoWidget>();
    KivoUser ana = fullUser();
    ana.avatarUrl = QStringLiteral("/avatars/ana.png");
    ana.presenceStatus = KivoUser::Online;
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(ana, db()));
    // The picture is written to the path the provider itself gives for this URL, and closed before
    // the panel asks for it.
    QFile file(provider.avatarPath(ana.avatarUrl));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(solidPicture(Qt::red));
    file.close();

    auto* picture = panel->findChild<QLabel*>(QStringLiteral("avatarLabel"));
    ASSERT_TRUE(picture);
    // Reads the label's pixmap anew on each call, since the picture is replaced while the test
    // runs.
    const auto shown = [picture](int x, int y) { return picture->pixmap(Qt::ReturnByValue).toImage().pixelColor(x, y); };
    panel->setUser(ana);
    // Loading is not immediate: right after setUser() the middle of the picture is not yet red,
    // and the wait below gives it up to ten seconds.
    EXPECT_NE(shown(31, 31), QColor(Qt::red));
    ASSERT_TRUE(processEventsUntil([&] { return shown(31, 31) == QColor(Qt::red); }, 10000));
    EXPECT_EQ(shown(55, 55), AvatarProvider::presenceToColor(KivoUser::Online));

    KivoGroup group;
    group.kivoId = QStringLiteral("g-card");
    group.name = QStringLiteral("Cardiology");
    panel->setGroup(group);
    const QImage groupPicture = picture->pixmap(Qt::ReturnByValue).toImage();
    // Emitted by hand to act as a late load for Ana. The panel now shows a group, so the signal
    // must not bring her picture back.
    emit provider.avatarAvailable(QStringLiteral("u-ana"));
    EXPECT_EQ(picture->pixmap(Qt::ReturnByValue).toImage(), groupPicture);
}

TEST_F(ContactInfoWidgetTest, UnknownCaptionChangesNothing)
{
    panel->setUser(fullUser());
    const QStringList before = shownRows();
    // An unknown caption and an index past the last row must both be ignored. Index 1 is the
    // second caption, Mobile Number, and shows that a valid index still writes.
    panel->setRowValue(QStringLiteral("Shoe Size"), QStringLiteral("42"));
    panel->setRowValue(99, QStringLiteral("x"));
    EXPECT_EQ(shownRows(), before);
    panel->setRowValue(1, std::string("555-0999"));
    EXPECT_EQ(panel->row(QStringLiteral("Mobile Number")).value->text(), QStringLiteral("555-0999"));
}

TEST_F(ContactInfoWidgetTest, StarFollowsFavouriteChangesMadeElsewhere)
{
    const KivoUser ana = fullUser();
    panel->setUser(ana);
    QPushButton* star = panel->form()->favoriteButton;
    EXPECT_FALSE(star->isChecked());
    EXPECT_EQ(star->toolTip(), QStringLiteral("Add to favorites"));

    // Changed through the shared list and not the panel, so the star can only follow by listening
    // to it.
    users->setUserFavorite(ana.kivoId, true);
    EXPECT_TRUE(star->isChecked());
    EXPECT_EQ(star->toolTip(), QStringLiteral("Remove from favorites"));
    // A panel that did not compare ids would clear Ana's star here.
    users->setUserFavorite(QStringLiteral("u-someone-else"), false);
    EXPECT_TRUE(star->isChecked());

    // Clicked here: stored, and told to everyone who listens.
    QTest::mouseClick(star, Qt::LeftButton);
    EXPECT_FALSE(star->isChecked());
    // Read back from the database, because the button's own state does not prove that the change
    // was stored.
    EXPECT_FALSE(KivoUserDao::selectOneBy(KivoUserDao::KivoId, ana.kivoId, db()).favourite);

    // With no user list to store it, the star stays as stored.
    UserListModel::setInstance(nullptr);
    // The click would turn the star on, but nothing can store that, so the panel has to set the
    // button back to off.
    QTest::mouseClick(star, Qt::LeftButton);
    EXPECT_FALSE(star->isChecked());
    EXPECT_EQ(star->toolTip(), QStringLiteral("Add to favorites"));
}

} // namespace
} // namespace kivo::test
