#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/sql.h"
#include "extcal/extcal_tokens.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The sign-in of a calendar link: an OAuth 2.0 authorization-code grant with PKCE (S256) and a
// loopback redirect. The consent pages open in the connection window; a thread of its own waits
// for the redirect, exchanges the code and stores the tokens. The flow record (`extcal.<ws>.flow`)
// decides which sign-in may write when sign-ins overlap or the link is disconnected meanwhile.
namespace tovelin::extcal {

enum class FlowTurn { Ours, OursStatusMoved, Superseded, Gone };

// The flow id's first 8 characters (the whole id when shorter), for log lines.
[[nodiscard]] std::string flow_tag(std::string_view flow_id);

// The flow functions work on a connection the caller holds alone; database errors are ignored.
[[nodiscard]] FlowTurn flow_turn_now(sql::Connection&, std::string const& workspace_id, std::string const& flow_id, bool strict);
// Takes the guard itself; `Gone` without the database.
[[nodiscard]] FlowTurn flow_turn_via_app(App&, std::string const& workspace_id, std::string const& flow_id);
void flow_start_with(App&, sql::Connection&, std::string const& workspace_id, std::string const& flow_id, std::string const& provider, int port);
FlowTurn flow_fail_with(App&, sql::Connection&, std::string const& workspace_id, std::string const& flow_id, std::string const& message);
FlowTurn flow_succeed_with(App&, sql::Connection&, std::string const& workspace_id, std::string const& flow_id, std::string const& provider,
    std::string const& refresh_token, TokenResponse const& answer);
void flow_clear(sql::Connection&, std::string const& workspace_id, std::string const& flow_id);

// Settles sign-ins an earlier run left half-way: a flow no thread of this process runs fails with
// "Tovelin closed during the sign-in"; a "connecting" or "needs_reauth" link without a flow is
// dropped (no refresh token) or asks for reconnecting ("connecting" with a token).
void heal_link_states_with(App&, sql::Connection&, std::function<bool(std::string const&)> const& is_live);
void heal_link_states(App&, sql::Connection&);

struct Callback {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
};
// Reads `code`, `state` and `error` from the query of an HTTP request line ("GET /cb?... HTTP/1.1").
[[nodiscard]] Callback parse_callback(std::string_view request_line);

// Starts a sign-in for the workspace ("google" or "ms"); answers once the thread waits.
[[nodiscard]] Result<void> connect_start(App&, std::string const& workspace_id, std::string const& provider);

// "extcal_connect_start".
void register_signin_commands(commands::Registry& registry);

} // namespace tovelin::extcal
