/*
 * Turns virtual engine callbacks into assignable functions, so a test can watch or answer single
 * events without writing its own delegate class. A test fills an EngineHooks and passes it to
 * attach_hooks, which moves it into shared ownership and offers it to the shell's engine. From
 * then on the engine's calls land in the overrides, which run the matching function if one is set
 * and otherwise fall back to doing nothing, an empty answer or the base class.
 */
#pragma once

#include "shell.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

// An engine delegate a test fills with the few events it listens to; every event it leaves out
// keeps the delegate's default (dropped, denied, cancelled or refused).
namespace tovelin::testing {

// Virtual functions keep this from being an aggregate, so a test default-constructs it and assigns
// the members it needs.
struct EngineHooks final : shell::EngineDelegate {
    std::function<void(std::string const&, shell::NavEvent const&)> on_navigation;
    std::function<void(std::string const&, std::string const&, std::string const&, shell::MediaDecision)> on_media_permission;
    std::function<void(std::string const&, shell::CaptureState const&)> on_capture_changed;
    std::function<void(std::string const&)> on_log;
    std::function<void(shell::PageMessage const&)> on_page_message;
    std::function<void(std::string const&, std::string const&)> on_title_changed;
    std::function<std::optional<std::string>(std::string const&, shell::LoadFailure const&)> on_error_page;
    std::function<void(shell::DownloadStart const&, shell::DownloadAnswer)> on_download_requested;
    std::function<std::optional<shell::PopupSpec>(shell::NewWindowRequest const&)> on_new_window_request;
    std::vector<shell::PageScript> tab_page_scripts;
    std::function<std::string()> on_page_renderer;
    std::vector<shell::PageScript> popup_page_scripts;
    std::function<std::optional<std::string>()> on_renderer_probe;
    std::function<void(std::string const&)> on_renderer_probed;

    void navigation(std::string const& label, shell::NavEvent const& event) override
    {
        // Calling an empty std::function throws std::bad_function_call, hence this test before the
        // call.
        if (on_navigation)
            on_navigation(label, event);
    }
    void media_permission(std::string const& label, std::string const& origin, std::string const& kind, shell::MediaDecision decision) override
    {
        // Unlike the plain notifications, this one carries a decision to be settled, so without a
        // hook it moves on to the base class instead of being dropped here. Only one branch runs,
        // so the decision is moved once.
        if (on_media_permission)
            on_media_permission(label, origin, kind, std::move(decision));
        else
            shell::EngineDelegate::media_permission(label, origin, kind, std::move(decision));
    }
    void capture_changed(std::string const& label, shell::CaptureState const& state) override
    {
        if (on_capture_changed)
            on_capture_changed(label, state);
    }
    void log(std::string const& line) override
    {
        if (on_log)
            on_log(line);
    }
    void page_message(shell::PageMessage const& message) override
    {
        if (on_page_message)
            on_page_message(message);
    }
    void title_changed(std::string const& label, std::string const& title) override
    {
        if (on_title_changed)
            on_title_changed(label, title);
    }
    std::optional<std::string> error_page(std::string const& label, shell::LoadFailure const& failure) override
    {
        // Without a hook the answer is nullopt; a hook can also return nullopt itself, for
        // instance to supply a page for one label only.
        return on_error_page ? on_error_page(label, failure) : std::nullopt;
    }
    void download_requested(shell::DownloadStart const& start, shell::DownloadAnswer answer) override
    {
        // The answer object is handed on whole: a hook that is set must deal with it itself, as
        // the base class is then not called.
        if (on_download_requested)
            on_download_requested(start, std::move(answer));
        else
            shell::EngineDelegate::download_requested(start, std::move(answer));
    }
    std::optional<shell::PopupSpec> new_window_request(shell::NewWindowRequest const& request) override
    {
        return on_new_window_request ? on_new_window_request(request) : std::nullopt;
    }
    std::vector<shell::PageScript> tab_scripts() const override { return tab_page_scripts; }
    std::string page_renderer() const override { return on_page_renderer ? on_page_renderer() : std::string(); }
    // Gives a view into the member vector, where tab_scripts returns a copy: resizing or
    // reassigning popup_page_scripts leaves an earlier span dangling.
    std::span<shell::PageScript const> popup_scripts() const override { return popup_page_scripts; }
    std::optional<std::string> renderer_probe() override { return on_renderer_probe ? on_renderer_probe() : std::nullopt; }
    void renderer_probed(std::string const& gl) override
    {
        if (on_renderer_probed)
            on_renderer_probed(gl);
    }
};

// The shell keeps the hooks for the rest of its life. A shell whose engine already has a delegate
// refuses them, and the test fails.
inline void attach_hooks(shell::Views& shell, EngineHooks hooks)
{
    // The hooks now live as long as the shell, so whatever their lambdas capture by reference must
    // outlive it. ADD_FAILURE records the failure without ending the test.
    if (!shell.attach_engine(std::make_shared<EngineHooks>(std::move(hooks))))
        ADD_FAILURE() << "the shell's engine already has a delegate";
}

} // namespace tovelin::testing
