#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"
#include "core/http_client.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The full description of an imported calendar entry, read from the provider when the calendar
// page opens it, with the stored notes as the answer when the provider cannot be asked or read.
namespace tovelin::extcal {

struct EventDescription {
    std::string text;
    std::vector<std::string> links;
    std::string source; // "provider" or "stored"
    std::optional<std::string> provider;
    std::optional<std::string> reason; // "no_link" or "read_failed" for a stored answer
    bool notes_in_description { false };

    // Links taken from the text; no reason; notes not in the description.
    [[nodiscard]] static EventDescription of(std::string text, std::string source, std::optional<std::string> provider);
    [[nodiscard]] commands::Answer to_json() const;
};

// The columns of one entry the description needs.
struct DescRow {
    std::optional<std::string> workspace_id;
    std::optional<std::string> external_provider;
    std::optional<std::string> external_id;
    std::optional<std::string> external_calendar_id;
    std::optional<std::string> notes;
    std::optional<std::string> etag;
    std::optional<std::string> created_by;
};

// The workspace's link as far as descriptions need it.
struct DescLink {
    std::optional<std::string> provider;
    std::optional<std::string> status;
    std::optional<std::string> calendar_id;
};

// Where a description is read from.
struct DescTarget {
    std::string provider;
    std::string calendar_id;
    std::string event_id;
};

// The row, or the database's error (also when there is no such row). Guard held.
[[nodiscard]] Result<DescRow> desc_row(sql::Connection&, std::string const& entry_id);
// The three link settings, each none when missing or unreadable. Guard held.
[[nodiscard]] DescLink desc_link(sql::Connection&, std::string const& workspace_id);
// A target only for an imported row of the link's provider, on a connected link, authored under
// the signed-in account (when both are known), with a calendar id of its own or the link's.
[[nodiscard]] std::optional<DescTarget> desc_target(DescRow const&, DescLink const&, std::optional<std::string> const& account);
// The answer built from the row's notes.
[[nodiscard]] EventDescription stored_description(DescRow const&, std::string const& reason);

// One provider event with its description fields; "HTTP <status>" for a status outside 2xx, the
// client's text for a transport failure or a body that is not JSON. Blocks.
[[nodiscard]] Result<nlohmann::json> desc_get(App&, http::Client const&, std::string const& access_token, std::string const& provider,
    std::string const& calendar_id, std::string const& event_id);
// The description text with its join line, read with the link's token; an instance without text
// of its own takes its series master's. Blocks; takes the database guard only inside the token step.
[[nodiscard]] Result<std::string> read_full_description(App&, std::string const& workspace_id, DescTarget const&);

// The provider answers already read, so that opening an entry again asks the provider only after
// the row changed: the latest 40 entries, each under its entry id and the row's etag. Any thread.
class DescriptionCache {
public:
    [[nodiscard]] std::optional<EventDescription> get(std::string const& entry_id, std::optional<std::string> const& etag) const;
    // Replaces the entry's element, whatever its etag.
    void put(std::string const& entry_id, std::optional<std::string> const& etag, EventDescription const&);
    void clear();

private:
    struct Element {
        std::string entry_id;
        std::optional<std::string> etag;
        EventDescription description;
    };
    mutable std::mutex m_mutex; // guards m_elements
    std::deque<Element> m_elements;
};

// "extcal_event_description".
void register_description_commands(commands::Registry& registry);

} // namespace tovelin::extcal
