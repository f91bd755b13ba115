#pragma once

#include "calendar/calendar_entries.h"

// Account-wide colour tags and the tags of each entry.
namespace tovelin::calendar {

struct Tag {
    std::string id;
    std::string name;
    std::string colour;
};

[[nodiscard]] nlohmann::ordered_json to_json(Tag const&);

[[nodiscard]] Result<std::vector<Tag>> list_tags(App&);
[[nodiscard]] Result<Tag> create_tag(App&, std::string const& name, std::string const& colour);
[[nodiscard]] Result<void> update_tag(App&, std::string const& id, std::string const& name, std::string const& colour);
[[nodiscard]] Result<void> delete_tag(App&, std::string const& id);
// Replaces the whole set of the entry's tags.
[[nodiscard]] Result<void> set_entry_tags(App&, std::string const& entry_id, std::vector<std::string> const& tag_ids);

} // namespace tovelin::calendar
