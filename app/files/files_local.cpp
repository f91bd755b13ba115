/*
 * Lists a folder tree as flat JSON entries for an upload, and lets a worker ask the user for
 * paths. picked_folder names the folder and hands it to walk_dir, which starts a recursive walk
 * with a fresh set of visited folders; names pass through lossy on their way into the JSON. choose
 * posts the chooser to the main thread and blocks on a future until the callback delivers, so on
 * the main thread it would wait for itself.
 */
#include "files/files_local.h"

#include <algorithm>
#include <future>
#include <set>

namespace tovelin::files {

namespace fs = std::filesystem;

namespace {
    std::string lossy(fs::path const& path)
    {
        // Bytes that are not UTF-8 read as U+FFFD, so the front end always gets valid text.
        auto raw = path.native();
        std::string out;
        for (std::size_t at = 0; at < raw.size();) {
            auto byte = static_cast<unsigned char>(raw[at]);
            int extra = byte < 0x80 ? 0 : (byte >> 5) == 0x6 ? 1 : (byte >> 4) == 0xE ? 2 : (byte >> 3) == 0x1E ? 3 : -1;
            // A sequence cut off by the end is bad as well: a final 0xE2 wants two more bytes.
            // Only one byte is replaced and the next is tried as a start, so in "a\xFFb" both
            // letters survive.
            bool ok = extra >= 0 && at + static_cast<std::size_t>(extra) < raw.size();
            for (int i = 1; ok && i <= extra; ++i)
                ok = (static_cast<unsigned char>(raw[at + static_cast<std::size_t>(i)]) & 0xC0) == 0x80;
            if (!ok) {
                out += "\xEF\xBF\xBD";
                ++at;
                continue;
            }
            out.append(raw, at, static_cast<std::size_t>(extra) + 1);
            at += static_cast<std::size_t>(extra) + 1;
        }
        return out;
    }

    Result<void> walk(fs::path const& dir, std::string const& prefix, nlohmann::ordered_json& out, std::set<fs::path>& seen)
    {
        std::error_code error;
        auto real = fs::canonical(dir, error);
        // Compared by canonical path, so a link back to an ancestor ends here. Its own entry has
        // been appended by then; only the contents are not repeated.
        if (!error && !seen.insert(real).second)
            return {};
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
            entries.push_back(*it);
        if (error)
            return fail(error.message());
        // A directory iterator gives no particular order; sorting makes the result repeatable.
        std::ranges::sort(entries, [](auto const& a, auto const& b) { return a.path().filename().native() < b.path().filename().native(); });
        for (auto const& entry : entries) {
            auto name = lossy(entry.path().filename());
            auto rel = prefix.empty() ? name : prefix + "/" + name;
            std::error_code kind_error;
            // Follows links, so a link to a folder counts as a folder.
            bool is_dir = fs::is_directory(entry.path(), kind_error);
            // Appended before the walk into it, so a reader meets a folder before the entries that
            // name it as `parent`. A folder carries an empty `localPath`.
            out.push_back(nlohmann::ordered_json { { "rel", rel }, { "parent", prefix }, { "name", name }, { "isDir", is_dir },
                                                   { "localPath", is_dir ? std::string() : lossy(fs::absolute(entry.path())) } });
            if (is_dir)
                TV_TRY_VOID(walk(entry.path(), rel, out, seen));
        }
        return {};
    }
} // namespace

Result<void> walk_dir(fs::path const& dir, std::string const& prefix, nlohmann::ordered_json& out)
{
    std::set<fs::path> seen;
    return walk(dir, prefix, out, seen);
}

Result<nlohmann::ordered_json> picked_folder(fs::path const& dir)
{
    auto trimmed = dir;
    // "/home/x/" has an empty last component, so its parent "/home/x" supplies the name "x". The
    // root has no name and is called "Folder".
    if (trimmed.has_filename() == false && trimmed.has_parent_path() && trimmed != trimmed.root_path())
        trimmed = trimmed.parent_path();
    auto name = trimmed.filename().empty() ? std::string("Folder") : lossy(trimmed.filename());
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    TV_TRY_VOID(walk_dir(dir, "", entries));
    return nlohmann::ordered_json { { "name", name }, { "entries", std::move(entries) } };
}

std::optional<std::vector<fs::path>> choose(App& app, std::string const& from, Choose mode, std::string title,
                                            std::optional<std::string> suggested_name)
{
    shell::FileChooserSpec spec;
    spec.mode = mode == Choose::OneFile ? shell::FileChooserSpec::Mode::Open
        : mode == Choose::Files        ? shell::FileChooserSpec::Mode::OpenMultiple
        : mode == Choose::Folder       ? shell::FileChooserSpec::Mode::SelectFolder
                                       : shell::FileChooserSpec::Mode::Save;
    spec.title = std::move(title);
    spec.suggested_name = std::move(suggested_name);
    auto chosen = std::make_shared<std::promise<std::optional<std::vector<fs::path>>>>();
    auto answer = chosen->get_future();
    // The chooser belongs to the main thread; this worker waits for the user holding nothing.
    bool posted = app.shell().post_to_main([&app, spec = std::move(spec), chosen, from]() mutable {
        spec.parent = app.shell().webview_window(from);
        // When no webview answers to `from`, a window of that name serves as the parent.
        if (!spec.parent && app.shell().has_window(from))
            spec.parent = from;
        app.shell().choose_files(spec, [chosen](std::vector<fs::path> paths) {
            // Empty paths are dropped first, so a choice of nothing else reads as a cancel.
            std::erase_if(paths, [](fs::path const& path) { return path.empty(); });
            if (paths.empty())
                chosen->set_value(std::nullopt);
            else
                chosen->set_value(std::move(paths));
        });
    });
    if (!posted)
        return std::nullopt;
    try {
        return answer.get();
    } catch (std::future_error const&) {
        return std::nullopt; // the loop ended before the user answered
    }
}

} // namespace tovelin::files
