#pragma once

#include "core/app.h"
#include "files/files.h"

// The cloud files' call upward into the tab layer, answered by start-up.
namespace tovelin::startup {

// A private copy of a cloud file opens in a new tab of the workspace's own window.
class CopyTabsOfApp final : public files::CopyTabs {
public:
    explicit CopyTabsOfApp(App& app)
        : m_app(app)
    {
    }
    Result<void> open_copy(std::string const& workspace_id, std::filesystem::path const& path) override;

private:
    App& m_app;
};

} // namespace tovelin::startup
