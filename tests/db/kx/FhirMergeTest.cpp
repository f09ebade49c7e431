// Every clinical record merges member by member: a later document of a
// stored encounter sets what it carries (to empty or false too) and leaves
// what it does not carry as it was, in the rows and in the stored document,
// and a care-team change then keeps every member of every resource that no
// reader takes. The cases are made from the readers' own list of members, so
// that a member or a resource added to them without a case here fails; so
// are the documents that give a member another type or write its key twice,
// each refused with the stored rows left byte for byte as they were.
#include "duvoz/duvoz/dao/fhir/KxFhirDao.h"
#include "duvoz/duvoz/model/fhir/FhirProcessor.h"
#include "duvoz/duvoz/model/fhir/FhirResources.h"
#include "duvoz/duvoz/util/Base64.h"
#include "duvoz/duvoz/util/KxRapidJsonHelper.h"

#include "KxTableTest.h"

#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace kivo::test;
using nlohmann::json;

namespace {

// A value of a member: the JSON key it is written under (a choice of types
// has several) and the value.
struct Sample
{
    std::string key;
    json value;
};

// What each member is in the full document (a), in another (b), and
// carried empty; an encounter without a patient is refused.
struct MemberSamples
{
    Sample a;
    Sample b;
    Sample empty;
    bool refusedWhenEmpty = false;
};

std::map<std::string, MemberSamples> samples()
{
    const auto id = [](const char* system, const char* value) {
        return json{{"system", system}, {"value", value}};
    };
    const auto typed = [](const char* code, const char* value) {
        return json{{"type", {{"coding", json::array({{{"code", code}}})}}}, {"value", value}};
    };
    const auto entry = [](const char* reference, const char* code, const char* text) {
        return json{{"individual", {{"reference", reference}}},
                    {"type",
                     {{"coding", json::array({{{"system", fhir::participationTypeSystem}, {"code", code}}})},
                      {"text", text}}},
                    {"x-unknown", std::string("entry ") + reference}};
    };
    std::map<std::string, MemberSamples> all;
    all["Encounter/identifier"] = {{"identifier", json::array({id(fhir::visitNumberSystem, "V-1"),
                                                               id(fhir::alternateVisitIdSystem, "AV-1"),
                                                               id(fhir::preadmitNumberSystem, "PA-1")})},
                                   {"identifier", json::array({id(fhir::visitNumberSystem, "V-2")})},
                                   {"identifier", json::array()}};
    all["Encounter/period"] = {{"period", {{"start", "2024-03-14"}, {"end", "2024-03-20"}}},
                               {"period", {{"start", "2024-04-01"}}},
                               {"period", json::object()}};
    all["Encounter/status"] = {{"status", "in-progress"}, {"status", "finished"}, {"status", ""}};
    all["Encounter/patient"] = {{"patient", {{"reference", "#pat-1"}}},
                                {"patient", {{"reference", "#pat-2"}}},
                                {"patient", json::object()},
                                true};
    all["Encounter/participant"] = {
        {"participant", json::array({entry("#prac-1", "ATND", "Attending Physician"),
                                     entry("#ref-9", "REF", "Referring Physician")})},
        {"participant", json::array({entry("#prac-2", "CON", "Consulting Physician")})},
        {"participant", json::array()}};
    json everywhere = json::array();
    for (const fhir::LocationHl7::Part& part : fhir::LocationHl7::parts())
        everywhere.push_back({{"location", {{"reference", std::string("#") + part.id}}}});
    all["Encounter/location"] = {
        {"location", everywhere},
        {"location", json::array({{{"location", {{"reference", "#location-bed"}}}},
                                  {{"location", {{"reference", "#location-floor"}}}}})},
        {"location", json::array()}};
    all["Patient/identifier"] = {
        {"identifier", json::array({id(fhir::hl7IdSystem, "H-1"), id(fhir::alternatePatientIdSystem, "ALT-1"),
                                    typed("PT", "PT-1"), typed("MR", "MR-1"), typed("AN", "AN-1"),
                                    typed("SS", "SS-1"), typed("DL", "DL-1")})},
        {"identifier", json::array({typed("MR", "MR-2")})},
        {"identifier", json::array()}};
    all["Patient/name"] = {{"name", json::array({{{"given", {"Ann", "Beth"}}, {"family", {"Doe"}}}})},
                           {"name", json::array({{{"family", {"Roe"}}}})},
                           {"name", json::array()}};
    all["Patient/birthDate"] = {{"birthDate", "1960-02-03"}, {"birthDate", "1961-02-03"}, {"birthDate", ""}};
    all["Patient/deceased[x]"] = {
        {"deceasedDateTime", "2024-03-01"}, {"deceasedBoolean", true}, {"deceasedBoolean", false}};
    all["Patient/gender"] = {{"gender", "female"}, {"gender", "male"}, {"gender", ""}};
    all["Patient/race"] = {{"race", "White"}, {"race", "Asian"}, {"race", ""}};
    all["Patient/telecom"] = {
        {"telecom", json::array({{{"system", "phone"}, {"use", "home"}, {"value", "555-0100"}},
                                 {{"system", "phone"}, {"use", "work"}, {"value", "555-0101"}},
                                 {{"system", "email"}, {"value", "ann@example.org"}}})},
        {"telecom", json::array({{{"system", "phone"}, {"use", "home"}, {"value", "555-0199"}}})},
        {"telecom", json::array()}};
    all["Patient/address"] = {
        {"address",
         json::array({{{"line", {"1 Main St"}}, {"city", "Springfield"}, {"postalCode", "12345"}}})},
        {"address", json::array({{{"city", "Shelbyville"}}})},
        {"address", json::array()}};
    all["Patient/photo"] = {{"photo", {{"data", base64::encode("photo")}}},
                            {"photo", {{"data", base64::encode("other")}}},
                            {"photo", json::object()}};
    all["Practitioner/kivoId"] = {{"kivoId", "u1"}, {"kivoId", "u1b"}, {"kivoId", ""}};
    all["Practitioner/name"] = {{"name", json::array({{{"given", {"Al"}}, {"family", {"Smith"}}}})},
                                {"name", json::array({{{"family", {"Jones"}}}})},
                                {"name", json::array()}};
    all["Practitioner/identifier"] = {
        {"identifier",
         json::array({id(fhir::physicianIdSystem, "PH-1"), id("http://hl7.org/fhir/sid/us-npi", "NPI-1")})},
        {"identifier", json::array({id(fhir::physicianIdSystem, "PH-2")})},
        {"identifier", json::array()}};
    all["Location/name"] = {{"name", "A"}, {"name", "B"}, {"name", ""}};
    return all;
}

// One resource of the document: the encounter (no id) or a contained one.
struct Resource
{
    std::string type;
    std::string id;
};

// The resources the cases edit, one of each type the readers know, every
// location part; the others of the full document only stand beside them.
std::vector<Resource> editedResources()
{
    std::vector<Resource> resources = {{"Encounter", ""}, {"Patient", "pat-1"}, {"Practitioner", "prac-1"}};
    for (const fhir::LocationHl7::Part& part : fhir::LocationHl7::parts())
        resources.push_back({"Location", part.id});
    return resources;
}

json& resourceIn(json& document, const Resource& resource)
{
    if (resource.id.empty())
        return document;
    for (json& element : document["contained"])
        if (element.value("id", "") == resource.id)
            return element;
    ADD_FAILURE() << "no resource " << resource.id;
    static json none;
    return none;
}

// Takes a member out, every form of a choice.
void eraseMember(json& resource, const std::string& type, const std::string& member)
{
    for (auto key = resource.begin(); key != resource.end();)
        key = fhir::memberOfKey(type, key.key()) == member ? resource.erase(key) : std::next(key);
}

void setMember(json& resource, const std::string& type, const std::string& member, const Sample& sample)
{
    eraseMember(resource, type, member);
    resource[sample.key] = sample.value;
}

// The full document: every member of every resource as in `a`, a second
// patient and practitioner for `b` to name, an outside practitioner
// without an account, and members no reader takes everywhere.
json fullDocument(const std::map<std::string, MemberSamples>& all)
{
    json document = {{"resourceType", "Encounter"}, {"id", "enc-1"}, {"x-unknown", {{"n", 1}}}};
    json contained = json::array();
    contained.push_back({{"resourceType", "Patient"}, {"id", "pat-1"}, {"x-unknown", "pat-1"}});
    contained.push_back({{"resourceType", "Patient"},
                         {"id", "pat-2"},
                         {"name", json::array({{{"family", {"Other"}}}})},
                         {"x-unknown", "pat-2"}});
    contained.push_back({{"resourceType", "Practitioner"}, {"id", "prac-1"}, {"x-unknown", "prac-1"}});
    contained.push_back({{"resourceType", "Practitioner"},
                         {"id", "prac-2"},
                         {"kivoId", "u2"},
                         {"telecom", json::array({{{"system", "phone"}, {"value", "555-0200"}}})},
                         {"x-unknown", "prac-2"}});
    contained.push_back(
        {{"resourceType", "Practitioner"},
         {"id", "ref-9"},
         {"name", json::array({{{"family", {"Reed"}}}})},
         {"identifier", json::array({{{"system", "http://hl7.org/fhir/sid/us-npi"}, {"value", "NPI-9"}}})},
         {"x-unknown", "ref-9"}});
    for (const fhir::LocationHl7::Part& part : fhir::LocationHl7::parts())
        contained.push_back({{"resourceType", "Location"}, {"id", part.id}, {"x-unknown", part.id}});
    document["contained"] = std::move(contained);
    document["controller"] = {{"reference", "Organization/1"}};
    for (const Resource& resource : editedResources())
        for (const auto& [name, sample] : all) {
            if (name.compare(0, resource.type.size() + 1, resource.type + "/") != 0)
                continue;
            Sample a = sample.a;
            if (resource.type == "Location")
                a.value = a.value.get<std::string>() + " " + resource.id;
            setMember(resourceIn(document, resource), resource.type, name.substr(resource.type.size() + 1),
                      a);
        }
    return document;
}

class FhirMergeTest : public KxTableTest
{
protected:
    void clear()
    {
        qtExec(QStringLiteral("DELETE FROM fhir_encounter"));
        qtExec(QStringLiteral("DELETE FROM fhir_patient"));
    }

    // Every column of a row but its ids, the reason of its last update and
    // the document: what the user is shown of the record.
    std::map<std::string, std::string> row(const std::string& sql, const std::string& value)
    {
        std::map<std::string, std::string> columns;
        SQLite::Statement query(kx(), sql);
        query.bind(1, value);
        if (!query.executeStep())
            return columns;
        for (int i = 0; i < query.getColumnCount(); ++i) {
            const std::string name = query.getColumnName(i);
            if (name == "id" || name == "patient" || name == "raw_json" || name == "last_update_reason")
                continue;
            const SQLite::Column column = query.getColumn(i);
            columns[name] = column.isNull() ? "<null>"
                                            : std::string(static_cast<const char*>(column.getBlob()),
                                                          static_cast<size_t>(column.getBytes()));
        }
        return columns;
    }

    // The stored encounter, its patient and the care team its document names.
    std::string observed()
    {
        std::string text;
        for (const auto& [name, value] : row("SELECT * FROM fhir_encounter WHERE uuid = ?", "enc-1"))
            text += "encounter." + name + "=" + value + "\n";
        const std::string patient =
            qtValue(QStringLiteral("SELECT patient FROM fhir_encounter")).toString().toStdString();
        for (const auto& [name, value] : row("SELECT * FROM fhir_patient WHERE id = ?", patient))
            text += "patient." + name + "=" + value + "\n";
        const fhir::Encounter encounter = fhir::EncounterDao::selectOneByUuid("enc-1");
        const fhir::Encounter read = fhir::Encounter::fromJson(*std::unique_ptr<rapidjson::Document>(
            rapidjson::helper::stringToDocument(encounter.rawJson.c_str())));
        for (const fhir::Participant& member : read.participants) {
            const fhir::Practitioner& p = member.practitioner;
            text += "participant " + fhir::Participant::typeToString(member.type) + " " + p.uuid +
                    " kivoId=" + p.kivoId + " name=" + p.firstName + "/" + p.middleName + "/" + p.lastName +
                    " hl7=" + p.hl7Id + "\n";
        }
        return text;
    }

    // The record after importing the document alone.
    std::string importedAlone(const json& document)
    {
        clear();
        EXPECT_TRUE(FhirProcessor::processFhirAttachment(document.dump())) << document.dump();
        return observed();
    }
};

// Every row of both tables, every column as its bytes.
std::string storedBytes(SQLite::Database& database)
{
    std::string text;
    for (const char* sql :
         {"SELECT * FROM fhir_encounter ORDER BY id", "SELECT * FROM fhir_patient ORDER BY id"}) {
        SQLite::Statement query(database, sql);
        while (query.executeStep()) {
            for (int i = 0; i < query.getColumnCount(); ++i) {
                const SQLite::Column column = query.getColumn(i);
                text += std::string(query.getColumnName(i)) + "=" +
                        (column.isNull() ? "<null>"
                                         : std::string(static_cast<const char*>(column.getBlob()),
                                                       static_cast<size_t>(column.getBytes()))) +
                        "\n";
            }
        }
    }
    return text;
}

// One document of the table below: a member of the full document given a
// value of another type, or its key written twice.
struct Misshapen
{
    std::string name;
    std::string text;
    std::string place; // what the reason names
};

// Values of types the shape does not take, of the kinds the senders get
// wrong: a text for an object, an object or a text for an array, a number
// for a text, a text for a boolean.
std::vector<json> wrongTypesFor(const fhir::Shape& shape)
{
    if (shape.types & (fhir::Shape::Object | fhir::Shape::Resource))
        return {"x"};
    if (shape.types & fhir::Shape::Array)
        return {json::object(), "Ann Doe"};
    if (shape.types & fhir::Shape::Text)
        return {3};
    return {"false"};
}

// Another value of the same type, for the key written twice.
json anotherOfTheSameType(const json& value)
{
    if (value.is_string())
        return value.get<std::string>() + " again";
    if (value.is_boolean())
        return !value.get<bool>();
    if (value.is_number())
        return value.get<double>() + 1;
    return value.is_array() ? json::array() : json::object();
}

class MisshapenDocuments
{
public:
    explicit MisshapenDocuments(json full) : m_full(std::move(full)) {}

    // Every listed member of every resource in the document, down to the
    // members of their elements, and every form of a member the document
    // leaves out.
    std::vector<Misshapen> all()
    {
        resource(m_full, json::json_pointer());
        const json& contained = m_full["contained"];
        for (std::size_t i = 0; i < contained.size(); ++i)
            resource(contained[i], json::json_pointer("/contained/" + std::to_string(i)));
        return m_rows;
    }

    // resourceType/key of every listed member given a row, by resource type.
    const std::set<std::string>& covered() const { return m_covered; }

private:
    void resource(const json& value, const json::json_pointer& at)
    {
        const std::string type = value.value("resourceType", "");
        for (const fhir::ReadMembers& read : fhir::membersRead()) {
            if (read.resourceType != type)
                continue;
            std::vector<fhir::Field> fields = read.frame;
            for (const fhir::ReadMember& member : read.members) {
                fields.insert(fields.end(), member.forms.begin(), member.forms.end());
                // A form of the choice no reader takes.
                if (member.name.size() > 3 && member.name.compare(member.name.size() - 3, 3, "[x]") == 0)
                    add(at / (member.name.substr(0, member.name.size() - 3) + "Integer"), 1,
                        "a form not read", member.name);
            }
            for (const fhir::Field& field : fields) {
                m_covered.insert(type + "/" + field.key);
                if (value.contains(field.key)) {
                    node(value[field.key], field.shape, at / field.key, true);
                } else {
                    for (json wrong : wrongTypesFor(field.shape))
                        add(at / field.key, std::move(wrong), "brought as another type", field.key);
                    add(at / field.key, nullptr, "brought as null", field.key);
                }
            }
        }
    }

    void node(const json& value, const fhir::Shape& shape, const json::json_pointer& at, bool member)
    {
        const std::string place = member ? at.back() : "[" + at.back() + "]";
        for (json wrong : wrongTypesFor(shape))
            add(at, std::move(wrong), "as another type", place);
        add(at, nullptr, "as null", place);
        if (member)
            twice(at, anotherOfTheSameType(value));
        if (value.is_object() && (shape.types & fhir::Shape::Resource)) {
            return; // contained resources are walked as resources
        } else if (value.is_object()) {
            for (const fhir::Field& field : shape.members)
                if (value.contains(field.key))
                    node(value[field.key], field.shape, at / field.key, true);
        } else if (value.is_array() && !shape.items.empty()) {
            for (std::size_t i = 0; i < value.size(); ++i)
                node(value[i], shape.items.front(), at / i, false);
        }
    }

    void add(const json::json_pointer& at, json value, const char* how, const std::string& place)
    {
        json document = m_full;
        document[at] = std::move(value);
        m_rows.push_back({at.to_string() + " " + how, document.dump(), place});
    }

    // The key once more, before itself: the first reader of JSON takes one,
    // the other the other.
    void twice(const json::json_pointer& at, json value)
    {
        static const std::string marker = "\\u0001"; // as the writer escapes the key
        json document = m_full;
        document[at.parent_pointer()][std::string(1, '\x01')] = std::move(value);
        std::string text = document.dump();
        const std::size_t found = text.find("\"" + marker + "\"");
        if (found == std::string::npos) {
            ADD_FAILURE() << "no place for " << at.to_string() << " twice in " << text;
            return;
        }
        text.replace(found, marker.size() + 2, json(at.back()).dump());
        m_rows.push_back({at.to_string() + " twice", text, at.back()});
    }

    json m_full;
    std::vector<Misshapen> m_rows;
    std::set<std::string> m_covered;
};

// Every member of every resource left in `rewritten` as it was in
// `before`, but the encounter's care team.
void expectEveryMemberKept(const json& before, const json& rewritten, const std::string& name)
{
    json encounterBefore = before;
    json encounterAfter = rewritten;
    for (const char* key : {"participant", "contained", "controller", "encounter"}) {
        encounterBefore.erase(key);
        encounterAfter.erase(key);
    }
    EXPECT_EQ(encounterAfter, encounterBefore) << name;
    std::map<std::string, json> after;
    for (const json& resource : rewritten["contained"])
        after[resource.value("id", "")] = resource;
    for (const json& resource : before["contained"]) {
        const std::string id = resource.value("id", "");
        ASSERT_TRUE(after.count(id)) << name << ": " << id << " went";
        EXPECT_EQ(after[id], resource) << name << ": " << id;
    }
    // The entries of the members who stayed keep what no reader takes.
    std::set<std::string> entriesBefore;
    std::set<std::string> entriesAfter;
    for (const json& entry : before.value("participant", json::array()))
        if (entry.contains("x-unknown"))
            entriesBefore.insert(entry["x-unknown"].get<std::string>());
    for (const json& entry : rewritten["participant"])
        if (entry.contains("x-unknown"))
            entriesAfter.insert(entry["x-unknown"].get<std::string>());
    EXPECT_EQ(entriesAfter, entriesBefore) << name;
    // Every local reference names a contained resource.
    std::set<std::string> ids;
    for (const json& resource : rewritten["contained"])
        ids.insert(resource.value("id", ""));
    std::function<void(const json&)> visit = [&](const json& value) {
        if (value.is_object() && value.contains("reference") && value["reference"].is_string()) {
            const std::string reference = value["reference"];
            if (reference.size() > 1 && reference[0] == '#')
                EXPECT_TRUE(ids.count(reference.substr(1))) << name << ": dangling " << reference;
        }
        if (value.is_structured())
            for (const json& element : value)
                visit(element);
    };
    visit(rewritten);
}

TEST_F(FhirMergeTest, AbsentMembersKeepPresentOnesSetAndUnknownOnesSurviveARewrite)
{
    const std::map<std::string, MemberSamples> all = samples();
    std::set<std::string> edited;
    for (const Resource& resource : editedResources())
        edited.insert(resource.type);
    for (const fhir::ReadMembers& read : fhir::membersRead()) {
        EXPECT_TRUE(edited.count(read.resourceType)) << "no case edits a " << read.resourceType;
        for (const fhir::ReadMember& member : read.members)
            EXPECT_TRUE(all.count(read.resourceType + "/" + member.name))
                << "no case for the member " << member.name << " of " << read.resourceType;
    }
    ASSERT_FALSE(HasFailure());

    const json full = fullDocument(all);
    const std::string original = importedAlone(full);
    enum Variant { Absent, PresentB, PresentEmpty };
    for (const Resource& resource : editedResources()) {
        std::vector<std::string> members;
        for (const fhir::ReadMembers& read : fhir::membersRead())
            if (read.resourceType == resource.type)
                for (const fhir::ReadMember& member : read.members)
                    members.push_back(member.name);
        for (const std::string& member : members) {
            for (Variant variant : {Absent, PresentB, PresentEmpty}) {
                const std::string name = resource.type + " " + resource.id + " " + member +
                                         (variant == Absent     ? " absent"
                                          : variant == PresentB ? " set"
                                                                : " set empty");
                const auto valueOf = [&](const std::string& m, bool empty) {
                    const MemberSamples& s = all.at(resource.type + "/" + m);
                    Sample value = empty ? s.empty : s.b;
                    if (resource.type == "Location" && !empty)
                        value.value = value.value.get<std::string>() + " " + resource.id;
                    return value;
                };
                // The later document carries the resource with only what the case sets.
                json carried = {{"resourceType", resource.type}};
                if (!resource.id.empty())
                    carried["id"] = resource.id;
                json expected = full;
                json& target = resourceIn(expected, resource);
                if (variant == Absent) {
                    for (const std::string& other : members)
                        if (other != member) {
                            setMember(carried, resource.type, other, valueOf(other, false));
                            setMember(target, resource.type, other, valueOf(other, false));
                        }
                } else {
                    setMember(carried, resource.type, member, valueOf(member, variant == PresentEmpty));
                    setMember(target, resource.type, member, valueOf(member, variant == PresentEmpty));
                }
                json later = {{"resourceType", "Encounter"}, {"id", "enc-1"}};
                if (resource.id.empty())
                    for (auto& [key, value] : carried.items())
                        later[key] = value;
                else
                    later["contained"] = json::array({carried});
                const bool refused =
                    variant == PresentEmpty && all.at(resource.type + "/" + member).refusedWhenEmpty;

                importedAlone(full);
                EXPECT_EQ(FhirProcessor::processFhirAttachment(later.dump()), !refused) << name;
                const std::string merged = observed();
                const std::string rawJson = fhir::EncounterDao::selectOneByUuid("enc-1").rawJson;
                const fhir::Encounter stored = fhir::EncounterDao::selectOneByUuid("enc-1");
                if (refused) {
                    EXPECT_EQ(merged, original) << name << ": nothing written";
                    continue;
                }
                const std::string wanted = importedAlone(expected);
                EXPECT_EQ(merged, wanted) << name;
                if (variant != Absent)
                    EXPECT_NE(wanted, original) << name << ": the case changes nothing the user sees";
                // The stored document says what the rows say.
                EXPECT_EQ(importedAlone(json::parse(rawJson)), wanted) << name << ": the stored document";

                // A care-team change: every member with an account stays, in
                // another role, and one more joins.
                fhir::Participants team;
                const json document = json::parse(rawJson);
                for (const json& element : document["contained"])
                    if (element.value("resourceType", "") == "Practitioner" &&
                        !element.value("kivoId", "").empty()) {
                        fhir::Participant participant;
                        participant.practitioner.kivoId = element["kivoId"];
                        participant.practitioner.uuid = participant.practitioner.kivoId;
                        participant.setTypeFromText("Consulting Physician");
                        team.insert(participant);
                    }
                fhir::Participant joining;
                joining.practitioner.kivoId = joining.practitioner.uuid = "u7";
                joining.setTypeFromText("Admitting Physician");
                team.insert(joining);
                const json rewritten =
                    json::parse(stored.rawJsonWithReplacedParticipants(team), nullptr, false);
                ASSERT_TRUE(rewritten.is_object()) << name;
                expectEveryMemberKept(document, rewritten, name);
                EXPECT_EQ(rewritten["contained"].size(), document["contained"].size() + 1) << name;
            }
        }
    }
}

} // namespace

namespace {

TEST_F(FhirMergeTest, ADocumentWithAMemberOfTheWrongTypeOrAKeyTwiceIsRefusedAndChangesNothing)
{
    const json full = fullDocument(samples());
    importedAlone(full);
    const std::string before = storedBytes(kx());
    ASSERT_NE(before.find("location-room"), std::string::npos);

    MisshapenDocuments documents(full);
    const std::vector<Misshapen> rows = documents.all();
    // Every listed member of every resource type has its rows.
    for (const fhir::ReadMembers& read : fhir::membersRead()) {
        std::vector<fhir::Field> fields = read.frame;
        for (const fhir::ReadMember& member : read.members)
            fields.insert(fields.end(), member.forms.begin(), member.forms.end());
        for (const fhir::Field& field : fields)
            EXPECT_TRUE(documents.covered().count(read.resourceType + "/" + field.key))
                << read.resourceType << " " << field.key;
    }
    for (const Misshapen& row : rows) {
        std::string reason;
        EXPECT_FALSE(FhirProcessor::processFhirAttachment(row.text, &reason)) << row.name;
        EXPECT_NE(reason.find(row.place), std::string::npos) << row.name << ": " << reason;
        if (storedBytes(kx()) != before) {
            ADD_FAILURE() << row.name << " changed what was stored";
            importedAlone(full); // so that the next row starts from the same rows
        }
    }
    EXPECT_GT(rows.size(), 100u);

    // What no reader takes may be of any type, and the document as stored
    // is taken as it is.
    json unread = full;
    unread["controller"] = 5;
    unread["contained"][0]["x-unknown"] = nullptr;
    EXPECT_TRUE(FhirProcessor::processFhirAttachment(unread.dump()));

    // A first document with a key twice is refused as well: it would be
    // read one way now and merged the other way later.
    clear();
    const std::string twice =
        R"({"resourceType":"Encounter","id":"enc-2","status":"finished","status":"planned",)"
        R"("patient":{"reference":"#p"},"contained":[{"resourceType":"Patient","id":"p"}]})";
    EXPECT_FALSE(FhirProcessor::processFhirAttachment(twice));
    EXPECT_EQ(qtCount(QStringLiteral("fhir_encounter")), 0);
    EXPECT_EQ(qtCount(QStringLiteral("fhir_patient")), 0);
}

} // namespace

namespace {

TEST_F(FhirMergeTest, ALocationSetsThePartsItNamesAndEveryOtherPartEmpty)
{
    const std::string stored =
        R"({"resourceType":"Encounter","id":"enc-1","patient":{"reference":"#pat-1"},"contained":[)"
        R"({"resourceType":"Patient","id":"pat-1"},{"resourceType":"Location","id":"location-room","name":"12"},)"
        R"({"resourceType":"Location","id":"location-bed","name":"B"}],)"
        R"("location":[{"location":{"reference":"#location-room"}},{"location":{"reference":"#location-bed"}}]})";
    const struct
    {
        const char* name;
        const char* later;
        const char* room;
        const char* bed;
    } rows[] = {
        {"an empty list: nowhere", R"("location":[])", "", ""},
        {"a new bed alone: the room goes",
         R"("location":[{"location":{"reference":"#location-bed"}}],)"
         R"("contained":[{"resourceType":"Location","id":"location-bed","name":"C"}])",
         "", "C"},
        {"the bed alone, as stored", R"("location":[{"location":{"reference":"#location-bed"}}])", "", "B"},
        {"another room and the bed",
         R"("location":[{"location":{"reference":"#location-room"}},{"location":{"reference":"#location-bed"}}],)"
         R"("contained":[{"resourceType":"Location","id":"location-room","name":"14"}])",
         "14", "B"},
        {"no location: where it was", R"("status":"finished")", "12", "B"},
    };
    for (const auto& row : rows) {
        clear();
        ASSERT_TRUE(FhirProcessor::processFhirAttachment(stored)) << row.name;
        ASSERT_TRUE(FhirProcessor::processFhirAttachment(
            std::string(R"({"resourceType":"Encounter","id":"enc-1",)") + row.later + "}"))
            << row.name;
        const fhir::Encounter encounter = fhir::EncounterDao::selectOneByUuid("enc-1");
        EXPECT_EQ(encounter.location.room, row.room) << row.name;
        EXPECT_EQ(encounter.location.bed, row.bed) << row.name;
        // What goes to the EMR contains no Location nothing refers to.
        const json document = json::parse(encounter.rawJson);
        std::set<std::string> referred;
        for (const json& entry : document.value("location", json::array()))
            referred.insert(entry["location"]["reference"].get<std::string>().substr(1));
        for (const json& resource : document["contained"])
            if (resource["resourceType"] == "Location")
                EXPECT_TRUE(referred.count(resource["id"].get<std::string>()))
                    << row.name << ": " << resource;
        const std::string merged = observed();
        EXPECT_EQ(importedAlone(document), merged)
            << row.name << ": the stored document says what the rows say";
    }
}

} // namespace
