#pragma once

#include "platform/colorpick.h"
#include "platform/device_key.h"
#include "platform/platform.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The records the platform layer keeps per App, held by the App's `platform::Platform` (reached
// with `app.state<platform::Platform>().books()`).
namespace tovelin::platform {

// The App's device-key store, behind its own lock: sealing runs on any thread.
struct DeviceKeyState {
    std::mutex mutex; // guards store
    std::shared_ptr<DeviceKeyStore> store;
};

// The App's focus record and the workspace each of its windows shows.
struct FocusState {
    std::atomic<std::intptr_t> focused { 0 };
    std::atomic<std::intptr_t> home_window { 0 };
    std::mutex mutex; // guards workspace_windows
    std::vector<std::pair<std::intptr_t, std::string>> workspace_windows;
};

// The App's colour picker: how samplers are made and the one on screen.
struct PickerState {
    std::mutex mutex; // guards factory
    std::function<std::unique_ptr<colorpick::Sampler>()> factory;
    // The sampler on screen. Touched on the main thread only.
    std::shared_ptr<colorpick::Sampler> sampler;
};

struct PlatformBooks {
    DeviceKeyState device_key;
    FocusState focus;
    PickerState picker;
    // Set by the App's first blocked-update warning; never cleared.
    std::atomic<bool> blocked_warning_shown { false };
};

} // namespace tovelin::platform
