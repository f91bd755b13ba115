#pragma once

#include <optional>
#include <string>

// Seconds since the user's last input in this session. The desktop's idle monitor answers over
// the session bus (Mutter's IdleMonitor, else org.freedesktop.ScreenSaver); where neither runs,
// the X server's screensaver extension; none when no source answers. Any thread; a call blocks
// for at most a short bus time-out.
namespace tovelin::platform {

[[nodiscard]] std::optional<double> user_idle_seconds();
// The same, asking the bus at `bus_address` instead of the session bus (tests).
[[nodiscard]] std::optional<double> user_idle_seconds(std::string const& bus_address);

} // namespace tovelin::platform
