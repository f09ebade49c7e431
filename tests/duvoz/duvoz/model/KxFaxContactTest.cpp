// The fax contact record: its list text and when it counts as empty.
#include "duvoz/duvoz/model/KxFaxContact.h"

#include <gtest/gtest.h>

namespace {

using kx::FaxContact;

// Fills only the four text fields. uuid, id and is_created_by_user keep their defaults unless a
// test sets them.
FaxContact contact(const char* number, const char* organization, const char* name, const char* voice = "")
{
    FaxContact c;
    c.fax_number = number;
    c.organization = organization;
    c.contact_name = name;
    c.voice_number = voice;
    return c;
}

TEST(KxFaxContact, TheListTextShowsTheNumberThenWhatIsSet)
{
    // Each set field adds a line of its own, with no line break after the last. The text is plain,
    // so "<3> & Co" stays unescaped. The voice number is not shown, and the "Fax: " line is there
    // even without a number.
    const struct
    {
        FaxContact contact;
        const char* text;
    } cases[] = {
        {contact("+15550100", "", ""), "Fax: +15550100"},
        {contact("+15550100", "Ward <3> & Co", ""), "Fax: +15550100\nOrganization: Ward <3> & Co"},
        {contact("+15550100", "", "Night desk"), "Fax: +15550100\nContact Name: Night desk"},
        {contact("+15550100", "Lab", "Ann", "+15550199"), "Fax: +15550100\nOrganization: Lab\nContact Name: Ann"},
        {contact("", "", ""), "Fax: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.contact.toMultiLineString(), c.text);
}

TEST(KxFaxContact, WithoutAFaxNumberItIsEmptyWhateverElseItHolds)
{
    EXPECT_TRUE(FaxContact().isEmpty());
    FaxContact named = contact("", "Lab", "Ann", "+15550199");
    // Neither uuid nor id makes the record count as filled. The number is judged as text, so "0"
    // below is not empty.
    named.uuid = "fx-1";
    named.id = 4;
    EXPECT_TRUE(named.isEmpty());
    EXPECT_FALSE(contact("0", "", "").isEmpty());
    EXPECT_FALSE(FaxContact().is_created_by_user);
    EXPECT_EQ(FaxContact().id, 0);
}

} // namespace
