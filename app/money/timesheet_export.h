#pragma once

#include "core/app.h"
#include "core/commands.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// Files the front end builds in memory (timesheet workbooks and reports, the invoices CSV) and
// the back end saves where the user chooses in the shell's save dialog.
namespace tovelin::money::timesheet {

// The one file type a save dialog offers: its name and its extension without the dot.
struct SaveFilter {
    std::string name;
    std::string extension;
};

// Shows the save dialog on the main thread and waits for the user; none when they cancel or the
// loop ends first. The dialog has `title`, belongs to the window of the view `from` (the view that
// asked) and opens in `save_folder()`. Call it from a worker thread only (the dialog answers on the
// main thread).
// Where save dialogs open: the user's Downloads folder, else the home folder; none only when the
// system names no home at all.
[[nodiscard]] std::optional<std::filesystem::path> save_folder();

[[nodiscard]] std::optional<std::filesystem::path> ask_save_path(App&, std::string const& suggested_name, SaveFilter const& filter,
    std::string const& title, std::string const& from);

// Creates or replaces `path` with `bytes`; the system error of the failed step, or none.
[[nodiscard]] std::optional<std::error_code> write_file(std::filesystem::path const& path, std::string_view bytes);

// What the message dialog says when an export of this kind ("workbook", "report") could not be
// written with this error.
[[nodiscard]] std::string write_failure_text(std::string_view kind, std::error_code const& error);

// Writes the export; true when written. A failure is logged ("export: ..."), told to the user in a
// message dialog titled "Couldn't save the file", and answers false once the dialog is dismissed.
// Any thread but the main one (the dialog waits for the user).
[[nodiscard]] bool write_export(App&, std::filesystem::path const& path, std::string_view bytes, std::string_view kind);

// Registers "save_timesheet_pdf", "save_timesheet_xlsx" and "save_invoice_csv", and "render_pdf"
// (pdf_render.h) that makes the documents saved or filed.
void register_export_commands(commands::Registry& registry);

} // namespace tovelin::money::timesheet
