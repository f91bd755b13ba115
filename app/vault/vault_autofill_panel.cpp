/*
 * Manages the small frameless window that asks whether to save a password. Opening and closing
 * only post work to the main loop, where build_pw_panel or sweep_pw_panels does it; fitting acts
 * at once. Nothing here stores which panels are open: a label made of the workspace id and a
 * serial from CaptureState identifies them, and sweeping finds them by prefix. The position is
 * worked out from the workspace window's frame, with fixed defaults where that is unknown.
 */
#include "vault/vault_autofill_panel.h"

#include "core/debug_log.h"
#include "vault/vault_autofill_capture.h"

#include <fmt/format.h>

#include <algorithm>

namespace tovelin::vault {

namespace {

// Window labels use this form, so "a-b" becomes "a_b"; the page address keeps the id unchanged.
std::string underscored(std::string_view workspace_id)
{
    std::string id(workspace_id);
    std::ranges::replace(id, '-', '_');
    return id;
}

constexpr int INSET_RIGHT = 18;
// Used in place of the measured distance when the caller gave no toolbar height.
constexpr int BELOW_TOP = 88;

// None means there is no such window. A window whose bounds cannot be read still gives a frame,
// with position and width left unset for panel_place to fill in.
std::optional<ParentFrame> parent_frame(App& app, std::string const& window_label)
{
    if (!app.shell().has_window(window_label))
        return std::nullopt;
    ParentFrame frame;
    if (auto bounds = app.shell().window_bounds(window_label)) {
        frame.x = bounds->x;
        frame.y = bounds->y;
        // A width of 0 would push the panel off to the left, so it is left unset and the default
        // applies.
        if (bounds->width > 0)
            frame.width = bounds->width;
    }
    frame.content_top = std::clamp(app.shell().window_content_top(window_label), 0, MAX_TOOLBAR);
    return frame;
}

} // namespace

// The closing underscore ends the id: the prefix for "a1" does not match a panel of "a12".
std::string pw_panel_prefix(std::string_view workspace_id) { return fmt::format("pwsave_{}_", underscored(workspace_id)); }

std::string pw_panel_page(std::string_view workspace_id) { return fmt::format("index.html?view=pwsave&ws={}", workspace_id); }

// Puts the panel near the window's right edge, below its toolbar. For a window at x 100, y 50,
// 1200 wide and no toolbar height, the top is 50 + 88 = 138 and the left is 100 + 1200 - 18 = 1282
// less PANEL_WIDTH.
PanelPlace panel_place(std::optional<ParentFrame> const& parent)
{
    if (!parent)
        return { 240, 140 };
    int left = parent->x.value_or(120);
    int below = parent->toolbar ? parent->content_top + *parent->toolbar + BELOW_TOOLBAR : BELOW_TOP;
    // The window's own top is used only when both coordinates are known; otherwise 80 stands in,
    // giving 168 without a toolbar height.
    int top = parent->x && parent->y ? *parent->y + below : 80 + below;
    int width = parent->width.value_or(1280);
    // Negative results become 0, for instance when the window is narrower than the panel and sits
    // at the left edge.
    return { std::max(left + width - PANEL_WIDTH - INSET_RIGHT, 0), std::max(top, 0) };
}

void sweep_pw_panels(App& app, std::string_view workspace_id)
{
    auto prefix = pw_panel_prefix(workspace_id);
    for (auto const& label : app.shell().window_labels()) {
        if (label.starts_with(prefix))
            (void)app.shell().close_window(label); // fails only when the panel closed meanwhile
    }
}

// Must run on the main loop, which open_pw_save_panel sees to. Sweeping first leaves one panel per
// workspace.
void build_pw_panel(App& app, std::string const& workspace_id, std::optional<int> toolbar)
{
    sweep_pw_panels(app, workspace_id);
    auto& capture = app.state<CaptureState>();
    // The fresh serial matters because closes are posted: a late close from an earlier panel names
    // that panel's label and cannot hit this one.
    auto label = pw_panel_prefix(workspace_id) + std::to_string(capture.next_panel_serial());
    auto parent_label = fmt::format("ws_{}", underscored(workspace_id));
    auto parent = parent_frame(app, parent_label);
    if (parent)
        parent->toolbar = toolbar;
    auto place = panel_place(parent);

    shell::WindowSpec spec;
    spec.label = label;
    spec.title = "Save password";
    spec.width = PANEL_WIDTH;
    spec.height = PANEL_HEIGHT;
    spec.min_width = PANEL_WIDTH;
    spec.min_height = PANEL_MIN_HEIGHT;
    spec.x = place.x;
    spec.y = place.y;
    spec.decorations = false;
    spec.menu_bar = false;
    spec.app_page = pw_panel_page(workspace_id);
    if (parent)
        spec.parent = parent_label;
    // Only logged, because the command that asked for the panel was answered when the work was
    // posted.
    if (auto made = app.shell().create_window(spec); !made)
        return debug::logf("open_pw_save_panel failed: {}", made.error());
    // Losing the focus closes the panel; the capture stays waiting and the key button brings it
    // back. The close is posted: the handler runs inside the window's own event.
    app.shell().set_window_event_handler(label, [&app, label](shell::WindowEvent const& event) {
        if (event.kind == shell::WindowEventKind::Unfocused)
            app.shell().post_to_main([&app, label] { (void)app.shell().close_window(label); }); // it may have closed already
        return shell::CloseDecision::Allow;
    });
    (void)app.shell().focus_window(label); // a panel that cannot take the focus still shows its offer
}

// Success means the work was queued, not that a panel is visible. The lambda copies the id because
// it runs after this call has returned.
Result<void> open_pw_save_panel(App& app, std::string const& workspace_id, std::optional<int> toolbar)
{
    if (!app.shell().post_to_main([&app, workspace_id, toolbar] { build_pw_panel(app, workspace_id, toolbar); }))
        return fail("the main loop is not running");
    return {};
}

Result<void> fit_pw_save_panel(App& app, std::string const& label, int height)
{
    // Only a panel fits itself: no page resizes another window through this.
    if (!label.starts_with("pwsave_") || !app.shell().has_window(label))
        return fail("only the save-password panel fits itself");
    auto bounds = app.shell().window_bounds(label);
    // Position and width stay as they are and only the height follows the page, held between
    // PANEL_MIN_HEIGHT and PANEL_HEIGHT; a height of 0 gives the minimum.
    shell::Rect size { bounds ? bounds->x : 0, bounds ? bounds->y : 0, PANEL_WIDTH, std::clamp(height, PANEL_MIN_HEIGHT, PANEL_HEIGHT) };
    if (auto resized = app.shell().set_window_bounds(label, size); !resized)
        return fail(resized.error());
    return {};
}

// Having no panel open is a success too, since the sweep then finds nothing to close.
Result<void> close_pw_save_panel(App& app, std::string const& workspace_id)
{
    if (!app.shell().post_to_main([&app, workspace_id] { sweep_pw_panels(app, workspace_id); }))
        return fail("the main loop is not running");
    return {};
}

void register_panel_commands(commands::Registry& registry)
{
    using commands::Answer;
    using commands::Call;
    registry.add("open_pw_save_panel", [](Call& call) -> Result<Answer> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto toolbar = TV_TRY(call.optional<std::int64_t>("toolbar"));
        // Checked while still 64 bits wide, so the cast to int below cannot change the value.
        if (toolbar && (*toolbar < 0 || *toolbar > MAX_TOOLBAR))
            return fail(fmt::format("toolbar: a height from 0 to {} points", MAX_TOOLBAR));
        TV_TRY_VOID(open_pw_save_panel(call.app(), workspace_id, toolbar ? std::optional<int>(static_cast<int>(*toolbar)) : std::nullopt));
        return Answer(nullptr);
    });
    registry.add("fit_pw_save_panel", [](Call& call) -> Result<Answer> {
        auto height = TV_TRY(call.required<std::int64_t>("height"));
        if (height < 0 || height > 10'000)
            return fail(fmt::format("height: {} points is not a window's height", height));
        // The page's own window: the view that called, found by the shell.
        auto window = call.app().shell().webview_window(call.from()).value_or(call.from());
        TV_TRY_VOID(fit_pw_save_panel(call.app(), window, static_cast<int>(height)));
        return Answer(nullptr);
    });
    registry.add("close_pw_save_panel", [](Call& call) -> Result<Answer> {
        TV_TRY_VOID(close_pw_save_panel(call.app(), TV_TRY(call.required<std::string>("workspaceId"))));
        return Answer(nullptr);
    });
}

} // namespace tovelin::vault
