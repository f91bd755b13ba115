#pragma once

#include <string_view>

namespace tovelin {
class App;
}

namespace tovelin::menu {

// A modal informational alert with one "OK" button. Main thread only: called elsewhere it returns
// without showing anything. Blocks until the user dismisses it.
void info_alert(App&, std::string_view title, std::string_view text);

} // namespace tovelin::menu
