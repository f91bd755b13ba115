#pragma once

#include "core/db_open.h"
#include "core/expected.h"
#include "core/sql.h"
#include "core/text_index.h"

// The tables of contacts, the workspace's own profile and deals. Their column names are the sync
// wire format.
namespace tovelin::contacts {

// The indexes of the contacts' names (of every workspace, archived or not) a name search asks.
[[nodiscard]] text_index::Indexes const& name_indexes();

// `contacts` with its later columns and the indexes of its names, then `workspace_profile` and
// `contact_touch`.
[[nodiscard]] Result<void> init_contacts(sql::Connection&);
// `contact_touch`, each calendar entry's guest addresses with its start, and the triggers that keep
// it; filled from the entries the first time. Nothing without a calendar table.
[[nodiscard]] Result<void> init_contact_touch(sql::Connection&);
// `deals` with its later columns and indexes, and `deal_totals`.
[[nodiscard]] Result<void> init_deals(sql::Connection&);

// Puts the contacts', the deals' and the tray keys' steps into the schema, before any database of
// that schema opens.
void add_schema_steps(Schema& schema);

} // namespace tovelin::contacts
