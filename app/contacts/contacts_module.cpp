/*
 * Puts the contact, deal and mail functions within reach of the front end as named commands. Each
 * handler reads its arguments from the Call, checks their shape and bounds, hands them to a
 * function that does the work, and turns the result into JSON. An error from any of these steps
 * leaves the handler at once and becomes the command's answer. The handlers keep no state of their
 * own: the database state and the app come from the Call each time. Lists answer a bare array when
 * read whole and an object with rows and counts when read by page, so callers must expect the
 * shape they asked for.
 */
#include "contacts/contacts_module.h"

#include "contacts/chat_commands.h"
#include "contacts/contacts.h"
#include "contacts/contacts_deals.h"
#include "contacts/contacts_mail.h"
#include "contacts/contacts_store.h"
#include "contacts/mailin_address.h"
#include "contacts/webmail_watch.h"
#include "core/field_bounds.h"
#include "money/timesheet_export.h"
#include "sync/sync_account.h"
#include "sync/sync_session.h"

#include <fmt/format.h>

namespace tovelin::contacts {

// The state belongs to the App; callers get a reference to that one object and do not own it.
Contacts& of(App& app) { return app.state<Contacts>(); }

namespace {

    using commands::Answer;
    using commands::Call;
    using Json = nlohmann::json;

    // Contacts one call may name (a screen asks for what it shows, a page or two).
    constexpr std::size_t MAX_TOUCH_IDS = 5000;
    // Counted in bytes, as std::string::size gives them, so text outside ASCII reaches the limit
    // with fewer characters: 200 letters of two bytes each fill it.
    constexpr std::size_t MAX_SEARCH_BYTES = 400;
    // A contact's name is kept to this many characters, so no row's key is longer.
    constexpr std::size_t MAX_NAME_CHARACTERS = 200;

    // Turns pairs into one object keyed by id. No pairs give an empty object rather than null, and
    // a repeated key would keep its last value.
    Answer pairs_object(std::vector<std::pair<std::string, std::int64_t>> const& pairs)
    {
        Answer out = Answer::object();
        for (auto const& [key, value] : pairs)
            out[key] = value;
        return out;
    }

    // A list's page, when the caller asks for one: `limit` rows from `offset`. Without a limit the
    // list answers every row as it always did.
    Result<std::optional<Page>> read_page(Call& call)
    {
        auto limit = TV_TRY(call.optional<std::int64_t>("limit"));
        auto offset = TV_TRY(call.optional<std::int64_t>("offset"));
        // The limit alone decides whether there is a page: an offset or `after` sent without it
        // has no effect, and the caller gets the whole list.
        if (!limit)
            return std::optional<Page> {};
        // An absent offset counts as 0 and passes, while -1 is refused. No upper bound is set on
        // the limit here, unlike the one for deals.
        if (*limit < 1 || offset.value_or(0) < 0)
            return fail(call.shape_message("limit", "a page needs a limit above 0 and an offset of 0 or more"));
        // The page before's last row, so a list read in order starts where that page ended.
        auto after = TV_TRY(call.optional<Json>("after"));
        if (!after)
            return std::optional<Page>(Page { offset.value_or(0), *limit });
        auto const& key = *after;
        // The order of the tests matters: `contains` guards the const operator[], which may not be
        // used on a missing key, and is_object comes first so that an array or a number is refused
        // with the message below.
        auto text_at = [&](char const* field) { return key.is_object() && key.contains(field) && key[field].is_string(); };
        if (!text_at("name") || !text_at("id"))
            return fail(call.shape_message("after", "the last row read, as { name, id }"));
        auto name = key["name"].get<std::string>();
        auto id = key["id"].get<std::string>();
        TV_TRY_VOID(bounds::fits("after.name", name, MAX_NAME_CHARACTERS));
        TV_TRY_VOID(bounds::id_shape("after.id", id));
        // The offset is kept beside the key, so the page still carries its place in the list when
        // it is read on from a row.
        return std::optional<Page>(Page { offset.value_or(0), *limit, PageKey { std::move(name), std::move(id) } });
    }

    // Only workspaceId is required. Fields not named here are ignored, and a wrong type in one
    // that is named refuses the whole profile, so no half-read profile reaches the store.
    Result<WorkspaceProfile> read_profile(Call& call)
    {
        auto value = TV_TRY(call.required<Json>("profile"));
        if (!value.is_object())
            return fail(call.shape_message("profile", "invalid type: expected struct WorkspaceProfile"));
        WorkspaceProfile profile;
        auto id = value.find("workspaceId");
        if (id == value.end())
            return fail(call.shape_message("profile", "missing field `workspaceId`"));
        if (!id->is_string())
            return fail(call.shape_message("profile", commands::describe_mismatch(*id, "a string")));
        profile.workspace_id = id->get<std::string>();
        // The slots point into the local profile, so one loop fills three fields. A key that is
        // absent and one that is null are treated alike: both leave the field as WorkspaceProfile
        // initialises it.
        for (auto [key, slot] : { std::pair { "address", &profile.address }, std::pair { "phone", &profile.phone }, std::pair { "notes", &profile.notes } }) {
            auto found = value.find(key);
            if (found == value.end() || found->is_null())
                continue;
            if (!found->is_string())
                return fail(call.shape_message("profile", commands::describe_mismatch(*found, "a string")));
            *slot = found->get<std::string>();
        }
        return profile;
    }

    void register_contact_commands(commands::Registry& registry)
    {
        registry.add("contacts_list", [](Call& call) -> Result<Answer> {
            auto* state = TV_TRY(call.state<DbState>("state"));
            auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
            auto page = TV_TRY(read_page(call));
            // A picker searching as a person types asks for a page of the names holding the text.
            auto search = TV_TRY(call.optional<std::string>("search"));
            // The search branch further down dereferences the page without a test, so this refusal
            // must stay ahead of it.
            if (search && !page)
                return fail(call.shape_message("search", "a search is answered a page at a time: give a limit"));
            // contacts_search is to be paged by offset only; a key from the plain list is refused
            // here instead of being silently dropped.
            if (search && page && page->after)
                return fail(call.shape_message("after", "a search's pages are read by their place"));
            if (search && search->size() > MAX_SEARCH_BYTES)
                return fail(call.shape_message("search", fmt::format("at most {} bytes of text", MAX_SEARCH_BYTES)));
            Answer rows = Answer::array();
            // A default Page stands for the whole list, which is what a call without a limit gets.
            auto found = search ? contacts_search(*state, workspace, *search, *page) : contacts_list(*state, workspace, page.value_or(Page {}));
            for (auto const& contact : TV_TRY(std::move(found)))
                rows.push_back(to_json(contact));
            if (!page)
                return rows;
            // The unarchived count lets a screen that shows only how many contacts a workspace
            // has ask for a page of one instead of reading the whole list.
            auto counts = TV_TRY(contacts_count(*state, workspace));
            // Both counts are for the whole workspace and do not take the search text into
            // account, so a search with 3 hits among 80 contacts still reports a total of 80.
            return Answer { { "rows", std::move(rows) }, { "total", counts.total }, { "unarchived", counts.unarchived } };
        });
        registry.add("contacts_list_all", [](Call& call) -> Result<Answer> {
            auto* state = TV_TRY(call.state<DbState>("state"));
            auto page = TV_TRY(read_page(call));
            // A screen showing a few contacts (the names on a board's cards) asks for those alone.
            auto only = TV_TRY(call.optional<std::vector<std::string>>("contactIds"));
            if (only && only->size() > MAX_TOUCH_IDS)
                return fail(call.shape_message("contactIds", fmt::format("at most {} contact ids at a time", MAX_TOUCH_IDS)));
            // Naming contacts and asking for a page exclude each other, so a call with contactIds
            // always ends in the bare array below. An empty list is passed on as a list of none,
            // not as if the argument were absent.
            if (only && page)
                return fail(call.shape_message("contactIds", "a list of contacts is answered whole, without a page"));
            Answer rows = Answer::array();
            for (auto const& [contact, workspace_name] : TV_TRY(contacts_list_all(*state, page.value_or(Page {}), only))) {
                auto record = to_json(contact);
                record["workspaceName"] = workspace_name;
                rows.push_back(std::move(record));
            }
            if (!page)
                return rows;
            auto [total, workspaces] = TV_TRY(contacts_count_all(*state));
            return Answer { { "rows", std::move(rows) }, { "total", total }, { "workspaces", workspaces } };
        });
        registry.add("contact_save", [](Call& call) -> Result<Answer> {
            auto value = TV_TRY(call.required<Json>("input"));
            auto input = parse_contact_input(value);
            // A parse error is reworded as a complaint about the `input` argument, while an error
            // from the save itself goes out in its own words.
            if (!input)
                return fail(call.shape_message("input", input.error()));
            return to_json(TV_TRY(contact_save(call.app(), *input)));
        });
        registry.add("contacts_save_batch", [](Call& call) -> Result<Answer> {
            auto value = TV_TRY(call.required<Json>("inputs"));
            if (!value.is_array())
                return fail(call.shape_message("inputs", "invalid type: expected a sequence of ContactInput"));
            // Items that fail to parse stay in the list as errors instead of ending the call, so
            // each input keeps its place and one bad item does not stop the others from being
            // handed over. Only a value that is no array, or a failure of the batch as a whole,
            // fails the command.
            std::vector<Result<ContactInput>> inputs;
            inputs.reserve(value.size());
            for (auto const& item : value)
                inputs.push_back(parse_contact_input(item));
            auto result = TV_TRY(contacts_save_batch(call.app(), inputs));
            Answer saved = Answer::array();
            for (auto const& contact : result.saved)
                saved.push_back(to_json(contact));
            Answer refused = Answer::array();
            for (auto const& refusal : result.refused)
                refused.push_back(Answer { { "row", refusal.row }, { "message", refusal.message } });
            return Answer { { "saved", std::move(saved) }, { "refused", std::move(refused) } };
        });
        registry.add("contact_archive", [](Call& call) -> Result<Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            auto archived = TV_TRY(call.required<bool>("archived"));
            TV_TRY_VOID(contact_archive(call.app(), id, archived));
            return nullptr;
        });
        registry.add("contact_delete", [](Call& call) -> Result<Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            TV_TRY_VOID(contact_delete(call.app(), id));
            return nullptr;
        });
        registry.add("contacts_last_touch", [](Call& call) -> Result<Answer> {
            auto* state = TV_TRY(call.state<DbState>("state"));
            auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
            // A screen asks for the contacts it shows; without the list it gets the whole workspace.
            auto only = TV_TRY(call.optional<std::vector<std::string>>("contactIds"));
            if (only && only->size() > MAX_TOUCH_IDS)
                return fail(call.shape_message("contactIds", fmt::format("at most {} contact ids at a time", MAX_TOUCH_IDS)));
            // The present time is read from the app's clock and passed in, so contacts_last_touch
            // does not depend on reading a clock of its own for it.
            return pairs_object(TV_TRY(contacts_last_touch(*state, workspace, call.app().clock().wall_seconds(), only)));
        });
        registry.add("contacts_export_csv", [](Call& call) -> Result<Answer> {
            auto suggested = TV_TRY(call.required<std::string>("suggested"));
            auto csv = TV_TRY(call.required<std::string>("csv"));
            // The caller supplies the finished CSV text; this side only asks where to put it and
            // writes it. Getting no path answers false and is not an error, a failed write is an
            // error, and true means the file was written.
            auto path = money::timesheet::ask_save_path(call.app(), suggested, { "CSV (comma-separated)", "csv" }, "Export contacts", call.from());
            if (!path)
                return false;
            if (auto error = money::timesheet::write_file(*path, csv))
                return fail(error->message());
            return true;
        });
        registry.add("contacts_profile_get", [](Call& call) -> Result<Answer> {
            auto* state = TV_TRY(call.state<DbState>("state"));
            auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
            return to_json(TV_TRY(contacts_profile_get(*state, workspace)));
        });
        registry.add("contacts_profile_set", [](Call& call) -> Result<Answer> {
            auto profile = TV_TRY(read_profile(call));
            TV_TRY_VOID(contacts_profile_set(call.app(), profile));
            return nullptr;
        });
    }

    // The last card of a column's page before, so the next page starts right after it.
    Result<std::optional<DealKey>> read_deal_key(Call& call)
    {
        auto after = TV_TRY(call.optional<Json>("after"));
        if (!after)
            return std::optional<DealKey> {};
        auto const& key = *after;
        // A time written as a fraction, even 5.0, is no integer to nlohmann and is refused, as is
        // a key that is not an object.
        if (!key.is_object() || !key.contains("stageChangedAt") || !key["stageChangedAt"].is_number_integer() || !key.contains("id")
            || !key["id"].is_string())
            return fail(call.shape_message("after", "the last card read, as { stageChangedAt, id }"));
        auto const& at = key["stageChangedAt"];
        // is_number_integer also accepts unsigned values, and one above the signed range would
        // wrap when read as int64: 9223372036854775808 would turn into the most negative time and
        // the page would start at the wrong card. Hence the check before the conversion.
        if (at.is_number_unsigned() && at.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return fail(call.shape_message("after", "stageChangedAt is not a time"));
        auto id = key["id"].get<std::string>();
        TV_TRY_VOID(bounds::id_shape("after.id", id));
        return std::optional<DealKey>(DealKey { at.get<std::int64_t>(), std::move(id) });
    }

    void register_deal_commands(commands::Registry& registry)
    {
        registry.add("deals_list", [](Call& call) -> Result<Answer> {
            auto* state = TV_TRY(call.state<DbState>("state"));
            auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
            // With a limit, the board the pipeline screen draws: each column's count and totals and
            // a page of its cards (one stage's page with `stage` and `offset`), not every deal.
            if (auto limit = TV_TRY(call.optional<std::int64_t>("limit"))) {
                auto stage = TV_TRY(call.optional<std::string>("stage"));
                auto offset = TV_TRY(call.optional<std::int64_t>("offset")).value_or(0);
                // Both ends of the range are allowed, so 1 and 1000 pass while 0 and 1001 are
                // refused. The offset shares the message although its check is separate.
                if (*limit < 1 || *limit > DEAL_PAGE_MAX || offset < 0)
                    return fail(call.shape_message("limit", fmt::format("a page needs a limit from 1 to {} and an offset of 0 or more", DEAL_PAGE_MAX)));
                auto after = TV_TRY(read_deal_key(call));
                // The key is a time and an id within one column's order, so it cannot say where to
                // go on when every stage is asked for.
                if (after && !stage)
                    return fail(call.shape_message("after", "a key reads on in one stage's column"));
                return to_json(TV_TRY(deals_board(*state, workspace, stage, offset, *limit, after)));
            }
            Answer out = Answer::array();
            for (auto const& deal : TV_TRY(deals_list(*state, workspace)))
                out.push_back(to_json(deal));
            return out;
        });
        registry.add("deal_save", [](Call& call) -> Result<Answer> {
            auto value = TV_TRY(call.required<Json>("input"));
            auto input = parse_deal_input(value);
            if (!input)
                return fail(call.shape_message("input", input.error()));
            return to_json(TV_TRY(deal_save(call.app(), *input)));
        });
        registry.add("deal_delete", [](Call& call) -> Result<Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            TV_TRY_VOID(deal_delete(call.app(), id));
            return nullptr;
        });
        // Sends a deal's next action to the team service from the arguments alone. It reads no
        // deal from the database, so the text sent is whatever the caller passed.
        registry.add("crm_notify_action", [](Call& call) -> Result<Answer> {
            auto email = TV_TRY(call.required<std::string>("email"));
            auto title = TV_TRY(call.required<std::string>("dealTitle"));
            auto next_step = TV_TRY(call.required<std::string>("nextStep"));
            auto due = TV_TRY(call.optional<std::string>("due"));
            auto company = TV_TRY(call.optional<std::string>("company"));
            auto notes = TV_TRY(call.optional<std::string>("notes"));
            auto token = sync::current_token(call.app());
            // Checked before the request is built, so without a token nothing is sent and the
            // caller gets a plain sentence instead of a failed request.
            if (!token)
                return fail("Not signed in.");
            // An absent optional becomes an explicit null, so the body has the same six keys in
            // every request.
            auto value = [](std::optional<std::string> const& text) { return text ? Json(*text) : Json(nullptr); };
            Json body { { "email", email }, { "dealTitle", title }, { "nextStep", next_step }, { "due", value(due) }, { "company", value(company) },
                { "notes", value(notes) } };
            // The reply's content is dropped; only a failure matters, and it becomes the command's
            // error.
            TV_TRY(sync::team_post_ok(call.app(), "/v1/crm/notify-action", *token, body));
            return nullptr;
        });
    }

    void register_mail_commands(commands::Registry& registry)
    {
        registry.add("mail_tray", [](Call& call) -> Result<Answer> {
            auto* state = TV_TRY(call.state<DbState>("state"));
            // The tray takes the app as well as the database state, because explaining why a row
            // was held back means checking the user's grants. The timeline needs the state alone.
            return TV_TRY(mail_tray(call.app(), *state));
        });
        registry.add("mail_timeline", [](Call& call) -> Result<Answer> {
            auto* state = TV_TRY(call.state<DbState>("state"));
            auto contact = TV_TRY(call.required<std::string>("contactId"));
            return TV_TRY(mail_timeline(*state, contact));
        });
        registry.add("mail_last_emailed", [](Call& call) -> Result<Answer> {
            auto* state = TV_TRY(call.state<DbState>("state"));
            auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
            return pairs_object(TV_TRY(mail_last_emailed(*state, workspace)));
        });
        registry.add("mail_tray_file", [](Call& call) -> Result<Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            auto contact = TV_TRY(call.required<std::string>("contactId"));
            // Filing and discarding answer null; a front end learns that its lists are out of date
            // from the event those functions emit.
            TV_TRY_VOID(mail_tray_file(call.app(), id, contact));
            return nullptr;
        });
        registry.add("mail_tray_discard", [](Call& call) -> Result<Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            TV_TRY_VOID(mail_tray_discard(call.app(), id));
            return nullptr;
        });
    }

} // namespace

// The one entry point for the module's commands. Contact, deal and mail commands are added by the
// functions above, while chat, mailin and mailwatch each register their own, so a new command
// belongs in the function of its group.
void register_module(commands::Registry& registry)
{
    register_contact_commands(registry);
    register_deal_commands(registry);
    register_mail_commands(registry);
    chat::register_commands(registry);
    mailin::register_commands(registry);
    mailwatch::register_commands(registry);
}

} // namespace tovelin::contacts
