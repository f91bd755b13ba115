#pragma once

#include <optional>
#include <string>
#include <string_view>

// Which of GTK's renderers the windows draw with. GTK's GL renderer is the fast one on a graphics
// card, but on a software rasteriser (no card: a virtual machine, a remote desktop, Xvfb) every
// frame of the window is rasterised by the processor through GL, which costs far more than GTK's
// cairo renderer drawing the same frame; there the windows draw with cairo. GTK reads its choice
// once, from GSK_RENDERER, when it makes the first window's renderer: the choice is made before.
namespace tovelin::gtk {

struct RendererChoice {
    // The value GSK_RENDERER is to be given, when the program sets it (only ever "cairo").
    std::optional<std::string> set_to;
    // Why, for the log: "GSK_RENDERER is set", "no GL: ...", "software GL: <name>", "GL: <name>".
    std::string reason;
};

// Whether a GL renderer string names a software rasteriser (Mesa's llvmpipe, softpipe, swrast,
// also under zink).
[[nodiscard]] bool is_software_gl(std::string_view gl_renderer);

// `user`: GSK_RENDERER as the user's environment has it (unset or empty: no choice of theirs).
// `gl_renderer`: the display's GL renderer string, none when the display cannot make a GL
// context (GTK then draws with cairo anyway). The user's value always wins.
[[nodiscard]] RendererChoice choose_renderer(std::optional<std::string_view> user, std::optional<std::string_view> gl_renderer);

} // namespace tovelin::gtk
