/*
 * Checks the SQL text and the bound values that the contact list builds, without running any
 * statement. One test covers the condition made from typed words, the other the whole count and
 * select statements made from a set of criteria. The second reuses one criteria object and adds to
 * it step by step, so each stage also shows which earlier restriction gives way to the new one.
 */
#include "dao/ContactListDao.h"

#include "DaoTest.h"

#include <gtest/gtest.h>

namespace kivo::test {
namespace {

// Yields for example u.last_name LIKE :word1 ESCAPE '\' with one backslash, which lets a typed %
// or _ be matched as itself.
QString like(const char* column, const char* placeholder)
{
    return QStringLiteral("u.%1 LIKE %2 ESCAPE '\\'").arg(QLatin1String(column), QLatin1String(placeholder));
}

// The condition of each number of typed words, word for word, and the
// patterns bound for it: literals between '%', without dots for the middle name.
TEST(ContactListDaoTest, TheConditionOfTheTypedWords)
{
    // A single word may be either name, and both comparisons share one placeholder.
    const QString one = like("last_name", ":word1") + " OR " + like("first_name", ":word1");
    // Two words are tried as last name first and as first name first; in both orders the second
    // word may also be a middle name.
    const QString two = "(" + like("last_name", ":word1") + " AND (" + like("first_name", ":word2") + " OR " +
                        like("middle_name", ":middle2") + ")) OR (" + like("first_name", ":word1") + " AND (" +
                        like("last_name", ":word2") + " OR " + like("middle_name", ":middle2") + "))";
    // Three words are read as last, first, middle or as first, middle, last, so the middle name is
    // the third word in one order and the second in the other.
    const QString three = "(" + like("last_name", ":word1") + " AND " + like("first_name", ":word2") + " AND " +
                          like("middle_name", ":middle3") + ") OR (" + like("first_name", ":word1") + " AND " +
                          like("middle_name", ":middle2") + " AND " + like("last_name", ":word3") + ")";
    const struct
    {
        QStringList words;
        QString condition;
    } cases[] = {
        {{}, QString()},
        {{"smith"}, one},
        {{"smith", "john"}, two},
        {{"smith", "john", "q."}, three},
        {{"smith", "john", "q.", "extra"}, three},
    };
    for (const auto& c : cases) {
        QVariantMap values;
        EXPECT_EQ(ContactListDao::filterCondition(c.words, &values), c.condition) << c.words.join(' ').toStdString();
        // Each word binds two values, up to three words: one word gives 2, although its condition
        // uses :word1 alone, and four words give 6 because the fourth is dropped.
        EXPECT_EQ(values.size(), std::min<int>(c.words.size(), 3) * 2);
    }
    QVariantMap values;
    // The quote stays as typed because the value is bound. In the second word % and _ each get a
    // backslash, and its middle name pattern also loses the dot: "50%_q." becomes %50\%\_q%. A
    // typed backslash is doubled.
    ContactListDao::filterCondition({"o'neil", "50%_q.", "a\\b"}, &values);
    EXPECT_EQ(values.value(":word1").toString(), QStringLiteral("%o'neil%"));
    EXPECT_EQ(values.value(":word2").toString(), QStringLiteral("%50\\%\\_q.%"));
    EXPECT_EQ(values.value(":middle2").toString(), QStringLiteral("%50\\%\\_q%"));
    EXPECT_EQ(values.value(":word3").toString(), QStringLiteral("%a\\\\b%"));
}

// Ids and values never become SQL text (a page's numbers do); typed words lift the group's and the
// personal group's restriction; the personal group wins over the group.
TEST(ContactListDaoTest, EveryValueIsBound)
{
    ContactListDao::UserCriteria criteria;
    // Were this id pasted into the statement, its quote would change the text compared below;
    // bound, it comes back unchanged from the values.
    criteria.groupKivoId = QStringLiteral("g'1; DROP TABLE kivo_user");
    criteria.extraWhere = QStringLiteral(" AND u.profession = :profession ");
    criteria.extraValues = {{QStringLiteral(":profession"), QStringLiteral("O'Nurse")}};
    ContactListDao::UserStatements s = ContactListDao::userStatements(criteria);
    EXPECT_EQ(s.count, QStringLiteral("SELECT COUNT(*) FROM kivo_user u JOIN user_group ON (user_group.user_kivo_id = "
                                      "u.kivo_id)  WHERE user_group.group_kivo_id = :group_kivo_id AND u.status NOT "
                                      "IN ('deleted', 'kivostor', 'kivodirect')  AND u.profession = :profession "));
    // The select has to end with its ordering, since a page is made by appending LIMIT and OFFSET
    // to it.
    EXPECT_TRUE(s.select.endsWith(ContactListDao::userOrderBy()));
    // The page's numbers are the one part written into the text.
    EXPECT_EQ(ContactListDao::pageOf(s.select, 40, 20), s.select + "LIMIT 20 OFFSET 40");
    EXPECT_EQ(s.values.value(":group_kivo_id").toString(), criteria.groupKivoId);
    EXPECT_EQ(s.values.value(":profession").toString(), QStringLiteral("O'Nurse"));

    // The group id is still set here, so its absence from the statement shows that the personal
    // group replaces it.
    criteria.personalGroupId = 7;
    s = ContactListDao::userStatements(criteria);
    EXPECT_TRUE(s.count.contains("personal_group_user.personal_group_id = :personal_group_id"));
    EXPECT_FALSE(s.count.contains("user_group.group_kivo_id"));
    EXPECT_EQ(s.values.value(":personal_group_id").toInt(), 7);

    // Both group ids are still set, yet the expected text has no JOIN and no group condition. The
    // extra condition on the profession stays, with the words in parentheses after it so that
    // their OR cannot widen it.
    criteria.filterWords = QStringList{"smith"};
    s = ContactListDao::userStatements(criteria);
    EXPECT_EQ(s.count, QStringLiteral("SELECT COUNT(*) FROM kivo_user u WHERE u.status NOT IN ('deleted', "
                                      "'kivostor', 'kivodirect')  AND u.profession = :profession  AND (") +
                           like("last_name", ":word1") + " OR " + like("first_name", ":word1") + ") ");
    EXPECT_FALSE(s.values.contains(":group_kivo_id"));
}

} // namespace
} // namespace kivo::test
