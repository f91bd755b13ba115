#include "platform/colorpick.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "platform/platform_state.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tovelin::platform::colorpick {

namespace {

platform::PickerState& state_of(App& app) { return app.state<platform::Platform>().books().picker; }

std::unique_ptr<Sampler> new_sampler(App& app)
{
    std::function<std::unique_ptr<Sampler>()> factory;
    {
        auto& state = state_of(app);
        std::lock_guard lock(state.mutex);
        factory = state.factory;
    }
    return factory ? factory() : make_portal_sampler();
}

unsigned component(double value)
{
    double scaled = std::round(std::clamp(value, 0.0, 1.0) * 255.0);
    return static_cast<unsigned>(std::clamp(scaled, 0.0, 255.0));
}

void complete(App& app, std::string const& tab_id, std::string const& label, Outcome const& outcome)
{
    auto& shell = app.shell();
    switch (outcome.kind) {
    case Outcome::Kind::Cancelled:
        debug::logf("PICK {}: cancelled", tab_id);
        return;
    case Outcome::Kind::Unavailable:
        debug::logf("PICK {}: no screen colour sampler here - {}", tab_id, outcome.message);
        return;
    case Outcome::Kind::Picked:
        break;
    }
    auto colour = to_hex_color(outcome.red, outcome.green, outcome.blue);
    bool copied = shell.set_clipboard_text(colour).has_value();
    debug::logf("PICK {}: {} copied={}", tab_id, colour, copied);
    if (!shell.has_webview(label))
        return;
    // The colour is our own text, but it still reaches the page only as a JSON string.
    auto script = fmt::format("window.__tvctxPicked&&window.__tvctxPicked({})", nlohmann::json(colour).dump());
    (void)shell.evaluate_script(label, script); // the page is gone when this fails, and with it the picker that asked
}

} // namespace

void set_sampler_factory(App& app, std::function<std::unique_ptr<Sampler>()> factory)
{
    auto& state = state_of(app);
    std::lock_guard lock(state.mutex);
    state.factory = std::move(factory);
}

std::string to_hex_color(double red, double green, double blue)
{
    return fmt::format("#{:02X}{:02X}{:02X}", component(red), component(green), component(blue));
}

std::string tab_view_label(std::string_view tab_id)
{
    std::string label = "tabwv_";
    for (char c : tab_id)
        label += c == '-' ? '_' : c;
    return label;
}

void pick_native(App& app, std::string tab_id)
{
    auto label = tab_view_label(tab_id);
    // False only when the loop is gone at shutdown.
    (void)app.shell().post_to_main([&app, tab_id = std::move(tab_id), label = std::move(label)] {
        auto& state = state_of(app);
        if (state.sampler) {
            debug::logf("PICK {}: sampler already showing", tab_id);
            return;
        }
        state.sampler = new_sampler(app);
        // Kept alive here too: `done` may run, and clear the slot, before show returns.
        auto showing = state.sampler;
        showing->show([&app, tab_id, label](Outcome outcome) {
            state_of(app).sampler.reset();
            complete(app, tab_id, label, outcome);
        });
    });
}

} // namespace tovelin::platform::colorpick
