#pragma once

#include "core/app.h"
#include "workspaces/workspace_store_services.h"

#include <memory>

// The workspaces subsystem object: what the workspace commands call in the subsystems built
// above it (workspace_store_services.h), handed to its constructor by start-up.
namespace tovelin::workspaces {

struct WorkspacesBooks;

class Workspaces {
public:
    Workspaces(App& app, Services& services);
    ~Workspaces();
    Workspaces(Workspaces const&) = delete;
    Workspaces& operator=(Workspaces const&) = delete;

    [[nodiscard]] App& app() { return m_app; }
    [[nodiscard]] Services& services() { return m_services; }
    // The workspace code's own records (workspaces_state.h).
    [[nodiscard]] WorkspacesBooks& books() { return *m_books; }

private:
    App& m_app;
    Services& m_services;
    std::unique_ptr<WorkspacesBooks> m_books;
};

// The App's workspaces object; start-up makes it, so asking before is a programming error.
[[nodiscard]] Workspaces& of(App&);

} // namespace tovelin::workspaces
