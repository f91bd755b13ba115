#include "contacts/webmail_watch.h"

#include "contacts/contacts.h"
#include "core/alerts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace tovelin::contacts::mailwatch {

namespace {

    constexpr std::string_view GMAIL_PREFIX = "https://mail.google.com/";
    constexpr std::array<std::string_view, 4> OUTLOOK_HOSTS { "outlook.live.com", "outlook.office.com", "outlook.office365.com",
        "outlook.cloud.microsoft" };

    std::string ascii_lower(std::string_view text)
    {
        std::string out(text);
        std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return out;
    }

    std::string_view trimmed(std::string_view text)
    {
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
            text.remove_prefix(1);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.remove_suffix(1);
        return text;
    }

    std::string baseline_key(std::string const& tab_id) { return "mail.baseline." + tab_id; }

    std::uint32_t above(TabMail const& tab) { return tab.count > tab.baseline ? tab.count - tab.baseline : 0; }

    // Title reports may come before start-up made the contacts object; they are not counted then.
    WatchState* watch_of(App& app)
    {
        auto* contacts = app.try_state<Contacts>();
        return contacts ? &contacts->mail_watch() : nullptr;
    }

} // namespace

std::optional<MailProvider> provider_for(std::string_view url)
{
    auto lower = ascii_lower(url);
    if (lower.starts_with(GMAIL_PREFIX))
        return MailProvider::Gmail;
    constexpr std::string_view HTTPS = "https://";
    if (!lower.starts_with(HTTPS))
        return std::nullopt;
    std::string_view host = std::string_view(lower).substr(HTTPS.size());
    host = host.substr(0, host.find('/'));
    host = host.substr(0, host.find(':'));
    if (std::ranges::find(OUTLOOK_HOSTS, host) != OUTLOOK_HOSTS.end())
        return MailProvider::Outlook;
    return std::nullopt;
}

std::optional<std::uint32_t> count_in_title(std::string_view raw)
{
    auto title = trimmed(raw);
    if (ascii_lower(title).find("gmail") == std::string::npos)
        return std::nullopt;
    auto open = title.find('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    auto close = title.find(')', open + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    auto inner = title.substr(open + 1, close - open - 1);
    if (inner.empty() || inner.find('+') != std::string_view::npos)
        return std::nullopt;
    std::string digits;
    for (char c : inner) {
        if (c >= '0' && c <= '9')
            digits.push_back(c);
        else if (c != ' ' && c != ',' && c != '.')
            return std::nullopt;
    }
    if (digits.empty())
        return std::nullopt;
    std::uint32_t count = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (error != std::errc {} || end != digits.data() + digits.size())
        return std::nullopt;
    return count;
}

std::optional<std::uint32_t> load_baseline(sql::Connection& connection, std::string const& tab_id)
{
    auto value = connection.query_text("SELECT value FROM app_settings WHERE key = ?1", baseline_key(tab_id));
    if (!value || !*value)
        return std::nullopt;
    auto const& text = **value;
    std::uint32_t baseline = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), baseline);
    if (text.empty() || error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return baseline;
}

void save_baseline(sql::Connection& connection, std::string const& tab_id, std::uint32_t baseline)
{
    // The baseline in memory holds for this run; a failed write costs only the stored copy, which
    // the next change of the baseline writes again.
    (void)connection.execute("INSERT INTO app_settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        baseline_key(tab_id), std::to_string(baseline));
}

bool on_title(App& app, sql::Connection& connection, std::string const& workspace_id, std::string const& tab_id, std::string_view url,
              std::string_view title)
{
    if (provider_for(url) != MailProvider::Gmail)
        return false;
    auto count = count_in_title(title);
    if (!count)
        return false;
    auto* watch = watch_of(app);
    if (!watch)
        return false;
    std::lock_guard lock(watch->tabs_mutex);
    auto found = watch->tabs.find(tab_id);
    if (found == watch->tabs.end()) {
        auto baseline = load_baseline(connection, tab_id).value_or(*count);
        save_baseline(connection, tab_id, baseline);
        found = watch->tabs.emplace(tab_id, TabMail { workspace_id, *count, baseline }).first;
    }
    auto& tab = found->second;
    auto before = above(tab);
    tab.count = *count;
    if (tab.count < tab.baseline) {
        tab.baseline = tab.count;
        save_baseline(connection, tab_id, tab.baseline);
    }
    return above(tab) != before;
}

bool on_focus(App& app, sql::Connection& connection, std::string const& tab_id)
{
    auto* watch = watch_of(app);
    if (!watch)
        return false;
    std::lock_guard lock(watch->tabs_mutex);
    auto found = watch->tabs.find(tab_id);
    if (found == watch->tabs.end() || found->second.count == found->second.baseline)
        return false;
    found->second.baseline = found->second.count;
    save_baseline(connection, tab_id, found->second.baseline);
    return true;
}

bool forget_tab(App& app, std::string const& tab_id)
{
    auto* watch = watch_of(app);
    if (!watch)
        return false;
    std::lock_guard lock(watch->tabs_mutex);
    auto found = watch->tabs.find(tab_id);
    if (found == watch->tabs.end())
        return false;
    bool had_unread = above(found->second) > 0;
    watch->tabs.erase(found);
    return had_unread;
}

std::map<std::string, std::uint32_t> mail_unread_tabs(App& app)
{
    std::map<std::string, std::uint32_t> out;
    auto* watch = watch_of(app);
    if (!watch)
        return out;
    std::lock_guard lock(watch->tabs_mutex);
    for (auto const& [id, tab] : watch->tabs)
        if (above(tab) > 0)
            out[id] = above(tab);
    return out;
}

std::map<std::string, std::uint64_t> unread_by_workspace(App& app)
{
    std::map<std::string, std::uint64_t> out;
    auto* watch = watch_of(app);
    if (!watch)
        return out;
    std::lock_guard lock(watch->tabs_mutex);
    for (auto const& [id, tab] : watch->tabs)
        if (above(tab) > 0)
            out[tab.workspace_id] += above(tab);
    return out;
}

std::vector<std::pair<std::string, std::uint64_t>> workspaces_needing_alert(App& app)
{
    auto unread = unread_by_workspace(app);
    std::vector<std::pair<std::string, std::uint64_t>> out;
    auto* watch = watch_of(app);
    if (!watch)
        return out;
    std::lock_guard lock(watch->alerted_mutex);
    std::erase_if(watch->alerted, [&](std::string const& workspace) { return !unread.contains(workspace); });
    for (auto const& [workspace, count] : unread)
        if (watch->alerted.insert(workspace).second)
            out.emplace_back(workspace, count);
    return out;
}

std::vector<std::pair<std::string, std::uint64_t>> pending_alerts(App& app, sql::Connection& connection)
{
    app.emit("mail-unread-changed", nullptr);
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (auto const& [workspace, count] : workspaces_needing_alert(app)) {
        auto name = connection.query_text("SELECT name FROM workspaces WHERE id = ?1", workspace);
        out.emplace_back(name && *name ? **name : std::string("A workspace"), count);
    }
    return out;
}

void announce(App& app, std::vector<std::pair<std::string, std::uint64_t>> const& alerts)
{
    for (auto const& [name, count] : alerts)
        alerts::alert_silent_in(app, name, "New email", fmt::format("{} - {} new email{}", name, count, count == 1 ? "" : "s"));
}

void register_commands(commands::Registry& registry)
{
    registry.add("mail_unread_tabs", [](commands::Call& call) -> Result<commands::Answer> {
        commands::Answer out = commands::Answer::object();
        for (auto const& [tab, count] : mail_unread_tabs(call.app()))
            out[tab] = count;
        return out;
    });
    registry.add("mail_unread_workspaces", [](commands::Call& call) -> Result<commands::Answer> {
        commands::Answer out = commands::Answer::object();
        for (auto const& [workspace, count] : unread_by_workspace(call.app()))
            out[workspace] = count;
        return out;
    });
}

} // namespace tovelin::contacts::mailwatch
