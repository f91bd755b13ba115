#pragma once

#include "core/app.h"
#include "core/expected.h"
#include "core/http_client.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

// The cloud files subsystem object: the client that moves file content to and from the storage
// addresses the product API hands out, and the progress ids of uploads the user asked to stop.
namespace tovelin::files {

// The tab layer above: shows a private local copy of a cloud file in a new tab of a workspace's
// own window. Answers the tab layer's failure text ("Open the Workspace first." and the like).
class CopyTabs {
public:
    virtual ~CopyTabs() = default;
    virtual Result<void> open_copy(std::string const& workspace_id, std::filesystem::path const& path) = 0;
};

class Files {
public:
    Files(App& app, CopyTabs& tabs);
    Files(Files const&) = delete;
    Files& operator=(Files const&) = delete;

    [[nodiscard]] App& app() { return m_app; }
    [[nodiscard]] CopyTabs& tabs() { return m_tabs; }
    // Sends none of the product API's headers; no limit on a whole transfer, only on a stalled one.
    [[nodiscard]] http::Client const& storage() const { return *m_storage; }

    // The cancel set: an id stays until the upload with that id has ended its transfer.
    void ask_cancel(std::string const& progress_id);
    [[nodiscard]] bool cancel_asked(std::string const& progress_id);
    void forget_cancel(std::string const& progress_id);

private:
    App& m_app;
    CopyTabs& m_tabs;
    std::unique_ptr<http::Client> m_storage;
    std::mutex m_cancels_mutex; // guards m_cancels
    std::set<std::string> m_cancels;
};

// The App's files object; start-up makes it, so asking before is a programming error.
[[nodiscard]] Files& of(App&);

} // namespace tovelin::files
