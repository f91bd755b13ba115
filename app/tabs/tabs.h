#pragma once

#include "core/app.h"
#include "core/expected.h"

#include <memory>
#include <string>

// The tabs subsystem object: what the tab code calls in the window layer above it, handed to its
// constructor by start-up.
namespace tovelin::tabs {

// The tab views as the window layer builds and watches them.
class Views {
public:
    virtual ~Views() = default;
    // Builds a tab's web view, hidden, in the window `window_label`.
    virtual Result<void> build_tab_webview(
        std::string const& window_label, std::string const& workspace_id, std::string const& tab_id, std::string const& url)
        = 0;
    // Keeps the window's chrome views above its tab views.
    virtual void lift_chrome(std::string const& window_label) = 0;
    // A tab was closed: the live camera and microphone bookkeeping forgets it.
    virtual void tab_closed(std::string const& tab_id) = 0;
    // Whether the tab view (by label) has a live camera or microphone capture.
    virtual bool is_capturing(std::string const& view_label) = 0;
    // A tab's view was shown in its window (the user sees what it holds).
    virtual void tab_shown(std::string const& /*tab_id*/) { }
};

// Made by start-up (and by test fixtures) and owned by the App; the tab code reaches it through
// `tabs::of(app)`.
struct TabsBooks;

class Tabs {
public:
    Tabs(App& app, Views& views);
    ~Tabs();
    Tabs(Tabs const&) = delete;
    Tabs& operator=(Tabs const&) = delete;

    [[nodiscard]] App& app() { return m_app; }
    [[nodiscard]] Views& views() { return m_views; }
    // The tab code's own records (tabs_state.h).
    [[nodiscard]] TabsBooks& books() { return *m_books; }

private:
    App& m_app;
    Views& m_views;
    std::unique_ptr<TabsBooks> m_books;
};

// The App's tabs object; start-up makes it, so asking before is a programming error.
[[nodiscard]] Tabs& of(App&);

} // namespace tovelin::tabs
