/*
 * Saves, lists and deletes the deals of a workspace and builds the board that shows them by stage.
 * Rows are selected with DEAL_COLUMNS and read by row_deal, which depends on that order, and
 * to_json turns the results into JSON. A save checks its input, then under one database guard
 * checks write access, writes the deal, brings its follow-up calendar task into line and reads the
 * row back; the change events go out after the guard is released. The board takes totals and one
 * page of cards per column, going on from an offset or from the key of a card.
 */
#include "contacts/contacts_deals.h"

#include "contacts/deal_totals.h"
#include "core/field_bounds.h"
#include "money/money_common.h"
#include "sync/member_writes.h"
#include "sync/sync_session.h"

#include <fmt/format.h>

#include <array>

namespace tovelin::contacts {

namespace {

    using Json = nlohmann::json;
    using Ordered = nlohmann::ordered_json;

    // An absent value becomes an explicit null, so the JSON of a deal has the same keys whether or
    // not its optional fields are set.
    Ordered opt(OptText const& value) { return value ? Ordered(*value) : Ordered(nullptr); }

    // Strips ASCII white space only. Once a first kept character is found, a last one exists too,
    // so the length cannot wrap: for "  ab " they are at 2 and 3, which gives 3 - 2 + 1 = 2
    // characters.
    std::string trim(std::string_view text)
    {
        auto const* space = " \t\n\r\f\v";
        auto first = text.find_first_not_of(space);
        if (first == std::string_view::npos)
            return {};
        return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
    }

    // Keeps two cases apart: an error when the row could not be read, and an empty optional when
    // no deal has this id.
    Result<std::optional<Deal>> read_deal(sql::Connection& connection, std::string const& id)
    {
        auto statement = TV_TRY(connection.prepare(fmt::format("SELECT {} FROM deals WHERE id = ?1", DEAL_COLUMNS)));
        TV_TRY_VOID(statement.bind(1, id));
        if (!TV_TRY(statement.step()))
            return std::optional<Deal> {};
        return std::optional<Deal>(TV_TRY(row_deal(statement)));
    }

    // The one follow-up task of an open deal with a next step and a day; any other deal has none.
    void reconcile_task(sql::Connection& connection, DealInput const& input, std::string const& deal_id, std::string const& workspace_id,
        std::string const& title, OptText const& account, std::int64_t now)
    {
        auto task = connection.query_text("SELECT id FROM calendar_entries WHERE deal_id = ?1", deal_id);
        std::optional<std::string> task_id = task ? *task : std::nullopt;
        if (is_open_stage(input.stage) && input.next_step && input.next_step_date) {
            OptText who;
            // The task goes to the assignee unless that text holds an "@"; then, or with no
            // assignee, it goes to the account making the save.
            if (input.assignee && input.assignee->find('@') == std::string::npos)
                who = input.assignee;
            else
                who = account;
            // Stored as the text of a JSON array, such as ["u7"] for the one person u7, or as NULL
            // when there is neither a usable assignee nor an account.
            OptText attendees;
            if (who)
                attendees = Json::array({ *who }).dump();
            // The next step becomes the title of the calendar entry, and the title of the deal
            // goes into its notes. The deal_id written here is what the lookup above finds on the
            // next save, so that save updates this entry and adds no second one.
            if (!task_id) {
                // The task follows the deal; a failed task write leaves the saved deal as it is.
                (void)connection.execute("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, notes, planned_date, created_by, "
                                         "attendees, deal_id, updated_at) VALUES (?1, 'local', ?2, 'task', ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                    money::new_uuid(), workspace_id, *input.next_step, fmt::format("Pipeline: {}", title), *input.next_step_date, account, attendees,
                    deal_id, now);
            } else {
                // As above: the deal is saved whether or not its task could be updated.
                (void)connection.execute("UPDATE calendar_entries SET title = ?2, planned_date = ?3, attendees = ?4, completed_at = NULL, "
                                         "updated_at = ?5 WHERE id = ?1",
                    *task_id, *input.next_step, *input.next_step_date, attendees, now);
            }
        } else if (task_id) {
            // A task left behind by a failed delete is removed by the deal's next save.
            (void)connection.execute("DELETE FROM calendar_entries WHERE id = ?1", *task_id);
        }
    }

} // namespace

// Won, lost and any unknown stage count as closed. The query for the next deal in deals_board
// spells out the same three stages, so the two must change together.
bool is_open_stage(std::string_view stage) { return stage == "lead" || stage == "contacted" || stage == "proposal"; }

// Reads by position, 0 to 17, so DEAL_COLUMNS must name the columns in exactly this order, and a
// new column needs a change in both places. One value that cannot be read fails the whole row.
// Callers treat that differently: deals_list and the board's pages leave the row out, while a save
// and the board's next deal return the error.
Result<Deal> row_deal(sql::Statement const& row)
{
    using money::i64_at;
    using money::optional_i64_at;
    using money::optional_text_at;
    using money::text_at;
    Deal deal;
    deal.id = TV_TRY(text_at(row, 0));
    deal.workspace_id = TV_TRY(text_at(row, 1));
    deal.title = TV_TRY(text_at(row, 2));
    deal.contact_id = TV_TRY(optional_text_at(row, 3));
    deal.company = TV_TRY(optional_text_at(row, 4));
    deal.value_minor = TV_TRY(optional_i64_at(row, 5));
    deal.currency = TV_TRY(optional_text_at(row, 6));
    deal.stage = TV_TRY(text_at(row, 7));
    deal.stage_changed_at = TV_TRY(i64_at(row, 8));
    deal.next_step = TV_TRY(optional_text_at(row, 9));
    deal.next_step_date = TV_TRY(optional_text_at(row, 10));
    deal.source = TV_TRY(optional_text_at(row, 11));
    deal.notes = TV_TRY(optional_text_at(row, 12));
    deal.lost_reason = TV_TRY(optional_text_at(row, 13));
    deal.client_workspace_id = TV_TRY(optional_text_at(row, 14));
    deal.updated_at = TV_TRY(i64_at(row, 15));
    deal.assignee = TV_TRY(optional_text_at(row, 16));
    deal.value_cadence = TV_TRY(optional_text_at(row, 17));
    return deal;
}

Ordered to_json(Deal const& deal)
{
    return Ordered { { "id", deal.id }, { "workspaceId", deal.workspace_id }, { "title", deal.title }, { "contactId", opt(deal.contact_id) },
        { "company", opt(deal.company) }, { "valueMinor", deal.value_minor ? Ordered(*deal.value_minor) : Ordered(nullptr) },
        { "currency", opt(deal.currency) }, { "stage", deal.stage }, { "stageChangedAt", deal.stage_changed_at },
        { "nextStep", opt(deal.next_step) }, { "nextStepDate", opt(deal.next_step_date) }, { "source", opt(deal.source) },
        { "notes", opt(deal.notes) }, { "lostReason", opt(deal.lost_reason) }, { "clientWorkspaceId", opt(deal.client_workspace_id) },
        { "updatedAt", deal.updated_at }, { "assignee", opt(deal.assignee) }, { "valueCadence", opt(deal.value_cadence) } };
}

// Checks only presence and type. Whether the stage is known and the title has any text is decided
// later by deal_save, so an empty title gets through here. The first problem found ends the parse
// with its message.
Result<DealInput> parse_deal_input(Json const& value)
{
    if (!value.is_object())
        return fail(fmt::format("invalid type: {}, expected struct DealInput", value.is_array() ? "sequence" : value.type_name()));
    // A missing key and a null are treated alike: an error for a required field, an empty value
    // for an optional one. A required field therefore yields either text or a failure, which is
    // why the three results below can be dereferenced without a test.
    auto text = [&](char const* key, bool required) -> Result<OptText> {
        auto found = value.find(key);
        if (found == value.end() || found->is_null()) {
            if (required)
                return fail(fmt::format("missing field `{}`", key));
            return OptText {};
        }
        if (!found->is_string())
            return fail(fmt::format("invalid type: {}, expected a string for `{}`", found->dump(), key));
        return OptText(found->get<std::string>());
    };
    DealInput input;
    input.workspace_id = *TV_TRY(text("workspaceId", true));
    input.title = *TV_TRY(text("title", true));
    input.stage = *TV_TRY(text("stage", true));
    input.id = TV_TRY(text("id", false));
    input.contact_id = TV_TRY(text("contactId", false));
    input.company = TV_TRY(text("company", false));
    input.currency = TV_TRY(text("currency", false));
    input.next_step = TV_TRY(text("nextStep", false));
    input.next_step_date = TV_TRY(text("nextStepDate", false));
    input.source = TV_TRY(text("source", false));
    input.notes = TV_TRY(text("notes", false));
    input.lost_reason = TV_TRY(text("lostReason", false));
    input.client_workspace_id = TV_TRY(text("clientWorkspaceId", false));
    input.assignee = TV_TRY(text("assignee", false));
    input.value_cadence = TV_TRY(text("valueCadence", false));
    if (auto found = value.find("valueMinor"); found != value.end() && !found->is_null()) {
        // Looks at how the number was written, not at its value: 12 is accepted, while 12.0 is
        // held as a floating-point number and refused.
        if (!found->is_number_integer())
            return fail(fmt::format("invalid type: {}, expected i64 for `valueMinor`", found->dump()));
        // The library can hold integers up to the unsigned 64-bit limit. Without this test
        // 9223372036854775808, one more than INT64_MAX, would be stored as a negative amount.
        if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return fail(fmt::format("invalid value: integer `{}`, expected i64", found->dump()));
        input.value_minor = found->get<std::int64_t>();
    }
    return input;
}

// Puts the deals moved most recently first. A row that cannot be read is left out so that the
// others still show, but a failing step ends the list with an error.
Result<std::vector<Deal>> deals_list(DbState& state, std::string const& workspace_id)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    auto statement =
        TV_TRY(guard.connection().prepare(fmt::format("SELECT {} FROM deals WHERE workspace_id = ?1 ORDER BY stage_changed_at DESC", DEAL_COLUMNS)));
    TV_TRY_VOID(statement.bind(1, workspace_id));
    std::vector<Deal> out;
    while (TV_TRY(statement.step())) {
        if (auto deal = row_deal(statement))
            out.push_back(std::move(*deal));
    }
    return out;
}

namespace {

    // Both the stages that deals_board accepts and the order of its columns. deal_save has its own
    // list of the same five names, so a new stage must be added there as well.
    constexpr std::array<char const*, 5> STAGES { "lead", "contacted", "proposal", "won", "lost" };

    // The column's cards from its offset, or right after the key's card. The cards moved at the
    // key's time come first (by id, after the key's), then those moved before it: each part is one
    // range of the column's index, so the cost is the page's whatever lies before it.
    Result<void> add_page(
        sql::Connection& connection, std::string const& workspace_id, std::int64_t limit, std::optional<DealKey> const& after, DealColumn& column)
    {
        // Runs one part of the page and appends its cards to the column. Parameters 1 to 3 are
        // fixed and the extra arguments are bound from 4 upwards, so the where and tail texts must
        // number theirs in the order they are passed. The limit is what is still missing from the
        // page: with a limit of 50 and 20 cards already there, the second part asks for 30.
        auto read = [&](char const* where, char const* tail, auto const&... args) -> Result<void> {
            auto statement = TV_TRY(connection.prepare(fmt::format(
                "SELECT {} FROM deals WHERE workspace_id = ?1 AND stage = ?2 {} ORDER BY stage_changed_at DESC, id LIMIT ?3 {}", DEAL_COLUMNS, where, tail)));
            TV_TRY_VOID(statement.bind(1, workspace_id));
            TV_TRY_VOID(statement.bind(2, column.stage));
            TV_TRY_VOID(statement.bind(3, limit - static_cast<std::int64_t>(column.deals.size())));
            int at = 4;
            // Carries the first failed bind through the fold below: once it holds an error, the
            // remaining arguments are not bound, and the error is returned before the statement
            // runs.
            Result<void> bound {};
            ((bound = bound ? statement.bind(at++, args) : bound), ...);
            TV_TRY_VOID(bound);
            while (TV_TRY(statement.step()))
                if (auto deal = row_deal(statement))
                    column.deals.push_back(std::move(*deal));
            return {};
        };
        if (!after)
            return read("", "OFFSET ?4", column.offset);
        // After a card moved at time 100 with id "b", this part reads the cards of time 100 whose
        // id is greater than "b", and the next part those with a time below 100. Together they
        // follow the ORDER BY, so no card is repeated or passed over at the seam between pages.
        TV_TRY_VOID(read("AND stage_changed_at = ?4 AND id > ?5", "", after->stage_changed_at, after->id));
        // A page already filled by cards of the same time needs no second query.
        if (static_cast<std::int64_t>(column.deals.size()) < limit)
            TV_TRY_VOID(read("AND stage_changed_at < ?4", "", after->stage_changed_at));
        return {};
    }

} // namespace

// Without a stage, answers the first page of all five columns, and offset and after have no effect
// on the cards. With a stage, answers that column alone. If a key is given too, the page starts
// after the key and the offset is only reported back. Bad arguments are refused before the
// database is locked.
Result<DealBoard> deals_board(DbState& state, std::string const& workspace_id, std::optional<std::string> const& stage, std::int64_t offset,
    std::int64_t limit, std::optional<DealKey> const& after)
{
    if (stage && std::ranges::find_if(STAGES, [&](char const* s) { return *stage == s; }) == STAGES.end())
        return fail("Unknown stage.");
    if (limit < 1 || limit > DEAL_PAGE_MAX || offset < 0)
        return fail(fmt::format("A page needs a limit from 1 to {} and an offset of 0 or more.", DEAL_PAGE_MAX));
    auto guard = TV_TRY(state.db.lock_or_error());
    auto& connection = guard.connection();
    DealBoard board;
    for (char const* each : STAGES) {
        if (stage && *stage != each)
            continue;
        DealColumn column;
        column.stage = each;
        column.offset = stage ? offset : 0;
        // Asked for without the limit or offset, so the column can show its full count and sums
        // while it holds only one page of cards.
        auto totals = TV_TRY(stage_totals(connection, workspace_id, column.stage));
        column.total = totals.deals;
        column.once_minor = totals.once_minor;
        column.monthly_minor = totals.monthly_minor;
        // A key marks a place in one column only. Applied to the others it would hide their cards
        // that moved later than the key, so it is dropped when no stage was chosen.
        TV_TRY_VOID(add_page(connection, workspace_id, limit, stage ? after : std::nullopt, column));
        board.columns.push_back(std::move(column));
    }
    // Two distinct codes already mean the totals fall back to the default currency.
    board.currencies = TV_TRY(deal_currencies(connection, workspace_id, 3));
    // The open deal with a next step whose date comes first (the latest moved of equal dates): the
    // first entry of idx_deals_next, whose condition this one repeats word for word.
    auto next = TV_TRY(connection.prepare(fmt::format(
        "SELECT {} FROM deals WHERE workspace_id = ?1 AND stage IN ('lead', 'contacted', 'proposal') AND next_step IS NOT NULL AND next_step <> '' "
        "AND next_step_date IS NOT NULL AND next_step_date <> '' ORDER BY next_step_date, stage_changed_at DESC, id LIMIT 1",
        DEAL_COLUMNS)));
    TV_TRY_VOID(next.bind(1, workspace_id));
    // No row is a normal result: the board then has no next deal, and to_json writes null for it.
    if (TV_TRY(next.step()))
        board.next = TV_TRY(row_deal(next));
    return board;
}

// Keeps the columns in the order in which deals_board added them. A currency code may itself be
// absent and then appears as null in the list.
Ordered to_json(DealBoard const& board)
{
    Ordered columns = Ordered::array();
    for (auto const& column : board.columns) {
        Ordered deals = Ordered::array();
        for (auto const& deal : column.deals)
            deals.push_back(to_json(deal));
        columns.push_back(Ordered { { "stage", column.stage }, { "total", column.total }, { "onceMinor", column.once_minor },
            { "monthlyMinor", column.monthly_minor }, { "offset", column.offset }, { "deals", std::move(deals) } });
    }
    Ordered currencies = Ordered::array();
    for (auto const& code : board.currencies)
        currencies.push_back(opt(code));
    return Ordered { { "columns", std::move(columns) }, { "currencies", std::move(currencies) },
        { "next", board.next ? to_json(*board.next) : Ordered(nullptr) } };
}

// Creates or updates by id: without one a new id is made, and an id that has no row yet is
// inserted as given. The stage and title are checked before the database is locked, and write
// access before anything is written. The title is stored trimmed, so one of spaces alone is
// refused as empty.
Result<Deal> deal_save(App& app, DealInput const& input)
{
    if (input.stage != "lead" && input.stage != "contacted" && input.stage != "proposal" && input.stage != "won" && input.stage != "lost")
        return fail("Unknown stage.");
    auto title = trim(input.title);
    if (title.empty())
        return fail("A deal needs a title.");
    auto account = sync::current_account(app);
    // One time is used for the whole save, so a new deal starts with equal created, updated and
    // stage times, and its task gets the same one.
    auto now = app.clock().wall_seconds();
    auto id = input.id ? *input.id : money::new_uuid();
    Deal saved;
    {
        auto guard = TV_TRY(app.state<DbState>().db.lock_or_error());
        auto& connection = guard.connection();
        // A save never moves a deal: the workspace it is stored in is the one it changes.
        auto held = connection.query_text("SELECT workspace_id FROM deals WHERE id = ?1", id);
        // With no stored row the deal is new, and the workspace named in the input is the one it
        // will be stored in.
        auto target = held && *held ? **held : input.workspace_id;
        TV_TRY_VOID(bounds::names_workspace(connection, "workspaceId", target));
        TV_TRY_VOID(sync::check_shared_write(app, connection, target, sync::SharedArea::Deals));
        // On a conflict the workspace, the creator and the creation time are not in the update
        // list, so they keep their first values. stage_changed_at moves only when the stage really
        // differs, because columns are sorted by it: editing the notes of a deal must not lift its
        // card to the top.
        TV_TRY_VOID(connection.execute(
            "INSERT INTO deals (id, user_id, workspace_id, title, contact_id, company, value_minor, currency, stage, next_step, next_step_date, "
            "source, notes, lost_reason, client_workspace_id, created_by, stage_changed_at, created_at, updated_at, assignee, value_cadence) "
            "VALUES (?1, 'local', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?16, ?16, ?17, ?18) "
            "ON CONFLICT(id) DO UPDATE SET title = excluded.title, contact_id = excluded.contact_id, company = excluded.company, "
            "value_minor = excluded.value_minor, currency = excluded.currency, stage = excluded.stage, "
            "stage_changed_at = CASE WHEN deals.stage <> excluded.stage THEN excluded.stage_changed_at ELSE deals.stage_changed_at END, "
            "next_step = excluded.next_step, next_step_date = excluded.next_step_date, source = excluded.source, notes = excluded.notes, "
            "lost_reason = excluded.lost_reason, client_workspace_id = excluded.client_workspace_id, updated_at = excluded.updated_at, "
            "assignee = excluded.assignee, value_cadence = excluded.value_cadence",
            id, input.workspace_id, title, input.contact_id, input.company, input.value_minor, input.currency, input.stage, input.next_step,
            input.next_step_date, input.source, input.notes, input.lost_reason, input.client_workspace_id, account, now, input.assignee,
            input.value_cadence));
        // A save never moves a deal, so its task belongs to the workspace the deal is stored in,
        // not to whatever workspace this save named.
        auto stored = connection.query_text("SELECT workspace_id FROM deals WHERE id = ?1", id);
        auto workspace = stored && *stored ? **stored : input.workspace_id;
        // The follow-up task is a calendar entry of the workspace: kept in line only by one who may
        // write its calendar (the deal is saved either way, as when its task write fails).
        if (sync::check_shared_write(app, connection, workspace, sync::SharedArea::Calendar))
            reconcile_task(connection, input, id, workspace, title, account, now);
        // The row is read back because it can differ from the input: the title is trimmed, the
        // workspace may be the one stored earlier, and stage_changed_at depends on the old stage.
        auto read = TV_TRY(read_deal(connection, id));
        if (!read)
            return fail("Query returned no rows");
        saved = std::move(*read);
    }
    // Sent after the block above has released the guard, so a listener that reads the deals at
    // once does not find the database still held. The name uses the stored workspace, since the
    // input may name a different one.
    app.emit(fmt::format("deals-changed-{}", saved.workspace_id), nullptr);
    app.emit("calendar-changed", nullptr);
    return saved;
}

// An id that has no row deletes nothing, sends no event and still counts as success.
Result<void> deal_delete(App& app, std::string const& id)
{
    // Looked up before the delete, since afterwards no row tells which workspace the deal was in,
    // and declared outside the guarded block because the event needs it once the guard is gone.
    std::optional<std::string> workspace;
    {
        auto guard = TV_TRY(app.state<DbState>().db.lock_or_error());
        auto found = guard.connection().query_text("SELECT workspace_id FROM deals WHERE id = ?1", id);
        if (found)
            workspace = *found;
        if (workspace)
            TV_TRY_VOID(sync::check_shared_write(app, guard.connection(), *workspace, sync::SharedArea::Deals));
        TV_TRY_VOID(guard.connection().execute("DELETE FROM deals WHERE id = ?1", id));
    }
    if (workspace)
        app.emit(fmt::format("deals-changed-{}", *workspace), nullptr);
    return {};
}

} // namespace tovelin::contacts
