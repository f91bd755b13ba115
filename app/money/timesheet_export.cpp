/*
 * Saves finished files where the user chooses. A command handler takes the content from its
 * arguments and asks for a path through ask_save_path, which posts the dialog to the main thread
 * and blocks on a future; write_file then puts the bytes on disk. Timesheet exports go through
 * write_export, which tells the user about a failed write and answers false, while the invoices
 * CSV calls write_file directly and returns the failure as the command's error. A cancelled dialog
 * answers false in both cases.
 */
#include "money/timesheet_export.h"

#include "core/app.h"
#include "core/base64.h"
#include "core/build_info.h"
#include "core/commands.h"
#include "core/debug_log.h"
#include "money/pdf_render.h"
#include "platform/platform.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace tovelin::money::timesheet {

namespace fs = std::filesystem;

namespace {

    // Read this straight after the failed call, since a later system call may overwrite errno. The
    // system category is what write_failure_text compares against.
    std::error_code last_error() { return std::error_code(errno, std::system_category()); }

    // What differs between the timesheet exports. `word` ends up in the dialog title, the log line
    // and the failure text. The registered handlers keep a pointer to the kind, so it has to
    // outlive them.
    struct ExportKind {
        std::string_view command;
        SaveFilter filter;
        std::string_view word;
    };

    // Answers an error for a missing argument or bad base64, false for a cancelled dialog or a
    // failed write, and true once the file is written.
    Result<nlohmann::json> save_export(commands::Call& call, ExportKind const& kind)
    {
        auto name = TV_TRY(call.required<std::string>("defaultName"));
        auto data = TV_TRY(call.required<std::string>("dataBase64"));
        // Undecodable data never reaches a dialog, let alone a file.
        auto bytes = base64::decode(data);
        if (!bytes)
            return fail(fmt::format("decode: {}", bytes.error()));
        auto path = ask_save_path(call.app(), name, kind.filter, fmt::format("Save the timesheet {}", kind.word), call.from());
        if (!path)
            return nlohmann::json(false);
        return nlohmann::json(write_export(call.app(), *path, *bytes, kind.word));
    }

} // namespace

std::optional<fs::path> save_folder()
{
    // Downloads as the desktop names it, else the home folder: never the folder the program was
    // started in (the dialog's own default).
    std::error_code error;
    // The error_code overload makes a missing or unreadable folder count as "not a directory"
    // instead of throwing, so the search moves on to the home folder.
    if (auto downloads = platform::user_folder("XDG_DOWNLOAD_DIR", "Downloads"); !downloads.empty() && fs::is_directory(downloads, error))
        return downloads;
    // An empty HOME counts as unset; otherwise the dialog would be given an empty path.
    if (char const* home = std::getenv("HOME"); home && *home)
        return fs::path(home);
    if (auto const* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return fs::path(entry->pw_dir);
    return std::nullopt;
}

// The calling thread sleeps until the posted task has produced an answer. On the main thread that
// would deadlock, because the same thread has to run the task.
std::optional<fs::path> ask_save_path(App& app, std::string const& suggested_name, SaveFilter const& filter, std::string const& title,
    std::string const& from)
{
    shell::FileChooserSpec spec;
    spec.mode = shell::FileChooserSpec::Mode::Save;
    spec.title = title;
    spec.suggested_name = suggested_name;
    // The extension becomes a pattern, so "pdf" is offered as "*.pdf".
    spec.filters = { { filter.name, { "*." + filter.extension } } };
    spec.initial_folder = save_folder();
    // A promise can't be copied, so the posted task and the dialog's callback share it through a
    // pointer. It accepts one value: a second set_value would throw.
    auto chosen = std::make_shared<std::promise<std::optional<fs::path>>>();
    auto answer = chosen->get_future();
    // The dialog belongs to the main thread; this worker waits for the user without holding it.
    bool posted = app.shell().post_to_main([&app, spec = std::move(spec), chosen, from]() mutable {
        // A view's window, or the view itself when it is a window's own page (the Home window).
        spec.parent = app.shell().webview_window(from);
        if (!spec.parent && app.shell().has_window(from))
            spec.parent = from;
        app.shell().choose_files(spec, [chosen](std::vector<fs::path> paths) {
            // No path, or an empty first one, counts as a cancel. Further paths are ignored, as a
            // save has one target.
            if (paths.empty() || paths.front().empty())
                chosen->set_value(std::nullopt);
            else
                chosen->set_value(paths.front());
        });
    });
    // A task that was not posted will never fulfil the promise, so waiting on the future would not
    // end.
    if (!posted)
        return std::nullopt;
    try {
        return answer.get();
    } catch (std::future_error const&) {
        return std::nullopt; // the loop ended before the user answered
    }
}

std::optional<std::error_code> write_file(fs::path const& path, std::string_view bytes)
{
    // An existing file loses its old contents here, before the first byte is written. The umask
    // narrows mode 0666 for a new file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return last_error();
    std::size_t written = 0;
    // One write may take only part of the data: if 4096 of 10000 bytes go through, the next call
    // starts at offset 4096 with 5904 left. Empty input skips the loop and leaves an empty file.
    while (written < bytes.size()) {
        auto step = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (step < 0) {
            // A signal arrived before anything was written, so the same range is tried again.
            if (errno == EINTR)
                continue;
            // Taken before close, which may change errno.
            auto error = last_error();
            ::close(fd);
            return error;
        }
        written += static_cast<std::size_t>(step);
    }
    // A full disk may only show when the file is closed.
    if (::close(fd) != 0)
        return last_error();
    return std::nullopt;
}

std::string write_failure_text(std::string_view kind, std::error_code const& error)
{
    // An error number has a meaning only within its category, so both must match before the user
    // is told to close the other program.
    if (error.value() == build_info::FILE_BUSY_ERROR && error.category() == std::system_category())
        return fmt::format("Tovelin couldn't save the {} because that file is open in another program (probably Excel or a PDF viewer). "
                           "Close it there and export again, or choose a different name.",
            kind);
    return fmt::format("Tovelin couldn't save the {} here: {}. Try a different folder or name.", kind, error.message());
}

bool write_export(App& app, fs::path const& path, std::string_view bytes, std::string_view kind)
{
    auto error = write_file(path, bytes);
    if (!error)
        return true;
    // The path goes to the log only; the dialog names the kind of file and the reason.
    debug::logf("export: {} not saved to {} - {}", kind, path.string(), error->message());
    shell::AlertSpec alert;
    alert.title = "Couldn't save the file";
    alert.text = write_failure_text(kind, *error);
    alert.level = shell::AlertLevel::Warning;
    alert.buttons = { "OK" };
    (void)app.shell().alert_modal(alert); // the only button is OK; the failure is answered below
    return false;
}

void register_export_commands(commands::Registry& registry)
{
    using commands::Call;
    // The client timesheet is rendered through "render_pdf" before it is saved here.
    pdf::register_commands(registry);
    // Static because the handlers below capture pointers to these kinds and run after this
    // function has returned.
    static ExportKind const PDF { "save_timesheet_pdf", { "PDF document", "pdf" }, "report" };
    static ExportKind const XLSX { "save_timesheet_xlsx", { "Excel workbook", "xlsx" }, "workbook" };
    for (auto const* kind : { &PDF, &XLSX })
        registry.add(kind->command, [kind](Call& call) { return save_export(call, *kind); });
    // The content is written as received, with no base64 step, and a failed write comes back as a
    // "write: ..." error instead of a dialog.
    registry.add("save_invoice_csv", [](Call& call) -> Result<nlohmann::json> {
        auto name = TV_TRY(call.required<std::string>("defaultName"));
        auto content = TV_TRY(call.required<std::string>("content"));
        auto path = ask_save_path(call.app(), name, { "CSV (comma-separated)", "csv" }, "Save the invoices as CSV", call.from());
        if (!path)
            return nlohmann::json(false);
        if (auto error = write_file(*path, content))
            return fail(fmt::format("write: {}", error->message()));
        return nlohmann::json(true);
    });
}

} // namespace tovelin::money::timesheet
