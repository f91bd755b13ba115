#include "contacts/contacts_store.h"

#include "contacts/contacts_mail.h"
#include "contacts/contacts_schema.h"
#include "core/debug_log.h"
#include "core/field_bounds.h"
#include "core/text_index.h"
#include "money/money_common.h"
#include "sync/member_writes.h"
#include "sync/sync_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <iterator>
#include <map>
#include <utility>

namespace tovelin::contacts {

namespace {

    using Json = nlohmann::json;
    using Ordered = nlohmann::ordered_json;

    Ordered opt(OptText const& value) { return value ? Ordered(*value) : Ordered(nullptr); }

    std::string trim(std::string_view text)
    {
        auto const* space = " \t\n\r\f\v";
        auto first = text.find_first_not_of(space);
        if (first == std::string_view::npos)
            return {};
        auto last = text.find_last_not_of(space);
        return std::string(text.substr(first, last - first + 1));
    }

    std::string describe(Json const& value)
    {
        if (value.is_number_integer())
            return fmt::format("integer `{}`", value.dump());
        if (value.is_number())
            return fmt::format("floating point `{}`", value.dump());
        if (value.is_boolean())
            return fmt::format("boolean `{}`", value.dump());
        if (value.is_string())
            return fmt::format("string {}", value.dump());
        if (value.is_array())
            return "sequence";
        if (value.is_object())
            return "map";
        return "null";
    }

    Result<OptText> text_field(Json const& value, std::string_view key)
    {
        if (value.is_null())
            return OptText {};
        if (!value.is_string())
            return fail(fmt::format("invalid type: {}, expected a string for `{}`", describe(value), key));
        return OptText(value.get<std::string>());
    }

    Result<std::optional<bool>> bool_field(Json const& value, std::string_view key)
    {
        if (value.is_null())
            return std::optional<bool> {};
        if (!value.is_boolean())
            return fail(fmt::format("invalid type: {}, expected a boolean for `{}`", describe(value), key));
        return std::optional<bool>(value.get<bool>());
    }

    std::optional<std::string> workspace_of(sql::Connection& connection, std::string const& id)
    {
        auto found = connection.query_text("SELECT workspace_id FROM contacts WHERE id = ?1", id);
        if (!found)
            return std::nullopt;
        return *found;
    }

    void emit_changed(App& app, std::string const& workspace_id) { app.emit(fmt::format("contacts-changed-{}", workspace_id), nullptr); }

} // namespace

std::string like_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

Result<Contact> row_contact(sql::Statement const& row, int first)
{
    using money::i64_at;
    using money::optional_i64_at;
    using money::optional_text_at;
    using money::text_at;
    Contact contact;
    contact.id = TV_TRY(text_at(row, first + 0));
    contact.workspace_id = TV_TRY(text_at(row, first + 1));
    contact.name = TV_TRY(text_at(row, first + 2));
    contact.role = TV_TRY(optional_text_at(row, first + 3));
    contact.company = TV_TRY(optional_text_at(row, first + 4));
    contact.email = TV_TRY(optional_text_at(row, first + 5));
    contact.phone = TV_TRY(optional_text_at(row, first + 6));
    contact.links = TV_TRY(optional_text_at(row, first + 7));
    contact.notes = TV_TRY(optional_text_at(row, first + 8));
    contact.created_by = TV_TRY(optional_text_at(row, first + 9));
    contact.updated_at = TV_TRY(i64_at(row, first + 10));
    contact.tags = TV_TRY(optional_text_at(row, first + 11));
    contact.dnd = TV_TRY(i64_at(row, first + 12)) != 0;
    contact.first_name = TV_TRY(optional_text_at(row, first + 13));
    contact.last_name = TV_TRY(optional_text_at(row, first + 14));
    contact.created_at = TV_TRY(i64_at(row, first + 15));
    contact.archived_at = TV_TRY(optional_i64_at(row, first + 16));
    return contact;
}

Ordered to_json(Contact const& contact)
{
    return Ordered { { "id", contact.id }, { "workspaceId", contact.workspace_id }, { "name", contact.name }, { "role", opt(contact.role) },
        { "company", opt(contact.company) }, { "email", opt(contact.email) }, { "phone", opt(contact.phone) },
        { "links", opt(contact.links) }, { "notes", opt(contact.notes) }, { "createdBy", opt(contact.created_by) },
        { "updatedAt", contact.updated_at }, { "tags", opt(contact.tags) }, { "dnd", contact.dnd },
        { "firstName", opt(contact.first_name) }, { "lastName", opt(contact.last_name) }, { "createdAt", contact.created_at },
        { "archivedAt", contact.archived_at ? Ordered(*contact.archived_at) : Ordered(nullptr) } };
}

Ordered to_json(WorkspaceProfile const& profile)
{
    return Ordered { { "workspaceId", profile.workspace_id }, { "address", opt(profile.address) }, { "phone", opt(profile.phone) },
        { "notes", opt(profile.notes) } };
}

Result<ContactInput> parse_contact_input(Json const& value)
{
    static constexpr std::array<char const*, 12> KEYS { "id", "workspaceId", "firstName", "lastName", "role", "company", "email", "phone",
        "links", "notes", "tags", "dnd" };
    Json object;
    if (value.is_array()) {
        if (value.size() != KEYS.size())
            return fail(fmt::format("invalid length {}, expected struct ContactInput with 12 elements", value.size()));
        object = Json::object();
        for (std::size_t at = 0; at < KEYS.size(); ++at)
            object[KEYS[at]] = value[at];
    } else if (value.is_object()) {
        object = value;
    } else {
        return fail(fmt::format("invalid type: {}, expected struct ContactInput", describe(value)));
    }
    auto field = [&](char const* key) -> Json const& {
        static Json const NONE;
        auto found = object.find(key);
        return found == object.end() ? NONE : *found;
    };
    ContactInput input;
    if (!object.contains("workspaceId"))
        return fail("missing field `workspaceId`");
    if (!field("workspaceId").is_string())
        return fail(fmt::format("invalid type: {}, expected a string for `workspaceId`", describe(field("workspaceId"))));
    input.workspace_id = field("workspaceId").get<std::string>();
    input.id = TV_TRY(text_field(field("id"), "id"));
    input.first_name = TV_TRY(text_field(field("firstName"), "firstName"));
    input.last_name = TV_TRY(text_field(field("lastName"), "lastName"));
    input.role = TV_TRY(text_field(field("role"), "role"));
    input.company = TV_TRY(text_field(field("company"), "company"));
    input.email = TV_TRY(text_field(field("email"), "email"));
    input.phone = TV_TRY(text_field(field("phone"), "phone"));
    input.links = TV_TRY(text_field(field("links"), "links"));
    input.notes = TV_TRY(text_field(field("notes"), "notes"));
    input.tags = TV_TRY(text_field(field("tags"), "tags"));
    input.dnd = TV_TRY(bool_field(field("dnd"), "dnd"));
    return input;
}

namespace {

    struct Written {
        Contact contact;
        std::optional<std::string> previous; // the workspace a moved contact left
    };

    // Writes contacts on a locked connection under every rule of a save; the caller tells the
    // workspaces and files the tray once its transaction stands. Its statements are prepared once:
    // preparing the upsert compiles every trigger on the table (bounds, counts, the name indexes,
    // the sync queue) and cost more than the write itself, row after row of a batch. The checks of
    // a workspace are made once too: the rows of a batch share a workspace or two, and under the
    // lock each row would read the same answer.
    class ContactWriter {
    public:
        ContactWriter(App& app, sql::Connection& connection)
            : m_app(&app)
            , m_connection(&connection)
        {
        }

        Result<Written> write(ContactInput const& input, std::optional<std::string> const& account, std::int64_t now)
        {
            auto written = write_row(input, account, now);
            // None of them is left in the middle of a row when the caller rolls the row back.
            if (m_prepared)
                for (auto* statement : { &m_workspace_of, &m_upsert, &m_read })
                    statement->reset();
            return written;
        }

    private:
        // At the first row past the name check: a nameless contact is refused before the database is
        // asked, whatever state the database is in.
        Result<void> prepare()
        {
            if (m_prepared)
                return {};
            auto& connection = *m_connection;
            m_workspace_of = TV_TRY(connection.prepare("SELECT workspace_id FROM contacts WHERE id = ?1"));
            m_upsert = TV_TRY(connection.prepare(
                "INSERT INTO contacts (id, user_id, workspace_id, name, role, company, email, phone, links, notes, created_by, created_at, "
                "updated_at, tags, dnd, first_name, last_name) VALUES (?1, 'local', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11, ?12, ?13, ?14, ?15) "
                "ON CONFLICT(id) DO UPDATE SET workspace_id = excluded.workspace_id, name = excluded.name, role = excluded.role, "
                "company = excluded.company, email = excluded.email, phone = excluded.phone, links = excluded.links, notes = excluded.notes, "
                "updated_at = excluded.updated_at, tags = excluded.tags, dnd = excluded.dnd, first_name = excluded.first_name, "
                "last_name = excluded.last_name"));
            m_read = TV_TRY(connection.prepare(fmt::format("SELECT {} FROM contacts WHERE id = ?1", CONTACT_COLUMNS)));
            m_prepared = true;
            return {};
        }

        Result<Written> write_row(ContactInput const& input, std::optional<std::string> const& account, std::int64_t now)
        {
            auto& connection = *m_connection;
            auto id = input.id ? *input.id : money::new_uuid();
            auto first = trim(input.first_name.value_or(""));
            auto last = trim(input.last_name.value_or(""));
            auto name = trim(first + " " + last);
            if (name.empty())
                return fail("A contact needs a name.");
            TV_TRY_VOID(prepare());
            Written out;
            out.previous = TV_TRY(workspace_of(id));
            TV_TRY_VOID(named(input.workspace_id));
            TV_TRY_VOID(shared(input.workspace_id, sync::SharedArea::Contacts));
            if (out.previous && *out.previous != input.workspace_id) {
                TV_TRY_VOID(shared(*out.previous, sync::SharedArea::Contacts));
                // Its filed e-mails move with it, out of one workspace and into the other.
                auto filed = connection.query_i64("SELECT count(*) FROM contact_emails WHERE contact_id = ?1", id);
                if (filed && filed->value_or(0) > 0) {
                    TV_TRY_VOID(shared(*out.previous, sync::SharedArea::Emails));
                    TV_TRY_VOID(shared(input.workspace_id, sync::SharedArea::Emails));
                }
            }
            m_upsert.reset();
            TV_TRY_VOID(m_upsert.bind_all(id, input.workspace_id, name, input.role, input.company, input.email, input.phone, input.links, input.notes,
                account, now, input.tags, static_cast<std::int64_t>(input.dnd.value_or(false) ? 1 : 0), first, last));
            while (TV_TRY(m_upsert.step())) { }
            if (out.previous && *out.previous != input.workspace_id) {
                auto moved = connection.execute("UPDATE contact_emails SET workspace_id = ?2, updated_at = ?3 WHERE contact_id = ?1", id,
                    input.workspace_id, now);
                if (moved && connection.changes() > 0)
                    debug::logf("contact {}: moved {} -> {} with {} logged email(s)", id, *out.previous, input.workspace_id, connection.changes());
            }
            m_read.reset();
            TV_TRY_VOID(m_read.bind(1, id));
            if (!TV_TRY(m_read.step()))
                return fail("Query returned no rows");
            out.contact = TV_TRY(row_contact(m_read));
            return out;
        }

        Result<std::optional<std::string>> workspace_of(std::string const& id)
        {
            m_workspace_of.reset();
            TV_TRY_VOID(m_workspace_of.bind(1, id));
            auto row = m_workspace_of.step();
            if (!row || !*row)
                return std::optional<std::string> {};
            return m_workspace_of.column_optional_text(0);
        }

        Result<void> named(std::string const& workspace)
        {
            auto known = m_named.find(workspace);
            if (known == m_named.end())
                known = m_named.emplace(workspace, bounds::names_workspace(*m_connection, "workspaceId", workspace)).first;
            return known->second;
        }

        Result<void> shared(std::string const& workspace, sync::SharedArea area)
        {
            auto key = std::pair { workspace, area };
            auto known = m_shared.find(key);
            if (known == m_shared.end())
                known = m_shared.emplace(key, sync::check_shared_write(*m_app, *m_connection, workspace, area)).first;
            return known->second;
        }

        App* m_app;
        sql::Connection* m_connection;
        sql::Statement m_workspace_of, m_upsert, m_read;
        bool m_prepared { false };
        std::map<std::string, Result<void>, std::less<>> m_named;
        std::map<std::pair<std::string, sync::SharedArea>, Result<void>> m_shared;
    };

    // At most this many contacts named by the name indexes are read and sorted for a searched page:
    // beyond it the walk in the list's order, reading a page's worth of matches, costs less.
    constexpr std::int64_t FEW_NAMED = 2'000;
    // A text the indexes name this few contacts of is always read through them.
    constexpr std::int64_t FEWEST_NAMED = 64;

    std::string limit_clause(Page const& page)
    {
        return fmt::format(" LIMIT {} OFFSET {}", page.limit < 0 ? -1 : page.limit, page.after ? 0 : std::max<std::int64_t>(0, page.offset));
    }

    // The rows after the page's key, in the names' index: the key's name compared without case as
    // the order is, so the index's range starts there. `at` is the first of the key's two
    // parameters; empty without a key.
    std::string after_clause(Page const& page, char const* table, int at)
    {
        if (!page.after)
            return {};
        return fmt::format(" AND ({0}name, {0}id) > (?{1} COLLATE NOCASE, ?{2})", table, at, at + 1);
    }

    // The contacts a list query answers; a row that cannot be read is left out.
    std::vector<Contact> rows_of(sql::Statement& statement)
    {
        std::vector<Contact> out;
        while (true) {
            auto more = statement.step();
            if (!more || !*more)
                break;
            if (auto contact = row_contact(statement))
                out.push_back(std::move(*contact));
        }
        return out;
    }

} // namespace

Result<Contact> contact_save(App& app, ContactInput const& input)
{
    auto account = sync::current_account(app);
    auto now = app.clock().wall_seconds();
    Written written;
    {
        auto guard = TV_TRY(app.state<DbState>().db.lock_or_error());
        ContactWriter writer(app, guard.connection());
        written = TV_TRY(writer.write(input, account, now));
    }
    auto const& saved = written.contact;
    emit_changed(app, saved.workspace_id);
    if (written.previous && *written.previous != saved.workspace_id)
        emit_changed(app, *written.previous);
    if (saved.email)
        match_tray_for_contact(app, saved.id, *saved.email, saved.workspace_id);
    return saved;
}

namespace {

    // A batch is written a slice at a time, each slice its own transaction under its own take of
    // the lock, so a screen's read waits for one slice at most and not for the whole batch: a
    // slice ends after BATCH_SLICE_ROWS rows or once it has held the lock SLICE_HOLD, whichever
    // is first. The names' index entries are written at the slice's end (an `sql::Batch`), and
    // count in that time as expected from what they cost a row in the slice before.
    constexpr auto SLICE_HOLD = std::chrono::milliseconds(8);
    // A reader woken as a slice ends runs within microseconds; this bounds the batch's wait for
    // one that never comes to run.
    constexpr auto LET_IN_AT_MOST = std::chrono::milliseconds(100);
    constexpr char const* DATABASE_CHANGED = "The account was switched or signed out while the contacts were saved; this one was not saved.";

    struct Slice {
        std::vector<Contact> saved;
        std::vector<RowRefusal> refused;
        std::vector<std::string> touched;
        std::size_t end { 0 };
    };

    // Writes rows from `first` on as one transaction. `generation` names the database the batch
    // began in: a later slice writes nothing once another has been opened (a sign-out or another
    // account's sign-in between two slices), so no account receives rows asked for another.
    Result<Slice> write_slice(App& app, std::vector<Result<ContactInput>> const& inputs, std::size_t first, std::optional<std::string> const& account,
        std::int64_t now, std::optional<std::uint64_t>& generation, sql::DeferredCost& deferred)
    {
        auto guard = TV_TRY(app.state<DbState>().db.lock_or_error());
        if (generation && guard.generation() != *generation)
            return fail(DATABASE_CHANGED);
        generation = guard.generation();
        auto started = app.clock().steady_now();
        auto& connection = guard.connection();
        auto transaction = TV_TRY(sql::Transaction::begin(connection));
        auto batch = TV_TRY(sql::Batch::begin(connection));
        // Its statements and its answers to the workspace checks are the slice's own: grants may
        // change while the lock is given back.
        ContactWriter writer(app, connection);
        Slice slice;
        auto row = first;
        std::size_t written_rows = 0;
        while (row < inputs.size() && row - first < BATCH_SLICE_ROWS) {
            auto const at = row++;
            if (!inputs[at]) {
                slice.refused.push_back({ at, inputs[at].error() });
                continue;
            }
            TV_TRY_VOID(connection.exec("SAVEPOINT batch_row"));
            auto written = writer.write(*inputs[at], account, now);
            if (!written) {
                TV_TRY_VOID(connection.exec("ROLLBACK TO batch_row"));
                slice.refused.push_back({ at, written.error() });
            } else {
                for (auto const* workspace : { &written->contact.workspace_id, written->previous ? &*written->previous : nullptr })
                    if (workspace && std::ranges::find(slice.touched, *workspace) == slice.touched.end())
                        slice.touched.push_back(*workspace);
                slice.saved.push_back(std::move(written->contact));
            }
            TV_TRY_VOID(connection.exec("RELEASE batch_row"));
            ++written_rows;
            auto so_far = app.clock().steady_now() - started;
            if (so_far + deferred.expected(written_rows, so_far) >= SLICE_HOLD)
                break;
        }
        auto finishing = app.clock().steady_now();
        TV_TRY_VOID(batch.finish());
        deferred.measured(written_rows, app.clock().steady_now() - finishing);
        TV_TRY_VOID(transaction.commit());
        slice.end = row;
        return slice;
    }

} // namespace

Result<BatchResult> contacts_save_batch(App& app, std::vector<Result<ContactInput>> const& inputs)
{
    auto account = sync::current_account(app);
    auto now = app.clock().wall_seconds();
    BatchResult out;
    std::vector<std::string> touched;
    std::optional<std::uint64_t> generation;
    sql::DeferredCost deferred;
    for (std::size_t row = 0; row < inputs.size();) {
        auto slice = write_slice(app, inputs, row, account, now, generation, deferred);
        if (!slice) {
            // Nothing of the batch was kept: the error answers for all of it.
            if (out.saved.empty())
                return fail(slice.error());
            // The slices before stand; every row from this slice on was not written and says why.
            for (; row < inputs.size(); ++row)
                out.refused.push_back({ row, inputs[row] ? slice.error() : inputs[row].error() });
            break;
        }
        std::ranges::move(slice->saved, std::back_inserter(out.saved));
        std::ranges::move(slice->refused, std::back_inserter(out.refused));
        for (auto& workspace : slice->touched)
            if (std::ranges::find(touched, workspace) == touched.end())
                touched.push_back(std::move(workspace));
        row = slice->end;
        if (row < inputs.size())
            app.state<DbState>().db.let_waiters_in(LET_IN_AT_MOST);
    }
    for (auto const& workspace : touched)
        emit_changed(app, workspace);
    std::vector<TrayMatch> tray;
    for (auto const& saved : out.saved)
        if (saved.email)
            tray.push_back({ saved.id, *saved.email, saved.workspace_id });
    match_tray_for_contacts(app, tray);
    return out;
}

Result<void> contact_archive(App& app, std::string const& id, bool archived)
{
    auto now = app.clock().wall_seconds();
    std::optional<std::string> workspace;
    {
        auto guard = TV_TRY(app.state<DbState>().db.lock_or_error());
        workspace = workspace_of(guard.connection(), id);
        if (workspace)
            TV_TRY_VOID(sync::check_shared_write(app, guard.connection(), *workspace, sync::SharedArea::Contacts));
        std::optional<std::int64_t> stamp;
        if (archived)
            stamp = now;
        TV_TRY_VOID(guard.connection().execute("UPDATE contacts SET archived_at = ?2, updated_at = ?3 WHERE id = ?1", id, stamp, now));
    }
    if (workspace)
        emit_changed(app, *workspace);
    return {};
}

Result<void> contact_delete(App& app, std::string const& id)
{
    std::optional<std::string> workspace;
    {
        auto guard = TV_TRY(app.state<DbState>().db.lock_or_error());
        workspace = workspace_of(guard.connection(), id);
        if (workspace)
            TV_TRY_VOID(sync::check_shared_write(app, guard.connection(), *workspace, sync::SharedArea::Contacts));
        TV_TRY_VOID(guard.connection().execute("DELETE FROM contacts WHERE id = ?1", id));
    }
    if (workspace)
        emit_changed(app, *workspace);
    return {};
}

Result<std::vector<Contact>> contacts_search(DbState& state, std::string const& workspace_id, std::string const& text, Page page)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    auto& connection = guard.connection();
    // Escaped, so a name typed with % or _ matches only itself.
    auto pattern = text_index::contains_pattern(text);
    // A text the name indexes narrow to a few contacts (of every workspace) reads those alone,
    // each checked by the same LIKE, and sorts them; the unary plus keeps the planner on those
    // rows. A text they name many of is common: the walk of the workspace's names in their order
    // finds a page soon. A named contact is read by its row, out of order (about sixteen times a
    // step of the walk, which checks names in the list's index and reads only the rows that
    // match, in bench_big_lists --searches), and the walk to the end of the page takes about
    // (offset + limit) * n / m steps among n contacts, so the index is asked while
    // m * m < (offset + limit) * n / 16.
    auto held = TV_TRY(connection.query_i64("SELECT unarchived FROM contact_counts WHERE workspace_id = ?1", workspace_id)).value_or(0);
    auto reach = std::max<std::int64_t>(0, page.offset) + (page.limit < 0 ? held : page.limit);
    auto few = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::sqrt(static_cast<double>(reach) * static_cast<double>(held) / 16)),
        FEWEST_NAMED, FEW_NAMED);
    if (auto named = text_index::few_rows(connection, name_indexes(), text, few, 3)) {
        auto statement = TV_TRY(connection.prepare(fmt::format("SELECT {} FROM contacts WHERE rowid IN ({}) AND +workspace_id = ?1 "
                                                               "AND archived_at IS NULL AND name LIKE ?2 ESCAPE '\\' ORDER BY name COLLATE NOCASE, id{}",
            CONTACT_COLUMNS, named->subquery, limit_clause(page))));
        TV_TRY_VOID(statement.bind_all(workspace_id, pattern, named->value));
        return rows_of(statement);
    }
    auto statement = TV_TRY(connection.prepare(fmt::format("SELECT {} FROM contacts WHERE workspace_id = ?1 AND archived_at IS NULL "
                                                           "AND name LIKE ?2 ESCAPE '\\' ORDER BY name COLLATE NOCASE, id{}",
        CONTACT_COLUMNS, limit_clause(page))));
    TV_TRY_VOID(statement.bind_all(workspace_id, pattern));
    return rows_of(statement);
}

Result<std::vector<Contact>> contacts_list(DbState& state, std::string const& workspace_id, Page page)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    auto statement = TV_TRY(guard.connection().prepare(fmt::format("SELECT {} FROM contacts WHERE workspace_id = ?1{} ORDER BY name COLLATE NOCASE, id{}",
        CONTACT_COLUMNS, after_clause(page, "", 2), limit_clause(page))));
    TV_TRY_VOID(statement.bind(1, workspace_id));
    if (page.after)
        TV_TRY_VOID(statement.bind_all(workspace_id, page.after->name, page.after->id));
    return rows_of(statement);
}

Result<ContactCounts> contacts_count(DbState& state, std::string const& workspace_id)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    auto statement = TV_TRY(guard.connection().prepare("SELECT total, unarchived FROM contact_counts WHERE workspace_id = ?1"));
    TV_TRY_VOID(statement.bind(1, workspace_id));
    ContactCounts counts;
    if (TV_TRY(statement.step())) {
        counts.total = statement.column_i64(0);
        counts.unarchived = statement.column_i64(1);
    }
    return counts;
}

Result<std::pair<std::int64_t, std::int64_t>> contacts_count_all(DbState& state)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    auto& connection = guard.connection();
    // From the counts kept per workspace: a row a workspace, not a row a contact.
    auto const* from = "FROM contact_counts c JOIN workspaces w ON w.id = c.workspace_id WHERE w.archived_at IS NULL AND c.total > 0";
    auto rows = TV_TRY(connection.query_i64(fmt::format("SELECT coalesce(sum(c.total), 0) {}", from))).value_or(0);
    auto spaces = TV_TRY(connection.query_i64(fmt::format("SELECT count(*) {}", from))).value_or(0);
    return std::pair { rows, spaces };
}

Result<std::vector<std::pair<Contact, std::string>>> contacts_list_all(DbState& state, Page page,
    std::optional<std::vector<std::string>> const& only)
{
    std::string columns;
    std::string_view all = CONTACT_COLUMNS;
    for (std::size_t start = 0; start < all.size();) {
        auto comma = all.find(", ", start);
        auto name = all.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!columns.empty())
            columns += ", ";
        columns += "c.";
        columns += name;
        if (comma == std::string_view::npos)
            break;
        start = comma + 2;
    }
    auto guard = TV_TRY(state.db.lock_or_error());
    // A list of contacts is read from the list (CROSS JOIN keeps that order), not from every workspace.
    auto statement = TV_TRY(guard.connection().prepare(fmt::format("SELECT {}, w.name FROM {} JOIN workspaces w ON w.id = c.workspace_id "
                                                                   "WHERE w.archived_at IS NULL{} ORDER BY c.name COLLATE NOCASE, c.id{}",
        columns, only ? "(SELECT DISTINCT value AS id FROM json_each(?1)) j CROSS JOIN contacts c ON c.id = j.id" : "contacts c",
        after_clause(page, "c.", only ? 2 : 1), limit_clause(page))));
    if (only)
        TV_TRY_VOID(statement.bind(1, Json(*only).dump()));
    if (page.after) {
        TV_TRY_VOID(statement.bind(only ? 2 : 1, page.after->name));
        TV_TRY_VOID(statement.bind(only ? 3 : 2, page.after->id));
    }
    std::vector<std::pair<Contact, std::string>> out;
    while (true) {
        auto more = statement.step();
        if (!more || !*more)
            break;
        auto contact = row_contact(statement);
        auto workspace = money::text_at(statement, 17);
        if (contact && workspace)
            out.emplace_back(std::move(*contact), std::move(*workspace));
    }
    return out;
}

Result<std::vector<std::pair<std::string, std::int64_t>>> contacts_last_touch(DbState& state, std::string const& workspace_id,
    std::int64_t now, std::optional<std::vector<std::string>> const& only)
{
    // Each contact is one look-up of its address in the guests' table (kept by triggers on the
    // entries), so the answer costs what it holds, not contacts times entries.
    // A list of contacts is read from the list (CROSS JOIN keeps that order), not from the workspace.
    std::string sql = fmt::format("SELECT c.id, (SELECT MAX(t.start_unix) FROM contact_touch t WHERE t.email = lower(c.email) AND t.start_unix <= ?2) "
                                  "FROM {} WHERE c.workspace_id = ?1 AND c.email IS NOT NULL AND c.email <> ''",
        only ? "(SELECT DISTINCT value AS id FROM json_each(?3)) j CROSS JOIN contacts c ON c.id = j.id" : "contacts c");
    auto guard = TV_TRY(state.db.lock_or_error());
    auto statement = TV_TRY(guard.connection().prepare(sql));
    if (only)
        TV_TRY_VOID(statement.bind_all(workspace_id, now, Json(*only).dump()));
    else
        TV_TRY_VOID(statement.bind_all(workspace_id, now));
    std::vector<std::pair<std::string, std::int64_t>> out;
    while (true) {
        auto more = statement.step();
        if (!more || !*more)
            break;
        if (statement.column_is_null(1))
            continue;
        auto id = money::text_at(statement, 0);
        auto at = money::i64_at(statement, 1);
        if (id && at)
            out.emplace_back(std::move(*id), *at);
    }
    return out;
}

Result<WorkspaceProfile> contacts_profile_get(DbState& state, std::string const& workspace_id)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    WorkspaceProfile empty { workspace_id, {}, {}, {} };
    auto statement = guard.connection().prepare("SELECT workspace_id, address, phone, notes FROM workspace_profile WHERE workspace_id = ?1");
    if (!statement || !statement->bind(1, workspace_id))
        return empty;
    auto row = statement->step();
    if (!row || !*row)
        return empty;
    auto id = money::text_at(*statement, 0);
    auto address = money::optional_text_at(*statement, 1);
    auto phone = money::optional_text_at(*statement, 2);
    auto notes = money::optional_text_at(*statement, 3);
    if (!id || !address || !phone || !notes)
        return empty;
    return WorkspaceProfile { *id, *address, *phone, *notes };
}

Result<void> contacts_profile_set(App& app, WorkspaceProfile const& profile)
{
    {
        auto guard = TV_TRY(app.state<DbState>().db.lock_or_error());
        TV_TRY_VOID(sync::check_shared_write(app, guard.connection(), profile.workspace_id, sync::SharedArea::Contacts));
        auto now = app.clock().wall_seconds();
        TV_TRY_VOID(guard.connection().execute(
            "INSERT INTO workspace_profile (workspace_id, user_id, address, phone, notes, updated_at) VALUES (?1, 'local', ?2, ?3, ?4, ?5) "
            "ON CONFLICT(workspace_id) DO UPDATE SET address = excluded.address, phone = excluded.phone, notes = excluded.notes, "
            "updated_at = excluded.updated_at",
            profile.workspace_id, profile.address, profile.phone, profile.notes, now));
    }
    emit_changed(app, profile.workspace_id);
    return {};
}

} // namespace tovelin::contacts
