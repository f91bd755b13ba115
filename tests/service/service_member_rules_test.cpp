/*
 * Runs two rule functions over tables of made-up memberships and compares each answer with the
 * expected one. member_view answers what a member gets of a record in a pull: the payload itself,
 * a copy with some amounts blanked, or nothing. member_push_refusal answers with the reason a
 * member's change is turned down, or with nothing when it passes. Both work on plain JSON values,
 * so no server or database is set up here. A new rule is covered by adding a row to the matching
 * table, whose name is printed when the comparison fails.
 */
#include "service_member_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

// The rules the stand-in applies to a team member's pulls and pushes, without starting it.
namespace {

using Json = nlohmann::json;
using tovelin::service::member_push_refusal;
using tovelin::service::member_view;

// Leaving out the permissions puts a JSON null there, not an empty object, so the rows without
// grants also check that the rules cope with null. An argument such as { { "contacts", true } }
// becomes the object {"contacts": true}, because nlohmann::json reads a list of pairs that each
// start with text as an object.
Json membership(char const* role, Json permissions = nullptr) { return Json { { "workspaceId", "w" }, { "role", role }, { "permissions", std::move(permissions) } }; }

// The owner and admin rows get the record whole, with or without grants. For the other roles the
// collection decides what counts: a grant, a calendar level, the role itself or the person a
// record belongs to.
TEST(ServiceMemberRules, APullShowsEachRoleOnlyWhatItsGrantsAndRoleAllow)
{
    Json const contact { { "id", "c" }, { "notes", "secret" } };
    Json const deal { { "id", "d" }, { "value_minor", 99990000 } };
    // A plain member gets this record with its three amounts blanked, while workspace_id and
    // currency stay. The expected value keeps the blanked keys, so leaving a key out would fail
    // the row. The reporting_only role gets the same record untouched.
    Json const settings { { "workspace_id", "w" }, { "retainer_minor", 250000 }, { "bill_rate_minor", 12000 }, { "cost_rate_minor", 8000 }, { "currency", "EUR" } };
    // The three bands differ in person_id, which decides the outcome for a plain member: "local"
    // is shown without its bill rate, "me" is shown whole, and "someone" is withheld.
    Json const general_band { { "id", "r1" }, { "person_id", "local" }, { "bill_rate", 95.5 }, { "cost_rate", 40 } };
    Json const own_band { { "id", "r2" }, { "person_id", "me" }, { "bill_rate", 70 } };
    Json const other_band { { "id", "r3" }, { "person_id", "someone" }, { "bill_rate", 80 } };
    Json const expense { { "id", "e" }, { "amount_minor", 1000 } };
    // Serves as the payload for calendar entries, overrides and projects alike, so a different
    // outcome between those rows comes from the collection, the role and the level, not from the
    // content.
    Json const entry { { "id", "k" }, { "title", "Board meeting" } };
    Json const mail { { "id", "m" }, { "subject", "Offer" } };

    struct Case {
        char const* name;
        Json membership;
        char const* collection;
        Json payload;
        // Empty means the record is withheld. That differs from a JSON null, which is a payload of
        // its own: the one the deletion row passes in.
        std::optional<Json> seen;
    };
    // Takes the record by value, so the shared constants above stay as they are and calls can be
    // nested. For the settings, 250000, 12000 and 8000 turn into null, 0 and 0. The bill rate of a
    // band turns into null, not 0.
    auto blanked = [](Json value, char const* key, Json with) {
        value[key] = std::move(with);
        return value;
    };
    // A grant counts only as the boolean true: the texts "true" and "rw" open nothing. Filed
    // e-mails need the contacts and the emails grant together. The calendar works the other way
    // round: a missing level still allows reading, and "none" hides entries and overrides but
    // leaves the projects visible.
    Case const cases[] = {
        { "owner, contact", membership("owner"), "contacts", contact, contact },
        { "admin without grants, deal", membership("admin"), "deals", deal, deal },
        { "member without grants, contact", membership("member"), "contacts", contact, std::nullopt },
        { "member without grants, deal", membership("member", { { "contacts", true } }), "deals", deal, std::nullopt },
        { "member with contacts grant", membership("member", { { "contacts", true } }), "contacts", contact, contact },
        { "grant given as text is no grant", membership("member", { { "contacts", "true" } }), "contacts", contact, std::nullopt },
        { "reporting only with funnel grant", membership("reporting_only", { { "funnel", true } }), "deals", deal, deal },
        { "a deletion follows its record", membership("member"), "contacts", nullptr, std::nullopt },
        { "the profile's notes are for the team", membership("member"), "workspace_profile", Json { { "notes", "n" } }, Json { { "notes", "n" } } },
        { "member: billing settings blanked", membership("member"), "billing_settings", settings,
            blanked(blanked(blanked(settings, "retainer_minor", nullptr), "bill_rate_minor", 0), "cost_rate_minor", 0) },
        { "member: general band loses its bill rate", membership("member"), "billing_rates", general_band, blanked(general_band, "bill_rate", nullptr) },
        { "member: own band whole", membership("member"), "billing_rates", own_band, own_band },
        { "member: another person's band", membership("member"), "billing_rates", other_band, std::nullopt },
        { "member: expenses", membership("member"), "expenses", expense, std::nullopt },
        { "reporting only keeps the money view", membership("reporting_only"), "billing_settings", settings, settings },
        { "member: a sticky passes", membership("member"), "stickies", Json { { "id", "s" } }, Json { { "id", "s" } } },
        { "calendar level none: entry", membership("member", { { "calendar", "none" } }), "calendar_entries", entry, std::nullopt },
        { "calendar level none: override", membership("reporting_only", { { "calendar", "none" } }), "calendar_overrides", entry, std::nullopt },
        { "calendar level read: entry", membership("member", { { "calendar", "read" } }), "calendar_entries", entry, entry },
        { "no calendar level given reads", membership("member"), "calendar_entries", entry, entry },
        { "calendar level none leaves the projects", membership("member", { { "calendar", "none" } }), "calendar_projects", entry, entry },
        { "admin with calendar none", membership("admin", { { "calendar", "none" } }), "calendar_entries", entry, entry },
        { "filed e-mail without the e-mails grant", membership("member", { { "contacts", true } }), "contact_emails", mail, std::nullopt },
        { "filed e-mail with both grants", membership("member", { { "contacts", true }, { "emails", true } }), "contact_emails", mail, mail },
        { "e-mails grant given as text", membership("member", { { "contacts", true }, { "emails", "rw" } }), "contact_emails", mail, std::nullopt },
    };
    // The reader's own id is "me" in every row, which is what makes own_band the member's own.
    // EXPECT rather than ASSERT lets the remaining rows run after one has failed.
    for (auto const& c : cases)
        EXPECT_EQ(member_view(c.membership, "me", c.collection, c.payload), c.seen) << c.name;
}

// The refusal text depends on what stands in the way. "no_grant" appears where a grant or a higher
// level would let the same role through, and "not_authorized" where the role itself is the
// obstacle, even with grants given. "no_write_permission" answers the deletion of a workspace,
// which an admin may not do either.
TEST(ServiceMemberRules, APushIsRefusedBeyondTheMembersRoleAndGrants)
{
    // The workspace record as it is held before the push. A member's workspace change is judged by
    // the fields in which it differs from this copy: a new name or sharing mode is refused, while
    // win_x going from 10 to 99 passes.
    Json const owners { { "id", "w" }, { "name", "Client" }, { "colour", "#111111" }, { "win_x", 10 }, { "password_sharing", "all" } };
    // Deletion rows pass a null payload along with deleted set to true, so the rules have only the
    // collection and the flag to go by and must not read fields from the payload.
    auto change = [](char const* collection, Json payload, bool deleted = false) {
        return Json { { "collection", collection }, { "id", "x" }, { "workspaceId", "w" }, { "deleted", deleted }, { "payload", std::move(payload) },
            { "updatedAt", 1 } };
    };
    // Changes one key in a fresh copy of the held record, so the pushed record differs in exactly
    // that field and the outcome can be put down to it.
    auto with = [&](char const* key, Json value) {
        auto copy = owners;
        copy[key] = std::move(value);
        return copy;
    };
    struct Case {
        char const* name;
        Json membership;
        Json change;
        // Empty means the change is accepted.
        std::optional<std::string> refusal;
    };
    // For calendar entries a missing level, "rw" and "create" pass, while "read", "none" and the
    // unknown word "write" are refused, so an unknown level is not treated like a missing one. For
    // projects "rw" is enough to change one, but deleting one takes "create". The member's own
    // rate band may not be pushed, although a pull shows it whole.
    Case const cases[] = {
        { "member, contact", membership("member"), change("contacts", Json::object()), "no_grant" },
        { "member, contact deleted", membership("member"), change("contacts", nullptr, true), "no_grant" },
        { "member with grant, contact", membership("member", { { "contacts", true } }), change("contacts", Json::object()), std::nullopt },
        { "member, profile", membership("member"), change("workspace_profile", Json::object()), "no_grant" },
        { "member with grant, profile", membership("member", { { "contacts", true } }), change("workspace_profile", Json::object()), std::nullopt },
        { "member, filed e-mail", membership("member"), change("contact_emails", Json::object()), "no_grant" },
        { "reporting only, deal", membership("reporting_only", { { "contacts", true } }), change("deals", Json::object()), "no_grant" },
        { "reporting only with funnel, deal", membership("reporting_only", { { "funnel", true } }), change("deals", Json::object()), std::nullopt },
        { "member, job role", membership("member", { { "contacts", true }, { "funnel", true } }), change("member_roles", Json::object()), "not_authorized" },
        { "member, category", membership("member"), change("categories", Json::object()), "not_authorized" },
        { "member, billing settings", membership("member"), change("billing_settings", Json::object()), "not_authorized" },
        { "member, rename", membership("member"), change("workspaces", with("name", "Mine")), "not_authorized" },
        { "member, sharing mode", membership("member"), change("workspaces", with("password_sharing", "approve")), "not_authorized" },
        { "member, own window place", membership("member"), change("workspaces", with("win_x", 99)), std::nullopt },
        { "member, workspace deleted", membership("member"), change("workspaces", nullptr, true), "no_write_permission" },
        { "member, a sticky", membership("member"), change("stickies", Json::object()), std::nullopt },
        { "member, a bookmark folder", membership("member"), change("bookmark_folders", Json::object()), std::nullopt },
        { "reporting only, a bookmark", membership("reporting_only", { { "contacts", true }, { "funnel", true } }), change("bookmarks", Json::object()),
            "not_authorized" },
        { "reporting only, a sticky", membership("reporting_only"), change("stickies", Json::object()), "not_authorized" },
        { "member, own rate band", membership("member"), change("billing_rates", Json { { "person_id", "me" } }), "not_authorized" },
        { "member, expense", membership("member"), change("expenses", Json::object()), "not_authorized" },
        { "reporting only, expense deleted", membership("reporting_only"), change("expenses", nullptr, true), "not_authorized" },
        { "admin, expense", membership("admin"), change("expenses", Json::object()), std::nullopt },
        { "calendar read, entry", membership("member", { { "calendar", "read" } }), change("calendar_entries", Json::object()), "no_grant" },
        { "calendar none, entry deleted", membership("member", { { "calendar", "none" } }), change("calendar_entries", nullptr, true), "no_grant" },
        { "calendar read, override", membership("member", { { "calendar", "read" } }), change("calendar_overrides", Json::object()), "no_grant" },
        { "calendar unknown level, entry", membership("member", { { "calendar", "write" } }), change("calendar_entries", Json::object()), "no_grant" },
        { "calendar rw, entry", membership("reporting_only", { { "calendar", "rw" } }), change("calendar_entries", Json::object()), std::nullopt },
        { "calendar create, entry", membership("member", { { "calendar", "create" } }), change("calendar_entries", Json::object()), std::nullopt },
        { "no calendar level given, entry", membership("member"), change("calendar_entries", Json::object()), std::nullopt },
        { "admin, calendar none", membership("admin", { { "calendar", "none" } }), change("calendar_entries", Json::object()), std::nullopt },
        { "filed e-mail, contacts grant only", membership("member", { { "contacts", true } }), change("contact_emails", Json::object()), "no_grant" },
        { "filed e-mail, both grants", membership("member", { { "contacts", true }, { "emails", true } }), change("contact_emails", Json::object()),
            std::nullopt },
        { "admin, rename", membership("admin"), change("workspaces", with("name", "Mine")), std::nullopt },
        { "admin, job role", membership("admin"), change("member_roles", Json::object()), std::nullopt },
        { "admin, workspace deleted", membership("admin"), change("workspaces", nullptr, true), "no_write_permission" },
        { "projects read, project", membership("member", { { "projects", "read" } }), change("calendar_projects", Json::object()), "no_grant" },
        { "projects read, board column", membership("member", { { "projects", "read" } }), change("calendar_statuses", Json::object()), "no_grant" },
        { "projects rw, project", membership("reporting_only", { { "projects", "rw" } }), change("calendar_projects", Json::object()), std::nullopt },
        { "no projects level given, board column", membership("member"), change("calendar_statuses", Json::object()), std::nullopt },
        { "projects rw, project deleted", membership("member", { { "projects", "rw" } }), change("calendar_projects", nullptr, true), "no_grant" },
        { "projects create, project deleted", membership("member", { { "projects", "create" } }), change("calendar_projects", nullptr, true), std::nullopt },
        { "admin, projects none", membership("admin", { { "projects", "none" } }), change("calendar_projects", nullptr, true), std::nullopt },
    };
    // The last argument, true, says that the pushed record already exists. That is why the row
    // "projects rw, project" passes here, while the same kind of change with false is refused
    // below.
    for (auto const& c : cases)
        EXPECT_EQ(member_push_refusal(c.membership, c.change, owners, true), c.refusal) << c.name;
    // A project the workspace does not hold yet is added only at the level "create".
    EXPECT_EQ(member_push_refusal(membership("member", { { "projects", "rw" } }), change("calendar_projects", Json::object()), std::nullopt, false),
        "no_grant");
    // The same push as the one before with only the level raised from "rw" to "create", which
    // shows that the level alone decides whether a new project gets in.
    EXPECT_EQ(member_push_refusal(membership("member", { { "projects", "create" } }), change("calendar_projects", Json::object()), std::nullopt, false),
        std::nullopt);
    // Without an owner's copy to compare with, the workspace record of a member goes through.
    EXPECT_EQ(member_push_refusal(membership("member"), change("workspaces", with("name", "Mine")), std::nullopt, true), std::nullopt);
}

} // namespace
