/*
 * Hands the workspace and path to the tab code and returns its result unchanged.
 */
#include "startup/file_tabs.h"

#include "tabs/tabs_commands.h"

namespace tovelin::startup {

Result<void> CopyTabsOfApp::open_copy(std::string const& workspace_id, std::filesystem::path const& path)
{
    return tabs::create_local_copy_tab(m_app, workspace_id, path);
}

} // namespace tovelin::startup
