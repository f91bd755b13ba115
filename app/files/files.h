#pragma once

#include "core/app.h"
#include "core/http_client.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>

// The cloud files subsystem object: the client that moves file content to and from the storage
// addresses the product API hands out, and the progress ids of uploads the user asked to stop.
namespace tovelin::files {

class Files {
public:
    explicit Files(App& app);
    Files(Files const&) = delete;
    Files& operator=(Files const&) = delete;

    [[nodiscard]] App& app() { return m_app; }
    // Sends none of the product API's headers; no limit on a whole transfer, only on a stalled one.
    [[nodiscard]] http::Client const& storage() const { return *m_storage; }

    // The cancel set: an id stays until the upload with that id has ended its transfer.
    void ask_cancel(std::string const& progress_id);
    [[nodiscard]] bool cancel_asked(std::string const& progress_id);
    void forget_cancel(std::string const& progress_id);

private:
    App& m_app;
    std::unique_ptr<http::Client> m_storage;
    std::mutex m_cancels_mutex; // guards m_cancels
    std::set<std::string> m_cancels;
};

// The App's files object; start-up makes it, so asking before is a programming error.
[[nodiscard]] Files& of(App&);

} // namespace tovelin::files
