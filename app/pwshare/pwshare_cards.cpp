/*
 * Turns stored cards, each with a member label and a list of site and username pairs, into JSON
 * for display or CSV for export, and records dismissal and consent. Listing and export both parse
 * the stored items through read_card_items, so they agree on what a card holds. Dismissing sets a
 * flag and keeps the row: the card leaves the list, yet card_csv looks it up by id alone and can
 * still export it.
 */
#include "pwshare/pwshare.h"

namespace tovelin::pwshare {

namespace {

    using Ordered = nlohmann::ordered_json;

    // A cell a spreadsheet would run as a formula (the member who lost access chose these texts)
    // is kept as text by a leading apostrophe.
    std::string csv_cell(std::string_view cell)
    {
        std::string out = "\"";
        // Emptiness is tested first because cell[0] of an empty view is undefined. The apostrophe
        // goes inside the quotes, so =a"b comes out as "'=a""b".
        if (!cell.empty() && (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@' || cell[0] == '\t' || cell[0] == '\r'))
            out += '\'';
        for (char c : cell) {
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
        return out;
    }

} // namespace

// All or nothing: one item without a string site and username empties the whole list, so a caller
// can't tell bad JSON from an empty array.
std::vector<SiteUser> read_card_items(std::string_view items_json)
{
    auto parsed = parse_strict(items_json);
    if (!parsed || !parsed->is_array())
        return {};
    std::vector<SiteUser> items;
    for (auto const& item : *parsed) {
        if (!item.is_object())
            return {};
        auto site = item.find("site");
        auto username = item.find("username");
        if (site == item.end() || username == item.end() || !site->is_string() || !username->is_string())
            return {};
        items.emplace_back(site->get<std::string>(), username->get<std::string>());
    }
    return items;
}

// No items still gives the header row.
std::string items_csv(std::vector<SiteUser> const& items)
{
    std::string text = "Site,Username\r\n";
    for (auto const& [site, username] : items)
        text += csv_cell(site) + "," + csv_cell(username) + "\r\n";
    return text;
}

Result<Ordered> list_cards(sql::Connection& connection)
{
    auto statement = TV_TRY(connection.prepare("SELECT id, workspace_id, member_label, items_json, created_at\n"
                                               "             FROM pwshare_cards WHERE dismissed = 0 ORDER BY created_at DESC"));
    Ordered cards = Ordered::array();
    while (true) {
        auto row = statement.step();
        if (!row || !*row)
            break;
        // A row with a NULL in these columns is left out; one whose items_json doesn't parse is
        // still listed, with an empty items array.
        if (statement.column_is_null(0) || statement.column_is_null(1) || statement.column_is_null(2) || statement.column_is_null(3))
            continue;
        Ordered items = Ordered::array();
        for (auto const& [site, username] : read_card_items(statement.column_text(3)))
            items.push_back(Ordered { { "site", site }, { "username", username } });
        cards.push_back(Ordered { { "id", statement.column_text(0) }, { "workspaceId", statement.column_text(1) },
            { "memberLabel", statement.column_text(2) }, { "items", items }, { "createdAt", statement.column_i64(4) } });
    }
    return cards;
}

Result<std::string> card_csv(sql::Connection& connection, std::string const& card_id)
{
    auto found = connection.query_text("SELECT items_json FROM pwshare_cards WHERE id = ?1", card_id);
    if (!found || !*found)
        return fail("card not found");
    return items_csv(read_card_items(**found));
}

Result<void> dismiss_card(sql::Connection& connection, std::string const& card_id)
{
    // An unknown id matches no row, which SQL doesn't count as an error.
    return connection.execute("UPDATE pwshare_cards SET dismissed = 1 WHERE id = ?1", card_id);
}

Result<void> ack_consent(sql::Connection& connection)
{
    // Repeating the call leaves the same single row.
    return connection.exec("INSERT INTO app_settings (key, value) VALUES ('pwshare_consent_ack', '1')\n"
                           "         ON CONFLICT(key) DO UPDATE SET value = '1'");
}

} // namespace tovelin::pwshare
