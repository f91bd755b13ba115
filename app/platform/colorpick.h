#pragma once

#include "core/app.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Picks a colour from anywhere on the screen for a page in a tab: the colour text goes to the
// clipboard and to the page's `__tvctxPicked`. One sampler shows at a time.
namespace tovelin::platform::colorpick {

// What a sampler answers, once, on the main thread.
struct Outcome {
    enum class Kind { Picked, Cancelled, Unavailable };
    Kind kind { Kind::Cancelled };
    double red { 0 }; // sRGB components, nominally 0 to 1
    double green { 0 };
    double blue { 0 };
    std::string message; // Unavailable: why no sampler could be shown
};

// The system's screen colour sampler. `show` is called on the main thread and calls `done` exactly
// once on the main thread, possibly before it returns.
class Sampler {
public:
    virtual ~Sampler() = default;
    virtual void show(std::function<void(Outcome)> done) = 0;
};

// Makes the App's sampler for each pick: by default the desktop portal's PickColor. Tests install a
// fake.
void set_sampler_factory(App&, std::function<std::unique_ptr<Sampler>()> factory);
// The desktop portal's sampler on the session bus, or on the bus at `bus_address` (tests run a
// private bus with a stand-in portal). Its answers arrive through the main thread's GLib loop.
[[nodiscard]] std::unique_ptr<Sampler> make_portal_sampler(std::string bus_address = {});

// "#RRGGBB": each component clamped to 0..1, times 255, rounded half away from zero.
[[nodiscard]] std::string to_hex_color(double red, double green, double blue);
// "tabwv_" and the tab id with every "-" replaced by "_".
[[nodiscard]] std::string tab_view_label(std::string_view tab_id);

// Shows the sampler for the tab's page. Any thread; the work runs on the main thread.
void pick_native(App&, std::string tab_id);

} // namespace tovelin::platform::colorpick
