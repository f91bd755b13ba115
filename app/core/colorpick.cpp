/*
 * Shows a screen colour sampler for a tab and sends the picked colour, as hex text, to the
 * clipboard and the tab's page. pick_native posts to the main thread, where SAMPLER holds the one
 * sampler showing; the outcome callback empties that slot and hands over to complete. Samplers
 * come from a replaceable factory behind its own mutex, or from make_portal_sampler when none is
 * set.
 */
#include "core/colorpick.h"

#include "core/app.h"
#include "core/debug_log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tovelin::colorpick {

namespace {

std::mutex factory_mutex;
std::function<std::unique_ptr<Sampler>()> sampler_factory;

// The sampler on screen. Touched on the main thread only.
std::shared_ptr<Sampler> SAMPLER;

std::unique_ptr<Sampler> new_sampler()
{
    // Copied out so the factory runs unlocked and may itself call set_sampler_factory.
    std::function<std::unique_ptr<Sampler>()> factory;
    {
        std::lock_guard lock(factory_mutex);
        factory = sampler_factory;
    }
    return factory ? factory() : make_portal_sampler();
}

unsigned component(double value)
{
    // Rounds to nearest: 0.5 scales to 127.5 and becomes 128, hex 80.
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
    // A failed copy is only logged; the page still gets the colour.
    bool copied = shell.set_clipboard_text(colour).has_value();
    debug::logf("PICK {}: {} copied={}", tab_id, colour, copied);
    if (!shell.has_webview(label))
        return;
    // The colour is our own text, but it still reaches the page only as a JSON string.
    auto script = fmt::format("window.__tvctxPicked&&window.__tvctxPicked({})", nlohmann::json(colour).dump());
    (void)shell.evaluate_script(label, script);
}

} // namespace

void set_sampler_factory(std::function<std::unique_ptr<Sampler>()> factory)
{
    std::lock_guard lock(factory_mutex);
    sampler_factory = std::move(factory);
}

std::string to_hex_color(double red, double green, double blue)
{
    return fmt::format("#{:02X}{:02X}{:02X}", component(red), component(green), component(blue));
}

// Id a-1 gives tabwv_a_1; ids differing only in - and _ share a label.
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
    (void)app.shell().post_to_main([&app, tab_id = std::move(tab_id), label = std::move(label)] {
        if (SAMPLER) {
            debug::logf("PICK {}: sampler already showing", tab_id);
            return;
        }
        SAMPLER = new_sampler();
        // Kept alive here too: `done` may run, and clear SAMPLER, before show returns.
        auto showing = SAMPLER;
        // Until this callback runs, SAMPLER stays set and further picks are turned away. It holds
        // its own copies of the strings, since it may outlive the posted task; app must outlive
        // both.
        showing->show([&app, tab_id, label](Outcome outcome) {
            SAMPLER.reset();
            complete(app, tab_id, label, outcome);
        });
    });
}

} // namespace tovelin::colorpick
