/*
 * Checks a reply text against constant field tables and rebuilds it as ordered JSON. read_reply
 * parses the text strictly, picks the table for the shape and walks it with read_record, which
 * calls read_value for each field present; arrays lead back to read_record for their elements. The
 * first mismatch ends the walk and becomes the error. Accepting another key takes a new table row,
 * not new code, and no state is kept between calls.
 */
#include "teams/teams.h"

#include <fmt/format.h>

#include <limits>
#include <set>
#include <span>

namespace tovelin::teams {

namespace {

    using Json = nlohmann::json;
    using Ordered = nlohmann::ordered_json;

    // Int covers the signed 64-bit range, Count 0 to 4294967295. Any is copied without a check,
    // and Array is a list of objects that share one record.
    enum class Kind { Text, Bool, Int, Count, Any, Array };
    // Decides what a missing key becomes: an error, null or 0. Only Optional also accepts an
    // explicit null.
    enum class Presence { Required, Optional, DefaultZero };

    // Declared ahead because a field points to a record and a record lists fields.
    struct Record;
    struct Field {
        std::string_view name;
        Kind kind;
        Presence presence;
        // Each Array row must name its element record, since read_value dereferences this pointer
        // without a test; the other kinds leave it null.
        Record const* element { nullptr };
    };
    // The span owns nothing. It may point at the tables because they are constants that live as
    // long as the program.
    struct Record {
        std::span<Field const> fields;
    };

    using enum Kind;
    using enum Presence;

    // The order of the rows is the order of the keys in the answer, in this table and the others.
    constexpr Field MEMBERSHIP_FIELDS[] = {
        { "workspaceId", Text, Required },
        { "role", Text, Required },
        { "permissions", Any, Optional },
        { "budgetHours", Int, Optional },
        { "budgetCostMinor", Int, Optional },
        { "memberCount", Count, DefaultZero },
        { "pendingCount", Count, DefaultZero },
        { "parentId", Text, Optional },
        { "parentName", Text, Optional },
    };
    constexpr Record MEMBERSHIP { MEMBERSHIP_FIELDS };
    // The outer table of a list reply has exactly one row, which read_reply relies on when it
    // unwraps the list.
    constexpr Field MEMBERSHIPS_FIELDS[] = { { "memberships", Array, Required, &MEMBERSHIP } };

    constexpr Field TEAM_MEMBER_FIELDS[] = {
        { "accountId", Text, Required },
        { "email", Text, Required },
        { "name", Text, Optional },
        { "role", Text, Required },
        { "status", Text, Required },
    };
    constexpr Record TEAM_MEMBER { TEAM_MEMBER_FIELDS };
    constexpr Field MEMBERS_RESULT_FIELDS[] = { { "members", Array, Required, &TEAM_MEMBER }, { "canManage", Bool, Required } };

    constexpr Field ROSTER_MEMBER_FIELDS[] = {
        { "accountId", Text, Required },
        { "email", Text, Required },
        { "name", Text, Optional },
        { "role", Text, Required },
        { "permissions", Any, Optional },
        { "budgetHours", Int, Optional },
        { "budgetCostMinor", Int, Optional },
    };
    constexpr Record ROSTER_MEMBER { ROSTER_MEMBER_FIELDS };
    constexpr Field ROSTER_PENDING_FIELDS[] = {
        { "id", Text, Required },
        { "email", Text, Required },
        { "role", Text, Required },
        { "permissions", Any, Optional },
        { "invitedAt", Int, DefaultZero },
    };
    constexpr Record ROSTER_PENDING { ROSTER_PENDING_FIELDS };
    constexpr Field ROSTER_INACTIVE_FIELDS[] = {
        { "email", Text, Required },
        { "kind", Text, Required },
        { "at", Int, DefaultZero },
    };
    constexpr Record ROSTER_INACTIVE { ROSTER_INACTIVE_FIELDS };
    // All three lists are required, so a roster without pending invitations must carry an empty
    // array, not omit the key.
    constexpr Field ROSTER_FIELDS[] = {
        { "canManage", Bool, Required },
        { "myRole", Text, Required },
        { "activeMembers", Array, Required, &ROSTER_MEMBER },
        { "pending", Array, Required, &ROSTER_PENDING },
        { "inactive", Array, Required, &ROSTER_INACTIVE },
    };

    constexpr Field MY_INVITE_FIELDS[] = {
        { "id", Text, Required },
        { "workspaceId", Text, Required },
        { "workspaceName", Text, Optional },
        { "role", Text, Required },
        { "message", Text, Optional },
        { "invitedByEmail", Text, Optional },
        { "createdAt", Int, DefaultZero },
    };
    constexpr Record MY_INVITE { MY_INVITE_FIELDS };
    constexpr Field MY_INVITES_FIELDS[] = { { "invitations", Array, Required, &MY_INVITE } };

    constexpr Field PENDING_INVITE_FIELDS[] = { { "id", Text, Required }, { "email", Text, Required }, { "role", Text, Required } };
    constexpr Record PENDING_INVITE { PENDING_INVITE_FIELDS };
    constexpr Field PENDING_INVITES_FIELDS[] = { { "invites", Array, Required, &PENDING_INVITE } };

    constexpr Field CONTACT_FIELDS[] = { { "email", Text, Required }, { "name", Text, Optional } };
    constexpr Record CONTACT { CONTACT_FIELDS };
    constexpr Field CONTACTS_FIELDS[] = { { "contacts", Array, Required, &CONTACT } };

    // Declared ahead because read_value and read_record call each other. The depth of that
    // recursion is set by the tables, not by the input.
    Result<Ordered> read_record(Json const& value, Record const& record);

    Result<Ordered> read_value(Json const& value, Field const& field)
    {
        switch (field.kind) {
        case Text:
            if (!value.is_string())
                return fail(fmt::format("invalid type for `{}`, expected a string", field.name));
            return Ordered(value.get<std::string>());
        case Bool:
            if (!value.is_boolean())
                return fail(fmt::format("invalid type for `{}`, expected a boolean", field.name));
            return Ordered(value.get<bool>());
        case Int:
            // A number with a fraction or an exponent is read as a float and refused here.
            if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return Ordered(value.get<std::int64_t>());
            // is_number_integer also holds for unsigned numbers, hence the exclusion. Without it
            // 9223372036854775808, just refused above, would be taken here and come out negative.
            if (value.is_number_integer() && !value.is_number_unsigned())
                return Ordered(value.get<std::int64_t>());
            return fail(fmt::format("invalid type for `{}`, expected i64", field.name));
        case Count:
            if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
                return Ordered(value.get<std::uint64_t>());
            // An unsigned number too large for the test above arrives here as well. 4294967296
            // then fails the upper bound, and 18446744073709551615 becomes -1 as a signed value
            // and fails the lower one.
            if (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max())
                return Ordered(value.get<std::int64_t>());
            return fail(fmt::format("invalid type for `{}`, expected u32", field.name));
        case Any:
            // Converts to the ordered type through text. The parsed value keeps its keys sorted,
            // so {"b":1,"a":2} comes out with a first.
            return Ordered::parse(value.dump());
        case Array: {
            if (!value.is_array())
                return fail(fmt::format("invalid type for `{}`, expected a sequence", field.name));
            Ordered list = Ordered::array();
            // One bad element fails the whole list instead of being skipped; an empty array gives
            // an empty list.
            for (auto const& element : value)
                list.push_back(TV_TRY(read_record(element, *field.element)));
            return list;
        }
        }
        // Every enumerator returns inside the switch, so only a value outside the enumeration gets
        // here.
        return fail("unknown field kind");
    }

    // Walks the table and not the input, which is what fixes the key order and drops unlisted
    // keys.
    Result<Ordered> read_record(Json const& value, Record const& record)
    {
        if (!value.is_object())
            return fail("invalid type, expected a map");
        Ordered out = Ordered::object();
        for (auto const& field : record.fields) {
            auto found = value.find(field.name);
            if (found == value.end()) {
                if (field.presence == Required)
                    return fail(fmt::format("missing field `{}`", field.name));
                // A membership without memberCount and parentId gets 0 for the first and null for
                // the second.
                out[field.name] = field.presence == DefaultZero ? Ordered(0) : Ordered(nullptr);
                continue;
            }
            // A null in any other field goes on to read_value and fails on its type. So a missing
            // memberCount reads as 0, but "memberCount":null is an error.
            if (found->is_null() && field.presence == Optional) {
                out[field.name] = nullptr;
                continue;
            }
            out[field.name] = TV_TRY(read_value(*found, field));
        }
        return out;
    }

    // Parses the whole text, refusing a key given twice in one object (the JSON reader would keep
    // the last one silently) and anything but white space after the value.
    Result<Json> parse_strict(std::string_view body)
    {
        // One set of keys for each object currently open, innermost last. Arrays add none, so
        // {"a":{"a":1}} passes while {"a":1,"a":2} is caught.
        std::vector<std::set<std::string>> open;
        // Holds the first repeated key only; later ones do not replace it.
        std::optional<std::string> duplicate;
        auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
            if (event == Json::parse_event_t::object_start)
                open.emplace_back();
            else if (event == Json::parse_event_t::object_end && !open.empty())
                open.pop_back();
            else if (event == Json::parse_event_t::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second && !duplicate)
                duplicate = parsed.get<std::string>();
            // Returning false would make the parser drop the value just seen, so everything is
            // kept and the duplicate is reported after parsing.
            return true;
        };
        // With exceptions off, malformed or trailing text gives a discarded value, tested next.
        // Broken text is therefore reported as such even if a duplicate was seen in it.
        auto parsed = Json::parse(body, watch, false);
        if (parsed.is_discarded())
            return fail("expected a single JSON value");
        if (duplicate)
            return fail(fmt::format("duplicate field `{}`", *duplicate));
        return parsed;
    }

    // Describes the outermost object of a reply, whose fields are read like those of any other
    // record.
    struct Envelope {
        std::span<Field const> fields;
        bool unwrap; // the list under the one key is the answer
    };

    Envelope envelope_of(Shape shape)
    {
        switch (shape) {
        case Shape::Memberships:
            return { MEMBERSHIPS_FIELDS, true };
        case Shape::MembersResult:
            return { MEMBERS_RESULT_FIELDS, false };
        case Shape::Roster:
            return { ROSTER_FIELDS, false };
        case Shape::MyInvites:
            return { MY_INVITES_FIELDS, true };
        case Shape::PendingInvites:
            return { PENDING_INVITES_FIELDS, true };
        case Shape::Contacts:
            return { CONTACTS_FIELDS, true };
        }
        // Needed only so that a value outside the enumeration still returns something; every Shape
        // is handled above.
        return { CONTACTS_FIELDS, true };
    }

} // namespace

Result<nlohmann::ordered_json> read_reply(std::string_view body, Shape shape)
{
    // The lambda gathers the early returns of all three steps in one place, so the prefix below is
    // added once, as in "error decoding response body: missing field `role`".
    auto decoded = [&]() -> Result<Ordered> {
        auto value = TV_TRY(parse_strict(body));
        auto envelope = envelope_of(shape);
        auto record = TV_TRY(read_record(value, Record { envelope.fields }));
        // Taking the first field is enough because every table marked for unwrapping has a single
        // row.
        if (envelope.unwrap)
            return record[envelope.fields[0].name];
        return record;
    }();
    if (!decoded)
        return fail("error decoding response body: " + decoded.error());
    return std::move(*decoded);
}

} // namespace tovelin::teams
