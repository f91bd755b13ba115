#pragma once

#include "core/app.h"
#include "shell.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The six hook slots of the App the web engine reports through. Each slot is empty when the App
// is made and is filled at most once; a later setter call destroys its callable unused. Filled slots
// are read without a lock. Web views are named by their shell labels.
namespace tovelin::tovelin_hooks {

using shell::NavEvent;
using shell::NavEventKind;
using MediaDecision = shell::MediaDecision;

using NavigationHook = std::function<void(std::string const& label, NavEvent)>;
using MediaPermissionHook = std::function<void(std::string const& label, std::string const& origin, std::string const& kind, MediaDecision)>;
using ViewHook = std::function<void(std::string const& label)>;
using SaveDataHook = std::function<void(std::string const& label, std::vector<std::uint8_t> data, std::string const& suggested_name,
    std::string const& mime_type, std::string const& url)>;
using LogHook = std::function<void(std::string const& line)>;

void set_navigation_hook(App&, NavigationHook);
void set_media_permission_hook(App&, MediaPermissionHook);
void set_process_terminated_hook(App&, ViewHook);
void set_did_close_hook(App&, ViewHook);
void set_save_data_hook(App&, SaveDataHook);
void set_log_hook(App&, LogHook);

// Raised by the engine glue; each drops its event when its slot is empty.
void navigation(App&, std::string const& label, NavEvent event);
void process_terminated(App&, std::string const& label);
void did_close(App&, std::string const& label);
// Hands the request to the filled slot and answers true (the hook owns the decision). With the
// slot empty the decision is destroyed uncalled and the answer is false; the caller then denies.
[[nodiscard]] bool media_permission(App&, std::string const& label, std::string const& origin, std::string const& kind, MediaDecision decision);
void save_data(App&, std::string const& label, std::vector<std::uint8_t> data, std::string const& suggested_name, std::string const& mime_type,
    std::string const& url);
void log(App&, std::string const& line);

// The address a location-assigning script ("window.location.href = \"...\";") names when the view
// shows a PDF document, where scripts do not reach a page; none for any other script or view.
[[nodiscard]] std::optional<std::string> pdf_navigation_target(std::string_view script, bool showing_pdf);

} // namespace tovelin::tovelin_hooks
