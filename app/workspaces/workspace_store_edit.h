#pragma once

#include "core/app.h"
#include "workspaces/workspace_store_record.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// Creating, renaming and editing workspace records.
namespace tovelin::workspaces {

// The public favicon service whose "/s2/favicons" path answers a site's icon.
inline constexpr std::string_view FAVICON_BASE = "https://www.google.com";

inline constexpr std::string_view UNNAMED_WORKSPACE = "Unnamed Workspace";
inline constexpr std::string_view NAME_REQUIRED = "Name is required";

// The values of "create_workspace"; none stands for an absent or null value.
struct CreateWorkspaceInput {
    std::optional<std::string> name;
    std::optional<std::string> colour;
    std::optional<std::string> logo;
    std::optional<std::string> homepage_url;
    std::optional<std::string> company_url;
    std::optional<std::string> parent_id;
    std::optional<std::string> search_engine;
};

// Reads the argument: an object with optional string-or-null keys, or an array of exactly seven
// such values in the order of the struct. On a bad shape answers the detail for the argument
// error ("invalid type: ..., expected ...").
[[nodiscard]] Result<CreateWorkspaceInput> parse_create_input(nlohmann::json const& input);

struct WorkspaceProps {
    std::string id;
    std::string name;
    std::string colour;
    std::optional<std::string> logo;
    std::string homepage_url;
    std::optional<std::string> company_url;
    std::optional<std::string> search_engine;
};

// The favicon-service address for the host of a company website; none for a blank text or an
// empty host. Only forms the address.
[[nodiscard]] std::optional<std::string> favicon_for(std::string_view company_url);

// "google", "bing", "duckduckgo" or "ecosia" exactly as given; anything else is "default".
[[nodiscard]] std::string normalize_search_engine(std::optional<std::string> const& name);

// Commands. Each emits "workspaces-changed" after a successful write, once the lock is released.
[[nodiscard]] Result<Workspace> create_workspace(App&, DbState&, CreateWorkspaceInput const&);
[[nodiscard]] Result<void> rename_workspace(App&, DbState&, std::string const& id, std::string_view name);
[[nodiscard]] Result<void> update_workspace_props(App&, DbState&, WorkspaceProps const&);

} // namespace tovelin::workspaces
