#include "gtk_renderer_choice.h"

#include "gtk_shell_impl.h"

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace tovelin::gtk {

namespace {

bool contains_folded(std::string_view text, std::string_view word)
{
    auto folded = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    auto found = std::ranges::search(text, word, {}, folded, folded);
    return !found.empty();
}

// The display's GL renderer string, none when no GL context can be made on it. Costs the
// display's GL set-up (8-13 ms on the software rasteriser), which GTK's GL renderer does anyway
// where it is kept.
std::optional<std::string> display_gl_renderer(GdkDisplay* display, std::string& why_not)
{
    GError* error = nullptr;
    auto failed = [&](char const* step) {
        why_not = fmt::format("{}: {}", step, error ? error->message : "no reason given");
        g_clear_error(&error);
        return std::nullopt;
    };
    if (!display)
        return failed("no display");
    if (!gdk_display_prepare_gl(display, &error))
        return failed("the display has no GL");
    GdkGLContext* context = gdk_display_create_gl_context(display, &error);
    if (!context)
        return failed("no GL context");
    if (!gdk_gl_context_realize(context, &error)) {
        g_object_unref(context);
        return failed("the GL context did not start");
    }
    gdk_gl_context_make_current(context);
    auto const* name = reinterpret_cast<char const*>(glGetString(GL_RENDERER));
    std::string renderer = name ? name : "";
    gdk_gl_context_clear_current();
    g_object_unref(context);
    return renderer;
}

} // namespace

bool is_software_gl(std::string_view gl_renderer)
{
    static constexpr std::array<std::string_view, 4> SOFTWARE { "llvmpipe", "softpipe", "swrast", "software rasterizer" };
    return std::ranges::any_of(SOFTWARE, [&](std::string_view word) { return contains_folded(gl_renderer, word); });
}

RendererChoice choose_renderer(std::optional<std::string_view> user, std::optional<std::string_view> gl_renderer)
{
    if (user && !user->empty())
        return { std::nullopt, fmt::format("GSK_RENDERER is set ({})", *user) };
    if (!gl_renderer)
        return { "cairo", "no GL" };
    if (is_software_gl(*gl_renderer))
        return { "cairo", fmt::format("software GL: {}", *gl_renderer) };
    // A name we do not know (or none given) is taken for a graphics card: GTK's own choice stays.
    return { std::nullopt, fmt::format("GL: {}", gl_renderer->empty() ? "(unnamed)" : *gl_renderer) };
}

void GtkShell::choose_window_renderer()
{
    char const* user = std::getenv("GSK_RENDERER");
    std::optional<std::string_view> user_value;
    if (user)
        user_value = user;
    auto started = g_get_monotonic_time();
    std::optional<std::string> gl;
    std::string why_not;
    // Asked only when the user left the choice to us.
    if (!user || !*user)
        gl = display_gl_renderer(gdk_display_get_default(), why_not);
    auto choice = choose_renderer(user_value, gl);
    m_renderer_reason = fmt::format("{}{}; asked in {} ms", choice.reason, why_not.empty() ? "" : " (" + why_not + ")",
        (g_get_monotonic_time() - started) / 1000);
    if (choice.set_to) {
        // Only GTK reads it, once, when the first window is realised; it is taken away again
        // then (renderer_in_use), so that programs started from here (and a restart) find the
        // user's environment as it was. No other thread sets the environment at this point.
        setenv("GSK_RENDERER", choice.set_to->c_str(), 1);
        m_renderer_env_set = true;
    }
}

void GtkShell::renderer_in_use(GtkWidget* window)
{
    if (m_renderer_reason.empty())
        return;
    auto* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
    log(fmt::format("shell: the windows draw with {} ({})", renderer ? G_OBJECT_TYPE_NAME(renderer) : "no renderer", m_renderer_reason));
    m_renderer_reason.clear();
    if (std::exchange(m_renderer_env_set, false))
        unsetenv("GSK_RENDERER");
}

} // namespace tovelin::gtk
