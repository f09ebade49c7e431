/*
 * Runs the contact list model against a database that the fixture helpers fill, and compares the
 * rows, signals and log lines it produces. A test stores users and groups, sets a filter, group,
 * condition or checked set on the model, and reads the rows back through data(). The model reads
 * its count and pages on demand and keeps them, so a test that changes the table behind its back
 * has to reset it or send it a change notice before the new content shows. Helpers and spies share
 * one lazily made model per test, and a model must be gone before the fixture itself is torn down.
 */
#include "ui/models/UserListModel.h"

#include "ContactListFixture.h"

#include <QSignalSpy>

namespace kivo::test {
namespace {

class UserListModelTest : public ContactListTest
{
protected:
    // Made on first use, so a test can fill the tables before the model, or the tester that
    // checked() ties to it, reads them.
    UserListModel& model()
    {
        if (!m_model)
            m_model.reset(checked(new UserListModel));
        return *m_model;
    }

    // Gives a model without the filter, group, condition or checked users set before. References
    // and pointers taken from earlier model() calls dangle afterwards.
    UserListModel& fresh()
    {
        // The testers watch the model, so they go before it is deleted.
        testers.clear();
        m_model.reset();
        return model();
    }

    // Reads through data() row by row, so long lists also cross page borders, and separator
    // captions appear in the result beside the user names.
    QStringList names(UserListModel& m) const
    {
        QStringList list;
        for (int row = 0; row < m.rowCount(); ++row)
            list << m.index(row).data().toString();
        return list;
    }

    // Qt::UserRole + 1 carries the whole record, while Qt::UserRole alone carries the user's id.
    // If the variant holds another type, value() returns a default RowData, so a wrong role shows
    // up as wrong fields and not as a crash.
    static UserListModel::RowData rowData(const UserListModel& m, int row)
    {
        return m.index(row).data(Qt::UserRole + 1).value<UserListModel::RowData>();
    }

    // The model and its testers are released while the fixture's base part is still set up; the
    // base goes last.
    void TearDown() override
    {
        testers.clear();
        m_model.reset();
        ContactListTest::TearDown();
    }

    // Null until model() is first called, and again after fresh() or TearDown().
    std::unique_ptr<UserListModel> m_model;
};

// Words are literals: '%', '_' and quotes match only themselves; two words
// are last and first name (or first and last, or the middle initial with
// its dot), three words last, first, middle or first, middle, last.
TEST_F(UserListModelTest, TypedWordsAreLiteralsInEveryForm)
{
    person("u-oneil", "Pat", "O'Neil");
    // Pairs with the next user: as a LIKE wildcard, "100%" would also find "1000 Ward". The two
    // users after that do the same for '_', since "under_" as a pattern would match the "Unders"
    // of "Underscore".
    person("u-pct", "Care", "100% Ward");
    person("u-1000", "Care", "1000 Ward");
    person("u-under", "Al", "Under_Score");
    person("u-unders", "Al", "Underscore");
    person("u-smith", "John", "Smith", "Quincy");
    person("u-smith2", "Johnny", "Smith");
    // Smith is a first name here, so the single word "smith" has to look at both names. The row
    // sorts ahead of the others because the list is ordered by "Jones".
    person("u-jones", "Smith", "Jones");
    person("u-back", "Bo", "Back\\slash");
    // The expected names stand in list order. "john" also finds Johnny, so words need not be
    // complete, and the fourth word in "smith john q extra" does not narrow the result.
    const struct
    {
        const char* filter;
        QStringList expected;
    } cases[] = {
        {"o'neil", {QStringLiteral("O'Neil, Pat")}},
        {"100%", {QStringLiteral("100% Ward, Care")}},
        {"under_", {QStringLiteral("Under_Score, Al")}},
        {"_", {QStringLiteral("Under_Score, Al")}},
        {"\\", {QStringLiteral("Back\\slash, Bo")}},
        {"%", {QStringLiteral("100% Ward, Care")}},
        {"smith", {QStringLiteral("Jones, Smith"), QStringLiteral("Smith, John Q."), QStringLiteral("Smith, Johnny")}},
        {"smith john", {QStringLiteral("Smith, John Q."), QStringLiteral("Smith, Johnny")}},
        {"john smith", {QStringLiteral("Smith, John Q."), QStringLiteral("Smith, Johnny")}},
        {"smith q.", {QStringLiteral("Smith, John Q.")}},
        {"smith john q", {QStringLiteral("Smith, John Q.")}},
        {"john q. smith", {QStringLiteral("Smith, John Q.")}},
        {"smith john q extra", {QStringLiteral("Smith, John Q.")}},
        {"nobody", {}},
    };
    for (const auto& c : cases) {
        model().setFilter(QString::fromUtf8(c.filter));
        EXPECT_EQ(names(model()), c.expected) << c.filter;
    }
    // A statement broken by a quote or a backslash would also give an empty list, and "nobody"
    // expects just that, so the log is what tells no match from a failed query.
    EXPECT_FALSE(LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("failed")));
}

TEST_F(UserListModelTest, TheSameWordsWithOtherSpacingKeepTheList)
{
    person("u-smith", "John", "Smith");
    model().setFilter(QStringLiteral("smith john"));
    // Created after the first filter is set, so the reset that filter causes is not counted.
    QSignalSpy resets(&model(), &QAbstractItemModel::modelAboutToBeReset);
    // The first entry repeats the text exactly; the others add outer and doubled spaces and use a
    // tab as the separator. They all split into the same two words.
    for (const char* same : {"smith john", "  smith   john ", "smith\tjohn"})
        model().setFilter(QString::fromLatin1(same));
    EXPECT_EQ(resets.count(), 0);
    // One different word must reset once, which also shows that the spy was listening during the
    // loop above.
    model().setFilter(QStringLiteral("smith jo"));
    EXPECT_EQ(resets.count(), 1);
}

// Deleted users and service accounts are never listed; typed words list every
// other user, whatever group or personal group was chosen.
TEST_F(UserListModelTest, GroupsPersonalGroupsAndWordsNarrowTheList)
{
    person("u-ann", "Ann", "Alder");
    person("u-bob", "Bob", "Birch");
    person("u-cy", "Cy", "Cedar");
    person("u-gone", "Gus", "Gone", "", KivoUser::Offline, "deleted");
    person("u-stor", "Store", "Archive", "", KivoUser::Offline, "kivostor");
    // The quote in the id would end a string literal if the id were pasted into the statement.
    storeGroup(QStringLiteral("g'1"), QStringLiteral("Quote Ward"));
    for (const char* id : {"u-ann", "u-cy", "u-gone", "u-stor"})
        join(QString::fromLatin1(id), QStringLiteral("g'1"));
    const int picked = personalGroup("Mine", {"u-bob", "u-gone"});

    EXPECT_EQ(names(model()), (QStringList{"Alder, Ann", "Birch, Bob", "Cedar, Cy"}));
    model().setGroupKivoId(QStringLiteral("g'1"));
    EXPECT_EQ(names(model()), (QStringList{"Alder, Ann", "Cedar, Cy"}));
    // The id must reach the database as a bound value, so it cannot appear in the statement's
    // text.
    EXPECT_FALSE(model().countStatement().contains(QStringLiteral("g'1")));
    // Bob is not in the chosen group, so finding him shows that typed words replace the group and
    // do not narrow it.
    model().setFilter(QStringLiteral("birch"));
    EXPECT_EQ(names(model()), QStringList{"Birch, Bob"});

    model().setPersonalGroupId(picked, true);
    // The deleted user is a member of this personal group too, and still has to stay out.
    EXPECT_EQ(names(model()), QStringList{"Birch, Bob"});
    // The letter is found inside "Cedar" as well as at the start of "Alder". Bob, the personal
    // group's one visible member, has no "a", and "Archive, Store" would match but is a service
    // account.
    model().setFilter(QStringLiteral("a"));
    EXPECT_EQ(names(model()), (QStringList{"Alder, Ann", "Cedar, Cy"}));

    // Choosing a group forgets the personal group and the words; the same
    // group again changes nothing.
    model().setGroupKivoId(QStringLiteral("g'1"));
    // With no words left the list falls back to the last choice. Had the personal group survived,
    // this would show Birch, Bob.
    model().setFilter(QString());
    EXPECT_EQ(names(model()), (QStringList{"Alder, Ann", "Cedar, Cy"}));
    QSignalSpy resets(&model(), &QAbstractItemModel::modelAboutToBeReset);
    model().setGroupKivoId(QStringLiteral("g'1"));
    EXPECT_EQ(resets.count(), 0);
}

// The condition is the program's text with its values bound; "AND " is
// recognised in any case.
TEST_F(UserListModelTest, AnExtraConditionWithOrWithoutItsAnd)
{
    person("u-ann", "Ann", "Alder");
    person("u-bob", "Bob", "Birch");
    ASSERT_TRUE(KivoUserDao::updateFavourite(QStringLiteral("u-bob"), true, db()));
    for (const char* condition : {"u.favourite = 1", "AND u.favourite = 1", "and u.favourite = 1"}) {
        // A new model for each spelling, so a condition left from the previous round cannot make
        // this one pass.
        fresh().setExtraWhere(QString::fromLatin1(condition));
        EXPECT_EQ(names(model()), QStringList{"Birch, Bob"}) << condition;
        // The statement needs one AND to join the condition to its own. A prefix that was not
        // recognised would give "AND AND", a count of 2, and the count ignores case so the
        // lower-case spelling is caught too.
        EXPECT_EQ(model().countStatement().count(QStringLiteral("AND"), Qt::CaseInsensitive), 1) << condition;
    }
    model().setExtraWhere(QStringLiteral("u.profession = :profession"),
                          {{QStringLiteral(":profession"), QStringLiteral("O'Nurse")}});
    // Nobody has this profession yet; an empty list here makes the match after the update
    // meaningful.
    EXPECT_TRUE(names(model()).isEmpty());
    sql(QStringLiteral("UPDATE kivo_user SET profession = 'O''Nurse' WHERE kivo_id = 'u-ann'"));
    // The update went past the model, which still holds its empty result until it is reset.
    model().reset();
    EXPECT_EQ(names(model()), QStringList{"Alder, Ann"});
}

// 10,000 users: one count, then pages of 30 read from the row that missed.
TEST_F(UserListModelTest, PagesOfThirtyFromTheRowAsked)
{
    manyPeople(10000);
    model(); // the model tester has looked at it already
    StatementSpy statements;
    // Drops what the model has read, so the first rowCount() below has to count again and the
    // second has to reuse that number: one statement for both.
    model().finishDatabaseQuery();
    ASSERT_EQ(model().rowCount(), 10000);
    ASSERT_EQ(model().rowCount(), 10000);
    EXPECT_EQ(statements.executed(), 1u);

    // Row 45 is not held, so a page of 30 starts there and covers rows 45 to 74. That costs the
    // second statement.
    EXPECT_EQ(model().index(45).data().toString(), bulkName(45));
    EXPECT_EQ(statements.executed(), 2u);
    // Ids are padded to five digits, so row 45 holds "b00045". Reading the thirty rows must not
    // add a statement.
    for (int row = 45; row <= 74; ++row)
        EXPECT_EQ(model().index(row).data(Qt::UserRole).toString(), QStringLiteral("b%1").arg(row, 5, 10, QLatin1Char('0')));
    EXPECT_EQ(statements.executed(), 2u);
    // The first row past the page. The next page covers rows 75 to 104, so row 74 is no longer
    // held afterwards.
    EXPECT_EQ(model().index(75).data().toString(), bulkName(75));
    EXPECT_EQ(statements.executed(), 3u);
    // Back by one row reads a page from there.
    EXPECT_EQ(model().index(74).data().toString(), bulkName(74));
    EXPECT_EQ(statements.executed(), 4u);
    // The last row: the page from here is one row long and must still be read.
    EXPECT_EQ(model().index(9999).data().toString(), bulkName(9999));

    // Roles other than the three read nothing.
    const unsigned before = statements.executed();
    EXPECT_FALSE(model().index(5000).data(Qt::DecorationRole).isValid());
    EXPECT_EQ(statements.executed(), before);

    // 9998 % 4 is 2, since 4 * 2499 = 9996, so this user has presence value 2. The text must be
    // what presenceToString() gives for that value with an empty second argument.
    const auto row = rowData(model(), 9998);
    EXPECT_EQ(row.type, UserListModel::UserRow);
    EXPECT_EQ(row.presenceStatus, KivoUser::PresenceStatus(9998 % 4));
    EXPECT_EQ(row.presenceText, KivoUser::presenceToString(KivoUser::PresenceStatus(9998 % 4), QString()));
    EXPECT_EQ(row.accountStatus, KivoUser::Active);
}

// A row the counted list promised but the table no longer has.
TEST_F(UserListModelTest, ARowBeyondWhatTheStatementReturnsIsInvalidAndLogged)
{
    manyPeople(100);
    ASSERT_EQ(model().rowCount(), 100);
    // Taken while the model still counts 100 rows. The model is not told of the deletion below, so
    // the index keeps naming row 99.
    const QModelIndex last = model().index(99);
    // The padded ids compare as text in number order, so this removes b00090 to b00099 and leaves
    // rows 0 to 89.
    sql(QStringLiteral("DELETE FROM kivo_user WHERE kivo_id >= 'b00090'"));
    EXPECT_FALSE(last.data().isValid());
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("Query or seek failed, startRow")));
    // The next request tries again.
    EXPECT_EQ(model().index(80).data().toString(), bulkName(80));
}

TEST_F(UserListModelTest, CheckedUsersOpenTheListInTheirOwnSection)
{
    manyPeople(50);
    person("u-zed", "Zoe", "Aaron");
    UserListModel& m = model();
    // Aaron sorts ahead of the bulk users, so in the plain list each of them sits one row further
    // down than its number.
    ASSERT_EQ(names(m).mid(0, 2), (QStringList{"Aaron, Zoe", bulkName(0)}));
    m.toggleChecked(QStringLiteral("b00003"));
    m.toggleChecked(QStringLiteral("u-zed"));
    // The section follows the list's name order, not the order of ticking: b00003 was checked
    // first but comes second.
    EXPECT_EQ(names(m).mid(0, 5), (QStringList{"Selected", "Aaron, Zoe", bulkName(3), "All", "Aaron, Zoe"}));
    // 51 users plus two captions and the two checked users, who are shown a second time.
    EXPECT_EQ(m.rowCount(), 51 + 4);
    EXPECT_EQ(rowData(m, 0).type, UserListModel::SeparatorRow);
    // Row 2 is b00003 inside the section and row 4 is Aaron in the full list below it, so both
    // copies carry the mark. Row 5 is b00000, which nobody checked.
    EXPECT_TRUE(rowData(m, 2).checked);
    EXPECT_TRUE(rowData(m, 4).checked);
    EXPECT_FALSE(rowData(m, 5).checked);

    // A user not on the page read last is read for the section.
    m.toggleChecked(QStringLiteral("b00049"));
    EXPECT_EQ(names(m).mid(0, 6), (QStringList{"Selected", "Aaron, Zoe", bulkName(3), bulkName(49), "All", "Aaron, Zoe"}));

    // Typed words hide the section; the checked rows stay checked.
    m.setFilter(QStringLiteral("bulk00003"));
    EXPECT_EQ(names(m), QStringList{bulkName(3)});
    EXPECT_TRUE(rowData(m, 0).checked);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.toggleChecked(QStringLiteral("b00003"));
    EXPECT_FALSE(rowData(m, 0).checked);
    // With the section hidden the user has one row, so one signal is enough and the list is not
    // rebuilt.
    EXPECT_EQ(changed.count(), 1);
    m.setFilter(QString());
    EXPECT_EQ(names(m).mid(0, 4), (QStringList{"Selected", "Aaron, Zoe", bulkName(49), "All"}));

    m.setChecked(QStringLiteral("u-zed"), false);
    m.setChecked(QStringLiteral("b00049"), false);
    // With the last user unchecked both captions go as well, and the list is back to its 51 plain
    // rows.
    EXPECT_EQ(names(m).first(), QStringLiteral("Aaron, Zoe"));
    EXPECT_EQ(m.rowCount(), 51);
}

// Each model shows its own captions, whichever model showed a separator first.
TEST_F(UserListModelTest, SeparatorCaptionsBelongToTheirModel)
{
    person("u-ann", "Ann", "Alder");
    UserListModel& first = model();
    first.setCheckedKivoIds({QStringLiteral("u-ann")}, false);
    EXPECT_EQ(names(first), (QStringList{"Selected", "Alder, Ann", "All", "Alder, Ann"}));

    UserListModel second;
    checked(&second);
    second.setLabels(QStringLiteral("Personal Group Members"), QStringLiteral("All Contacts"));
    second.setCheckedKivoIds({QStringLiteral("u-ann")}, false);
    EXPECT_EQ(names(second), (QStringList{"Personal Group Members", "Alder, Ann", "All Contacts", "Alder, Ann"}));
    // Read again after the second model has shown its own captions; text kept in common by both
    // would show the second model's here.
    EXPECT_EQ(names(first).first(), QStringLiteral("Selected"));
}

// The members of the edited personal group are its checked section; a
// deleted member is not among them.
TEST_F(UserListModelTest, APersonalGroupsMembersAreItsSection)
{
    person("u-ann", "Ann", "Alder");
    person("u-bob", "Bob", "Birch");
    person("u-cy", "Cy", "Cedar");
    person("u-stor", "Store", "Archive", "", KivoUser::Offline, "kivostor");
    const int team = personalGroup("Team", {"u-cy", "u-ann", "u-stor"});
    UserListModel& m = model();
    m.setPersonalGroupId(team, false);
    // The ids are passed with Cy first, yet the section comes out sorted by name. The service
    // account is both a member and in the passed set, and appears in neither part.
    m.setCheckedKivoIds({QStringLiteral("u-cy"), QStringLiteral("u-ann"), QStringLiteral("u-stor")}, true);
    EXPECT_EQ(names(m), (QStringList{"Selected", "Alder, Ann", "Cedar, Cy", "All", "Alder, Ann", "Birch, Bob", "Cedar, Cy"}));

    const int empty = personalGroup("Empty", {});
    m.setPersonalGroupId(empty, false);
    // Cleared so that the message looked for below can come only from the next call.
    LogCapture::instance().clear();
    // Bob is passed as checked although the group has no members, so reading the section finds no
    // row and the failure is logged.
    m.setCheckedKivoIds({QStringLiteral("u-bob")}, true);
    EXPECT_TRUE(LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("Query or seek failed, personalGroupId")));
    // Just the three listed users: a section that could not be read leaves no captions behind.
    EXPECT_EQ(m.rowCount(), 3);
}

// A change of presence on the page repaints its row; a rename (the row may
// move) or a user off the page reads the list again, so the new name shows
// at once and in its place.
TEST_F(UserListModelTest, ChangedUsersShowAtOnce)
{
    manyPeople(100);
    UserListModel& m = model();
    m.setCheckedKivoIds({QStringLiteral("b00002")}, false);
    // Also makes the model read the page with this row, which the quiet repaint below depends on.
    // Row 5 is three section rows plus position 2.
    ASSERT_EQ(m.index(5).data().toString(), bulkName(2)); // rows 0-2 are the section
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);

    KivoUser moved = bulkUser(2);
    moved.presenceStatus = KivoUser::DoNotDisturb;
    moved.presenceMessage = QStringLiteral("In theatre\nuntil 3");
    // Nothing was written to the table, so the new status and message can reach the rows only from
    // the record passed in.
    m.onUsersChanged({moved}, 2);
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(changed.count(), 2); // its page row and its section row
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 5);
    EXPECT_EQ(changed.at(1).at(0).toModelIndex().row(), 1);
    // The line break in the message becomes a space, because the text has to fit one line of the
    // list.
    EXPECT_EQ(rowData(m, 5).presenceText, QStringLiteral("In theatre until 3"));
    EXPECT_EQ(rowData(m, 1).presenceStatus, KivoUser::DoNotDisturb);

    moved.lastName = QStringLiteral("Zulu");
    moved.storedDisplayName.clear();
    // This time the table has to change first, since the reset makes the model read names and
    // order from there.
    ASSERT_TRUE(KivoUserDao::update(moved, db()));
    m.onUsersChanged({moved}, 0);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(m.index(m.rowCount() - 1).data().toString(), QStringLiteral("Zulu, First2"));
    EXPECT_EQ(m.index(1).data().toString(), QStringLiteral("Zulu, First2"));

    const KivoUser offPage = bulkUser(50);
    m.onUsersChanged({offPage}, 2);
    EXPECT_EQ(resets.count(), 2);
    m.onUsersChanged({}, 2);
    EXPECT_EQ(resets.count(), 3);
}

TEST_F(UserListModelTest, RemovedUsersLeaveTheCheckedSetAndTheList)
{
    person("u-ann", "Ann", "Alder");
    person("u-bob", "Bob", "Birch");
    UserListModel& m = model();
    m.setCheckedKivoIds({QStringLiteral("u-ann")}, false);
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    // The user is marked as deleted, not erased, so the list must leave her out by her status.
    ASSERT_TRUE(KivoUserDao::updateStatusAsDeleted(QStringLiteral("u-ann"), QStringLiteral("removed"), db()));
    m.onUsersRemoved({QStringLiteral("u-ann")});
    EXPECT_TRUE(m.checkedKivoIds().isEmpty());
    EXPECT_EQ(names(m), QStringList{"Birch, Bob"});
    m.onUsersRemoved({QStringLiteral("u-nobody")});
    // One reset for each call, even for an id that was neither checked nor listed.
    EXPECT_EQ(resets.count(), 2);
}

// The favourites list follows a stored flag; a flag that could not be
// stored is reported as such, never as changed.
TEST_F(UserListModelTest, FavouritesAreStoredBeforeTheyAreAnnounced)
{
    person("u-ann", "Ann", "Alder");
    person("u-bob", "Bob", "Birch");
    UserListModel& m = model();
    m.setExtraWhere(QStringLiteral("u.favourite = 1"));
    QSignalSpy announced(&m, &UserListModel::userFavoriteChanged);
    EXPECT_TRUE(m.setUserFavorite(QStringLiteral("u-bob"), true));
    EXPECT_EQ(names(m), QStringList{"Birch, Bob"});
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.at(0).at(0).toString(), QStringLiteral("u-bob"));
    EXPECT_TRUE(announced.at(0).at(1).toBool());

    // Makes SQLite refuse the next write of the flag, which gives the model a real failure to
    // report.
    sql(QStringLiteral("CREATE TRIGGER no_favourites BEFORE UPDATE OF favourite ON kivo_user "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    EXPECT_FALSE(m.setUserFavorite(QStringLiteral("u-ann"), true));
    // Still the one announcement from Bob, and the list below is unchanged as well.
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(names(m), QStringList{"Birch, Bob"});

    // Outside the favourites list the list stays as it is.
    sql(QStringLiteral("DROP TRIGGER no_favourites"));
    // Deletes the model that m refers to, so the rest of the test uses the new one.
    UserListModel& all = fresh();
    QSignalSpy resets(&all, &QAbstractItemModel::modelReset);
    EXPECT_TRUE(all.setUserFavorite(QStringLiteral("u-ann"), true));
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(UserListModelTest, TheRegisteredModelGoesWithIt)
{
    // Never registered. Destroying it below must leave the registration of the other model alone.
    auto other = std::make_unique<UserListModel>();
    {
        UserListModel registered;
        UserListModel::setInstance(&registered);
        EXPECT_EQ(UserListModel::instance(), &registered);
        other.reset();
        EXPECT_EQ(UserListModel::instance(), &registered);
    }
    // The registered model takes its own pointer back when it is destroyed, so no caller can get a
    // dangling one.
    EXPECT_EQ(UserListModel::instance(), nullptr);
    EXPECT_NE(qobject_cast<BaseContactListModel*>(&model()), nullptr);
    EXPECT_EQ(BaseContactListModel::sqlEscaped(QStringLiteral("o'neil's")), QStringLiteral("o''neil''s"));
}

TEST_F(UserListModelTest, RowsOfUserRecords)
{
    KivoUser pager = person("u-pat", "Pat", "Jobs", "Lee", KivoUser::Online);
    // The flag outranks the stored presence: the user is online but must be shown as a pager. The
    // change is made to this copy only, which is enough because userToRowData() works from the
    // record it is given.
    pager.isPagerOnlyUser = true;
    pager.avatarUrl = QStringLiteral("https://files.test/pat.png");
    const UserListModel::RowData row = UserListModel::userToRowData(pager);
    EXPECT_EQ(row.type, UserListModel::UserRow);
    // The middle name Lee is cut to its initial with a dot.
    EXPECT_EQ(row.displayName, QStringLiteral("Jobs, Pat L."));
    EXPECT_EQ(row.presenceStatus, KivoUser::Pager);
    EXPECT_EQ(row.presenceText, QStringLiteral("Pager Only"));
    EXPECT_EQ(row.avatarUrl, pager.avatarUrl);
    EXPECT_EQ(row.profession, QStringLiteral("Nurse"));

    // A user without names reads as the record would show it.
    KivoUser nameless = user(QStringLiteral("u-anon"));
    nameless.firstName.clear();
    nameless.lastName.clear();
    // user() only builds the record; it has to be stored before the model can list it.
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(nameless, db()));
    model().setFilter(QString());
    EXPECT_TRUE(names(model()).contains(QStringLiteral("u-anon@x.org")));
}

} // namespace
} // namespace kivo::test
