/*
 * Holds the one engine delegate and passes simulated page and engine events to it, while keeping
 * per-view flags and logs of requests for a test to read back. Functions that touch both shell
 * state and the delegate change the state under m_state_mutex, release their own lock, and then
 * call the delegate through the pointer engine() returns. Without a delegate most events are
 * dropped, but media requests are denied and downloads refused, so those callers still get an
 * answer. A download runs from begin_download through the delegate's answer to end_download.
 */
#include "headless/headless_shell.h"

#include <utility>

// The web-engine side of the in-memory shell: the delegate the application attaches, the per-view
// engine flags, and the functions a test calls to raise what a page or the engine would.
namespace tovelin::headless {

namespace {

std::unexpected<std::string> no_view(std::string_view label) { return std::unexpected("no web view labelled " + std::string(label)); }

} // namespace

// The first non-null delegate stays for good. Attaching the same one again returns true and a
// different one returns false; a null pointer returns false and leaves the slot open if nothing
// was attached yet.
bool HeadlessShell::attach_engine(std::shared_ptr<shell::EngineDelegate> delegate)
{
    std::lock_guard lock(m_state_mutex);
    if (m_engine)
        return m_engine == delegate;
    m_engine = std::move(delegate);
    return m_engine != nullptr;
}

// Returns a shared_ptr copy, so the delegate stays alive for the length of a call made after the
// lock is released.
std::shared_ptr<shell::EngineDelegate> HeadlessShell::engine() const
{
    std::lock_guard lock(m_state_mutex);
    return m_engine;
}

bool HeadlessShell::has_engine() const { return engine() != nullptr; }

std::vector<shell::PageScript> HeadlessShell::tab_scripts() const
{
    auto delegate = engine();
    if (!delegate)
        return {};
    return delegate->tab_scripts();
}

std::string HeadlessShell::page_renderer() const
{
    auto delegate = engine();
    return delegate ? delegate->page_renderer() : std::string();
}

std::optional<std::string> HeadlessShell::renderer_probe()
{
    auto delegate = engine();
    return delegate ? delegate->renderer_probe() : std::nullopt;
}

void HeadlessShell::fire_renderer_probed(std::string const& gl)
{
    if (auto delegate = engine())
        delegate->renderer_probed(gl);
}

Expected<void> HeadlessShell::set_muted(std::string_view label, bool muted)
{
    std::lock_guard lock(m_state_mutex);
    auto* view = find_view(label);
    if (!view)
        return no_view(label);
    view->muted = muted;
    return {};
}

// Every call on an existing view is counted, even when nothing was being captured. The delegate
// hears of it only if the capture state really changes, because fire_capture drops repeats.
Expected<void> HeadlessShell::stop_capture(std::string_view label)
{
    {
        std::lock_guard lock(m_state_mutex);
        auto* view = find_view(label);
        if (!view)
            return no_view(label);
        ++view->capture_stops;
    }
    // Called after the block above has released the lock, since fire_capture goes on to call the
    // delegate.
    fire_capture(label, shell::CaptureState {});
    return {};
}

bool HeadlessShell::is_inspector_open(std::string_view label) const
{
    std::lock_guard lock(m_state_mutex);
    auto const* view = find_view(label);
    return view && view->inspector_open;
}

Expected<void> HeadlessShell::set_inspector_open(std::string_view label, bool open)
{
    std::lock_guard lock(m_state_mutex);
    auto* view = find_view(label);
    if (!view)
        return no_view(label);
    view->inspector_open = open;
    return {};
}

std::optional<std::string> HeadlessShell::focused_webview_label() const { return focused_webview(); }

Expected<void> HeadlessShell::evaluate_script_isolated(std::string_view label, std::string_view script)
{
    std::lock_guard lock(m_state_mutex);
    if (!find_view(label))
        return no_view(label);
    // The script is recorded with the current m_clock reading; it is not run here.
    m_scripts.push_back(ScriptRecord { std::string(label), std::string(script), m_clock(), true });
    return {};
}

// This flag is what lets pdf_reroute consult the delegate for the view.
Expected<void> HeadlessShell::set_showing_pdf(std::string_view label, bool showing)
{
    std::lock_guard lock(m_state_mutex);
    auto* view = find_view(label);
    if (!view)
        return no_view(label);
    view->showing_pdf = showing;
    return {};
}

// Returns the address to load in place of the script. Null means there is no delegate, the view is
// unknown or not showing a PDF, or the delegate found no target in the script.
std::optional<std::string> HeadlessShell::pdf_reroute(std::string_view label, std::string_view script)
{
    auto delegate = engine();
    if (!delegate)
        return std::nullopt;
    {
        std::lock_guard lock(m_state_mutex);
        auto const* view = find_view(label);
        if (!view || !view->showing_pdf)
            return std::nullopt;
    }
    auto target = delegate->pdf_script_target(std::string(label), std::string(script));
    if (target)
        delegate->log("eval in a PDF document rerouted to loadRequest: " + *target);
    return target;
}

void HeadlessShell::fire_navigation(std::string_view label, shell::NavEvent const& event)
{
    if (auto delegate = engine())
        delegate->navigation(std::string(label), event);
}

// The error page is stored before the Failed event goes out, so a delegate that reacts to the
// event finds it already in place. If the delegate supplies no page, the view keeps the error_page
// it had. The event is sent even when no view has the label.
void HeadlessShell::fire_load_failure(std::string_view label, shell::LoadFailure const& failure)
{
    auto delegate = engine();
    if (!delegate)
        return;
    if (auto page = delegate->error_page(std::string(label), failure)) {
        std::lock_guard lock(m_state_mutex);
        if (auto* view = find_view(label))
            view->error_page = std::move(*page);
    }
    delegate->navigation(std::string(label), shell::NavEvent { shell::NavEventKind::Failed, {}, failure.code });
}

// The answer may come before this returns, as it does without a delegate, or later, whenever the
// delegate uses the decision it was given. The callback is invoked without a check, so it must not
// be empty.
void HeadlessShell::request_media(std::string_view label, std::string_view origin, std::string_view kind, std::function<void(bool)> answered)
{
    auto delegate = engine();
    if (!delegate) {
        // Nobody can ask the user: the request is denied.
        answered(false);
        return;
    }
    delegate->media_permission(std::string(label), std::string(origin), std::string(kind),
        shell::MediaDecision([answered = std::move(answered)](bool allow) { answered(allow); }));
}

// Reports changes only: an unknown view, or a state equal to the stored one, ends here without
// reaching the delegate.
void HeadlessShell::fire_capture(std::string_view label, shell::CaptureState const& state)
{
    {
        std::lock_guard lock(m_state_mutex);
        auto* view = find_view(label);
        if (!view || view->capture == state)
            return;
        view->capture = state;
    }
    if (auto delegate = engine())
        delegate->capture_changed(std::string(label), state);
}

void HeadlessShell::fire_process_terminated(std::string_view label)
{
    if (auto delegate = engine())
        delegate->process_terminated(std::string(label));
}

void HeadlessShell::fire_did_close(std::string_view label)
{
    if (auto delegate = engine())
        delegate->did_close(std::string(label));
}

void HeadlessShell::fire_save_data(std::string_view label, std::vector<std::uint8_t> data, std::string_view suggested_name,
    std::string_view mime_type, std::string_view url)
{
    if (auto delegate = engine())
        delegate->save_data(std::string(label), std::move(data), std::string(suggested_name), std::string(mime_type), std::string(url));
}

void HeadlessShell::fire_engine_log(std::string_view line)
{
    if (auto delegate = engine())
        delegate->log(std::string(line));
}

void HeadlessShell::fire_page_message(shell::PageMessage const& message)
{
    if (auto delegate = engine())
        delegate->page_message(message);
}

// The delegate is told even when no view has the label; only the stored title depends on the view.
void HeadlessShell::fire_title(std::string_view label, std::string_view title)
{
    {
        std::lock_guard lock(m_state_mutex);
        if (auto* view = find_view(label))
            view->title = std::string(title);
    }
    if (auto delegate = engine())
        delegate->title_changed(std::string(label), std::string(title));
}

// The returned id is the handle for download_answer and end_download. The delegate may answer
// during this call or afterwards.
std::uint64_t HeadlessShell::begin_download(std::string_view label, std::string_view url, std::string_view suggested_name)
{
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_state_mutex);
        id = m_next_download++;
        // The entry is stored before the delegate is asked, so an immediate answer finds it. The
        // outer optional starts empty, which means not answered yet.
        m_downloads[id] = Download { std::string(label), std::string(url), std::nullopt, false };
    }
    // The first answer wins and later ones are ignored. An empty path is still stored as an
    // answer, which keeps a refusal apart from no answer. The lambda holds a plain this pointer,
    // so the shell must outlive every copy of it.
    auto record = [this, id](std::optional<std::filesystem::path> path) {
        std::lock_guard lock(m_state_mutex);
        auto& download = m_downloads[id];
        if (!download.answer)
            download.answer = std::move(path);
    };
    auto delegate = engine();
    if (!delegate) {
        record(std::nullopt);
        return id;
    }
    delegate->download_requested(shell::DownloadStart { id, std::string(label), std::string(url), std::string(suggested_name) },
        shell::DownloadAnswer(record));
    return id;
}

// The two optional layers give three outcomes: an empty outer one for an unknown id or a pending
// answer, an empty inner one for a refusal, and a path for an accepted download.
std::optional<std::optional<std::filesystem::path>> HeadlessShell::download_answer(std::uint64_t id) const
{
    std::lock_guard lock(m_state_mutex);
    auto found = m_downloads.find(id);
    if (found == m_downloads.end())
        return std::nullopt;
    return found->second.answer;
}

// Ends a download once, and only if it was answered with a path; unknown, pending, refused and
// already ended ids are ignored.
void HeadlessShell::end_download(std::uint64_t id, bool ok, std::optional<std::filesystem::path> reported)
{
    shell::DownloadEnd end;
    {
        std::lock_guard lock(m_state_mutex);
        auto found = m_downloads.find(id);
        if (found == m_downloads.end() || found->second.ended || !found->second.answer || !*found->second.answer)
            return;
        found->second.ended = true;
        // A reported path takes precedence over the answered one. With an answer of /tmp/a.pdf and
        // nothing reported, the event carries /tmp/a.pdf, whether ok is true or false.
        end = shell::DownloadEnd { id, found->second.label, found->second.url, reported ? reported : *found->second.answer, ok };
    }
    if (auto delegate = engine())
        delegate->download_ended(end);
}

Expected<void> HeadlessShell::download_uri(std::string_view label, std::string_view url)
{
    std::lock_guard lock(m_state_mutex);
    if (!find_view(label))
        return no_view(label);
    // Logged as the label, a space and the URL. No download entry is created, so there is no id to
    // answer or end.
    m_uri_downloads.push_back(std::string(label) + " " + std::string(url));
    return {};
}

std::vector<std::string> HeadlessShell::uri_downloads() const
{
    std::lock_guard lock(m_state_mutex);
    return m_uri_downloads;
}

// Records the path without checking that it exists, and always succeeds.
Expected<void> HeadlessShell::reveal_file(std::filesystem::path const& path)
{
    std::lock_guard lock(m_state_mutex);
    m_revealed.push_back(path);
    return {};
}

std::vector<std::filesystem::path> HeadlessShell::revealed_files() const
{
    std::lock_guard lock(m_state_mutex);
    return m_revealed;
}

// Plays a page asking for a new window. The delegate first decides by returning a popup or
// nothing, then the window and its view are built, and the label is returned only if both
// succeeded.
std::optional<std::string> HeadlessShell::request_window(shell::NewWindowRequest const& request)
{
    auto delegate = engine();
    if (!delegate)
        return std::nullopt;
    auto popup = delegate->new_window_request(request);
    if (!popup)
        return std::nullopt;
    std::optional<std::string> error;
    {
        std::lock_guard lock(m_state_mutex);
        // Reached only once the delegate has agreed to a popup, so a declined request leaves the
        // armed error for the next one. The exchange makes it fail a single build.
        error = std::exchange(m_popup_build_error, std::nullopt);
    }
    Expected<void> result;
    if (error) {
        result = std::unexpected(*error);
    } else {
        shell::WindowSpec window;
        window.label = popup->label;
        window.title = popup->title;
        window.width = popup->width;
        window.height = popup->height;
        // The window comes first because the view names it as its parent; both share the popup's
        // label, and the view fills the window from 0, 0.
        result = create_window(window);
        if (result) {
            shell::WebViewSpec view;
            view.label = popup->label;
            view.window = popup->label;
            view.kind = shell::ViewKind::Tab;
            view.url = "about:blank";
            view.bounds = shell::Rect { 0, 0, popup->width, popup->height };
            result = create_webview(view);
        }
    }
    // The callback is optional and hears of failure as well as success, before this function
    // returns.
    if (popup->built)
        popup->built(result);
    if (!result)
        return std::nullopt;
    return popup->label;
}

void HeadlessShell::fail_next_popup_build(std::string error)
{
    std::lock_guard lock(m_state_mutex);
    m_popup_build_error = std::move(error);
}

Expected<void> HeadlessShell::print_webview(std::string_view label)
{
    std::lock_guard lock(m_state_mutex);
    if (!find_view(label))
        return no_view(label);
    // Only the label is recorded, once per call, so printing a view twice lists it twice in
    // prints().
    m_prints.emplace_back(label);
    return {};
}

std::vector<std::string> HeadlessShell::prints() const
{
    std::lock_guard lock(m_state_mutex);
    return m_prints;
}

} // namespace tovelin::headless
