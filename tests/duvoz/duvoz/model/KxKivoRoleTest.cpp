/*
 * Reads roles from JSON text, either one object or an array of them, together with the parent
 * group nested in each. Reading one object gives a role in every case, an empty one when the text
 * is unusable, so the caller has to ask isEmpty(). Reading an array leaves out the elements
 * without an id instead.
 */
#include "ModelTest.h"

#include "duvoz/duvoz/model/KxKivoRole.h"

using kx::KivoRole;

namespace {

// A role of the service, with the group it belongs to.
const char* const nightNurse = R"({"kivo_id": "r-10", "name": "Night nurse", "acronym": "NN",
  "parent_group": {"kivo_id": "g-1", "name": "Ward 3", "acronym": "W3", "type": 2}})";

TEST(KivoRoleTest, FromAnObject)
{
    // Members of the wrong type read as empty rather than being converted: the id 12 becomes "",
    // not "12". A bad parent_group costs only the parent, so r-12 keeps its own id.
    const struct
    {
        const char* name;
        const char* json;
        const char* kivoId;
        const char* roleName;
        const char* parentId;
        const char* parentName;
        const char* parentAcronym;
    } cases[] = {
        {"full", nightNurse, "r-10", "Night nurse", "g-1", "Ward 3", "W3"},
        {"no parent", R"({"kivo_id":"r-11","name":"Porter"})", "r-11", "Porter", "", "", ""},
        {"parent not an object", R"({"kivo_id":"r-12","parent_group":"g-1"})", "r-12", "", "", "", ""},
        {"mistyped", R"({"kivo_id":12,"name":null,"parent_group":{"kivo_id":1}})", "", "", "", "", ""},
        {"not JSON", R"({"kivo_id":"r-13",)", "", "", "", "", ""},
        {"an array", R"([{"kivo_id":"r-14"}])", "", "", "", "", ""},
        {"empty text", "", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        const KivoRole role = KivoRole::fromJsonObject(c.json);
        // The type is set even in the rows where nothing could be read.
        EXPECT_EQ(role.type, kx::SipContact::RoleType) << c.name;
        EXPECT_EQ(role.kivoId, c.kivoId) << c.name;
        // The id alone decides: r-12 has no name and still is not empty.
        EXPECT_EQ(role.isEmpty(), std::string(c.kivoId).empty()) << c.name;
        EXPECT_EQ(role.name, c.roleName) << c.name;
        EXPECT_EQ(role.parentGroup.kivoId, c.parentId) << c.name;
        EXPECT_EQ(role.parentGroup.name, c.parentName) << c.name;
        EXPECT_EQ(role.parentGroup.acronym, c.parentAcronym) << c.name;
        EXPECT_EQ(role.parentGroup.type, kx::SipContact::GroupType) << c.name;
    }
    EXPECT_EQ(KivoRole::fromJsonObject(nightNurse).acronym, "NN");
}

TEST(KivoRoleTest, FromAnArraySkippingRolesWithoutId)
{
    // Of six elements four are dropped: one with an empty id, a text, a number and an object
    // without an id. The other two keep their order.
    const std::string array = std::string(R"([{"kivo_id": "", "name": "ghost"}, )") + nightNurse +
                              R"(, "text", 7, {"name": "no id"}, {"kivo_id": "r-20", "name": "Porter"}])";
    const std::vector<KivoRole> roles = KivoRole::fromJsonArray(array);
    ASSERT_EQ(roles.size(), 2u);
    EXPECT_EQ(roles[0].kivoId, "r-10");
    EXPECT_EQ(roles[0].parentGroup.kivoId, "g-1");
    EXPECT_EQ(roles[1].kivoId, "r-20");
    EXPECT_EQ(roles[1].name, "Porter");

    // A single object is not taken as an array of one, and an unclosed array gives nothing, even
    // though its first element is complete.
    for (const char* notAnArray : {nightNurse, "\"r-10\"", "null", "", "[{\"kivo_id\":\"r-1\"}"})
        EXPECT_TRUE(KivoRole::fromJsonArray(notAnArray).empty()) << notAnArray;
}

} // namespace
