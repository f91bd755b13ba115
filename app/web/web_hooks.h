#pragma once

#include <optional>
#include <string>
#include <string_view>

// What the engine glue asks of scripts it runs in documents without a page (PDF views).
namespace tovelin::web {

// The address a location-assigning script ("window.location.href = \"...\";") names when the view
// shows a PDF document, where scripts do not reach a page; none for any other script or view.
[[nodiscard]] std::optional<std::string> pdf_navigation_target(std::string_view script, bool showing_pdf);

} // namespace tovelin::web
