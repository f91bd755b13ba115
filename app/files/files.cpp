#include "files/files.h"

namespace tovelin::files {

namespace {
    std::unique_ptr<http::Client> storage_client()
    {
        http::ClientOptions options;
        options.default_headers.clear();
        // The whole transfer has no limit (a large file takes what it takes); a stalled one is
        // given up per request.
        options.total_timeout = std::chrono::milliseconds(0);
        return http::Client::create(std::move(options));
    }
} // namespace

Files::Files(App& app, CopyTabs& tabs)
    : m_app(app)
    , m_tabs(tabs)
    , m_storage(storage_client())
{
}

void Files::ask_cancel(std::string const& progress_id)
{
    std::lock_guard lock(m_cancels_mutex);
    m_cancels.insert(progress_id);
}

bool Files::cancel_asked(std::string const& progress_id)
{
    std::lock_guard lock(m_cancels_mutex);
    return m_cancels.contains(progress_id);
}

void Files::forget_cancel(std::string const& progress_id)
{
    std::lock_guard lock(m_cancels_mutex);
    m_cancels.erase(progress_id);
}

Files& of(App& app) { return app.state<Files>(); }

} // namespace tovelin::files
