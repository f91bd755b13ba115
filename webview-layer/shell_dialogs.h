#pragma once

#include "shell_basics.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The dialogs-and-files role of the shell: modal alerts, the file chooser, notifications and the
// desktop's opener, file manager and clipboard. Main thread only.
namespace tovelin::shell {

enum class AlertLevel { Info, Warning, Error };

struct AlertSpec {
    std::string title;
    std::string text;
    AlertLevel level { AlertLevel::Info };
    std::vector<std::string> buttons { "OK" }; // one or two; index 0 is the default
    std::optional<std::string> parent;         // window label
};

struct FileChooserSpec {
    enum class Mode { Open, OpenMultiple, Save, SelectFolder };
    Mode mode { Mode::Open };
    std::string title;
    std::optional<std::string> parent;
    std::optional<std::filesystem::path> initial_folder;
    std::optional<std::string> suggested_name;
    std::vector<std::pair<std::string, std::vector<std::string>>> filters; // name, patterns
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Dialogs. alert_modal blocks the caller until answered and returns the button index.
    virtual int alert_modal(AlertSpec const&) = 0;
    virtual void choose_files(FileChooserSpec const&, std::function<void(std::vector<std::filesystem::path>)> done) = 0;

    // Desktop services.
    virtual void notify(std::string_view title, std::string_view body) = 0;
    virtual Expected<void> open_uri(std::string_view uri) = 0;
    // Shows the file selected in the file manager, without waiting for it.
    virtual Expected<void> reveal_file(std::filesystem::path const& path) = 0;
    virtual Expected<void> set_clipboard_text(std::string_view text) = 0;
};

} // namespace tovelin::shell
