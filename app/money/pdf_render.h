#pragma once

#include "core/commands.h"
#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// Printed documents (the invoice, the client timesheet): the front end decides what goes on the
// page and sends it as a page model; this module lays the text out with Pango (shaping every
// script, falling back per glyph to any installed font that has it) and writes an A4 PDF with
// Cairo, which embeds the subset of each font the document uses.
namespace tovelin::money::pdf {

// A4 portrait in PDF points, the page every document is printed on.
inline constexpr double PAGE_WIDTH = 595.28;
inline constexpr double PAGE_HEIGHT = 841.89;

// The PDF bytes of a page model, or why the model was refused (nothing is drawn then).
//
// The model is {"items": [...]}, drawn in order with a cursor that starts at the top of the first
// page (y = 0, points downward). Items and their keys:
//   text      x, y (baseline below the cursor), text, size, grey (0 black .. 255 white),
//             bold (false), align ("left" | "right": x is where the text ends), and at most one of
//             wrap (width: rows broken at that width, `leading` apart) or fit (width: shortened
//             with "…" to fit). Text is shown as it stands, never read as markup.
//   line      x1, y1, x2, y2 (below the cursor), grey
//   image     x, y (top, below the cursor), width, height, dataUrl (a PNG or JPEG data URL); an
//             image that cannot be read is left out and the rest is drawn
//   move      by: moves the cursor down
//   break     below, to: when the cursor is lower than `below`, a new page starts with the cursor
//             at `to`
//   row       cells (text items), minHeight, after: draws the cells, then moves the cursor down by
//             the taller of minHeight and the wrapped cells' rows x leading, plus `after`
//   paragraph a text item with wrap and leading plus below and to: each row is drawn at the
//             cursor, after the break rule above, and moves it down by leading
// Runs on any thread (each thread has its own font map).
[[nodiscard]] Result<std::string> render(nlohmann::json const& model);

// The same document as pictures: one PNG a page, `scale` pixels a point (kept within 0.25..4),
// on white; a preview shows what the PDF prints.
[[nodiscard]] Result<std::vector<std::string>> render_pages(nlohmann::json const& model, double scale);
// Registers "render_pdf" ({document} -> the PDF as standard base64; {document, pages: scale} -> the
// pages as PNGs in standard base64).
void register_commands(commands::Registry& registry);

} // namespace tovelin::money::pdf
