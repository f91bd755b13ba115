#pragma once

#include <optional>

// Seconds since the user's last input in this session. The desktop's idle monitor answers over
// the session bus (Mutter's IdleMonitor, else org.freedesktop.ScreenSaver); where neither runs,
// the X server's screensaver extension; none when no source answers. Any thread; a call blocks
// for at most a short bus time-out.
namespace tovelin::platform {

[[nodiscard]] std::optional<double> user_idle_seconds();

} // namespace tovelin::platform
