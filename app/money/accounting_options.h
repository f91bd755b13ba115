#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "core/sql.h"
#include "money/accounting_access.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

// What a kind of invoice line (and its tax) may be mapped to in the connected service, and the
// user's stored mapping, read for the invoice push.
namespace tovelin::money::accounting {

// One record of the service the user can choose.
struct AcctChoice {
    std::string id;
    std::string label;
    // A tax rate's percentage, when the service states one; never part of a stored mapping.
    std::optional<double> rate {};
    friend bool operator==(AcctChoice const&, AcctChoice const&) = default;
};

struct AcctOptions {
    std::vector<AcctChoice> accounts; // sorted by label, case-insensitively
    std::vector<AcctChoice> tax_rates; // in the service's order
    bool needs_tax { true };
};

// The user's choices for one service; a missing key reads as none.
struct Mapping {
    std::optional<AcctChoice> time;
    std::optional<AcctChoice> retainer;
    std::optional<AcctChoice> expense;
    std::optional<AcctChoice> manual;
    std::optional<AcctChoice> tax_taxable;
    std::optional<AcctChoice> tax_exempt;
    std::optional<bool> no_tax;
};

// {"accounts":[{"id","label"}...],"taxRates":[{"id","label"[,"rate"]}...],"needsTax":bool}
[[nodiscard]] nlohmann::ordered_json to_json(AcctOptions const&);

// Reads the service's choosable records, one request after another; the first failing request
// fails the listing. No lock, no database.
[[nodiscard]] Result<AcctOptions> list_options(Access const&);

// The body of the command: the key parsed, a fresh access, the listing.
[[nodiscard]] Result<AcctOptions> accounting_options(App&, std::string const& provider_key);

// The preference key of a service's mapping: "accounting.mapping.{key}".
[[nodiscard]] std::string mapping_key(Provider);

// Reads the stored mapping on the caller's connection (the caller holds the database lock).
[[nodiscard]] Result<Mapping> load_mapping(sql::Connection&, Provider);
// Reads a stored mapping text; none when it is not a readable mapping.
[[nodiscard]] std::optional<Mapping> parse_mapping(std::string const& text);

// The label's rate text: the shortest decimal that reads back as the same double, no exponent.
[[nodiscard]] std::string rate_text(double rate);

} // namespace tovelin::money::accounting
