#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "money/accounting_access.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

// The connected service's customer records (contacts, or customers in QuickBooks): listed for the
// raise dialog's picker and created from an invoice's client. Nothing here touches the database.
namespace tovelin::money::accounting {

struct AcctContact {
    std::string id;
    std::string name;
    std::optional<std::string> email;
    friend bool operator==(AcctContact const&, AcctContact const&) = default;
};

// {"id","name","email"} in this order; a missing email is null.
[[nodiscard]] nlohmann::ordered_json to_json(AcctContact const&);

// Every active customer record, page after page, sorted stably by the lower-case name. A failing
// page fails the whole listing.
[[nodiscard]] Result<std::vector<AcctContact>> list_contacts(Access const&);

// Creates one record; `name` is sent as given, `email` only when present.
[[nodiscard]] Result<AcctContact> create_contact(Access const&, std::string const& name, std::optional<std::string> const& email);

// The commands' bodies: the key parsed, a fresh access, then the work.
[[nodiscard]] Result<std::vector<AcctContact>> accounting_contacts(App&, std::string const& provider_key);
[[nodiscard]] Result<AcctContact> accounting_create_contact(
    App&, std::string const& provider_key, std::string const& name, std::optional<std::string> const& email);

} // namespace tovelin::money::accounting
