#pragma once

#include "core/expected.h"
#include "core/sql.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The addresses the unfiled e-mails name, kept beside them so a new contact's e-mails are found
// by a look-up of its address instead of a read of the whole tray.
namespace tovelin::contacts::tray {

// What a tray e-mail names, without ASCII case: its whole sender, and each text between two
// neighbouring double quotes of its To and Cc lists (a quoted recipient holds no quote, so it is
// one of them, whether or not the list is JSON).
[[nodiscard]] std::string sender_key(std::string_view from);
[[nodiscard]] std::vector<std::string> recipient_keys(std::string_view recipients);

// The longest key kept, in bytes: what the longest address a contact can hold takes in UTF-8.
[[nodiscard]] std::size_t longest_key();

// Defines the key functions on the connection (the triggers call them), makes the keys' table
// and the triggers that keep it as e-mails are written, filed, unfiled and deleted (by any
// writer: the inbox, a pulled row, a command), and fills it from the tray when it is new. Runs at
// every open, once `contact_emails` exists.
[[nodiscard]] Result<void> init_tray_index(sql::Connection&);

// The unfiled e-mails (rowids) that name `address` (trimmed and lower-cased as a contact's
// address is), as sender or as one whole recipient entry; read through the keys, so it costs
// what the address names, not what the tray holds.
class Finder {
public:
    [[nodiscard]] static Result<Finder> prepare(sql::Connection&);
    [[nodiscard]] Result<std::vector<std::int64_t>> naming(std::string const& address);

private:
    Finder(sql::Statement by_key, sql::Statement by_part)
        : m_by_key(std::move(by_key))
        , m_by_part(std::move(by_part))
    {
    }
    sql::Statement m_by_key;
    sql::Statement m_by_part;
};

} // namespace tovelin::contacts::tray
