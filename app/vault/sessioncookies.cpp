/*
 * Turns cookie records into sealed JSON and back, sorts out those of certain domains, and tracks
 * which workspace ids are claimed. Sealing writes the JSON first and then protects the bytes;
 * opening unprotects them and runs the strict parser, which accepts a list whole or not at all.
 * Small helpers shorten cookie names into one line of text. The claimed ids live in a Booted that
 * the caller passes in, and its mutex guards each access to them here.
 */
#include "vault/sessioncookies.h"

#include "core/app.h"
#include "core/text.h"
#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <set>

namespace tovelin::vault::sessioncookies {

namespace {

// Google's registrable domain, the one it serves user content from, and YouTube's.
constexpr std::array<std::string_view, 3> LEFT_OUT_DOMAINS { "google.com", "googleusercontent.com", "youtube.com" };

// The order decides which key is named in the error when several are missing.
constexpr std::array<std::string_view, 7> KEYS { "name", "value", "domain", "path", "secure", "http_only", "same_site" };

std::string normalise_domain(std::string_view domain)
{
    std::string out(text::trim(domain));
    // Cookie domains may start with a dot, so ".Google.com" becomes "google.com". Text made only
    // of dots becomes empty.
    auto dots = out.find_first_not_of('.');
    out.erase(0, dots == std::string::npos ? out.size() : dots);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool left_out(std::string_view domain)
{
    auto normalised = normalise_domain(domain);
    return std::any_of(LEFT_OUT_DOMAINS.begin(), LEFT_OUT_DOMAINS.end(), [&](std::string_view out) {
        // A longer domain must have a dot right before the matched ending: "mail.google.com" has
        // one at index 4 and matches, while "notgoogle.com" has a "t" at index 2 and does not. The
        // size test comes first so that the index cannot underflow.
        return normalised == out || (normalised.size() > out.size() && normalised.ends_with(out) && normalised[normalised.size() - out.size() - 1] == '.');
    });
}

// The keys of each object of the top-level array, in order, to find one given twice (the parsed
// JSON keeps only the last).
bool has_duplicate_key(std::string_view text)
{
    bool duplicate = false;
    // One set of seen keys per object still open, so the end of a nested object drops its own set
    // and not its parent's.
    std::vector<std::set<std::string>> open;
    auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        // Keys of an object directly inside the top-level array arrive at depth 2. In
        // [{"a":1,"a":2}] the second insert of "a" fails and sets the flag; keys nested deeper are
        // not compared.
        if (event == Event::object_start)
            open.emplace_back();
        else if (event == Event::object_end && !open.empty())
            open.pop_back();
        else if (event == Event::key && depth == 2 && !open.empty() && !open.back().insert(parsed.get<std::string>()).second)
            duplicate = true;
        return true;
    };
    try {
        // Only the walk's duplicate check is wanted; the parsed value is not.
        [[maybe_unused]] auto parsed = nlohmann::json::parse(text, callback);
    } catch (nlohmann::json::exception const&) {
        // Malformed text is not reported here; from_json_text has already parsed the same text by
        // the time it asks.
        return false;
    }
    return duplicate;
}

} // namespace

std::string to_json_text(std::vector<CookieRec> const& records)
{
    // ordered_json keeps the keys in the order written.
    auto array = nlohmann::ordered_json::array();
    // Each inner list is made of pairs that start with a string, so the library builds an object
    // from it. With no records the text is "[]", which from_json_text reads back as an empty list.
    // Strings must be valid UTF-8, or dump throws.
    for (auto const& record : records)
        array.push_back({ { "name", record.name }, { "value", record.value }, { "domain", record.domain }, { "path", record.path },
            { "secure", record.secure }, { "http_only", record.http_only }, { "same_site", record.same_site } });
    return array.dump();
}

Result<std::vector<CookieRec>> from_json_text(std::string_view text)
{
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text);
    } catch (nlohmann::json::exception const& error) {
        return fail(error.what());
    }
    if (!parsed.is_array())
        return fail("invalid type: expected a sequence");
    // Needs its own pass over the text, because in parsed the earlier value is already gone.
    if (has_duplicate_key(text))
        return fail("duplicate field");
    std::vector<CookieRec> records;
    for (auto const& item : parsed) {
        if (!item.is_object())
            return fail("invalid type: expected struct CookieRec");
        // Checked before any value is read, so a missing key gets its own message; extra keys are
        // ignored.
        for (auto key : KEYS)
            if (!item.contains(key))
                return fail("missing field `" + std::string(key) + "`");
        try {
            CookieRec record;
            record.name = item.at("name").get<std::string>();
            record.value = item.at("value").get<std::string>();
            record.domain = item.at("domain").get<std::string>();
            record.path = item.at("path").get<std::string>();
            record.secure = item.at("secure").get<bool>();
            record.http_only = item.at("http_only").get<bool>();
            // get would quietly turn 1.5 into 1, so the type is tested first.
            if (!item.at("same_site").is_number_integer())
                return fail("invalid type: expected i32");
            record.same_site = item.at("same_site").get<std::int32_t>();
            records.push_back(std::move(record));
        } catch (nlohmann::json::exception const& error) {
            return fail(error.what());
        }
    }
    return records;
}

Split continuation_split(std::vector<CookieRec> const& records)
{
    // Both lists keep the input order. A record left out survives only as its name, without its
    // value.
    Split split;
    for (auto const& record : records) {
        if (left_out(record.domain))
            split.left_out.push_back(record.name);
        else
            split.keep.push_back(record);
    }
    return split;
}

std::string cap(std::string_view text)
{
    if (text.size() <= 200)
        return std::string(text);
    // 197 bytes plus three dots make the limit of 200. The byte at cut is the first one dropped:
    // if a two-byte character fills 196 and 197, cut moves back to 196 and the result is 199
    // bytes.
    std::size_t cut = 197;
    // Step back over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut)) + "...";
}

std::string join_capped(std::vector<std::string> const& names)
{
    std::string joined;
    for (auto const& name : names) {
        if (!joined.empty())
            joined += ", ";
        joined += name;
    }
    return cap(joined);
}

std::string cookie_names(std::vector<CookieRec> const& records)
{
    std::vector<std::string> names;
    for (auto const& record : records)
        names.push_back(record.name);
    return join_capped(names);
}

bool claim_boot(Booted& booted, std::string_view workspace_id)
{
    // The search and the insert share one lock, so of two threads claiming the same id only one
    // gets true.
    std::lock_guard lock(booted.mutex);
    if (std::find(booted.ids.begin(), booted.ids.end(), workspace_id) != booted.ids.end())
        return false;
    booted.ids.emplace_back(workspace_id);
    return true;
}

std::vector<std::string> booted_ids(Booted& booted)
{
    // The copy is made before the lock is released, so the caller can walk it without the mutex.
    std::lock_guard lock(booted.mutex);
    return booted.ids;
}

void profile_closed(Booted& booted, std::string_view workspace_id)
{
    std::lock_guard lock(booted.mutex);
    // After this claim_boot succeeds again for the id; an id that is not listed changes nothing.
    std::erase(booted.ids, std::string(workspace_id));
}

std::optional<std::vector<std::uint8_t>> seal(App& app, std::vector<CookieRec> const& records)
{
    auto text = to_json_text(records);
    return platform::dpapi_protect(app, std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size()));
}

std::expected<std::vector<CookieRec>, OpenError> open_sealed(App& app, std::vector<std::uint8_t> const& bytes)
{
    // Unseal means the bytes could not be unprotected; Format means they could, but the text
    // inside was refused. The parser's message is dropped.
    auto opened = platform::dpapi_unprotect(app, bytes);
    if (!opened)
        return std::unexpected(OpenError::Unseal);
    // The view borrows the buffer of opened, and the records hold their own copies of the strings.
    auto read = from_json_text(std::string_view(reinterpret_cast<char const*>(opened->data()), opened->size()));
    if (!read)
        return std::unexpected(OpenError::Format);
    return std::move(*read);
}

} // namespace tovelin::vault::sessioncookies
