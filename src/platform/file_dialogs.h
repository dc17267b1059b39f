#pragma once
// The native file and folder dialogs the page opens.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dravin {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot: "ipa"
};

struct OpenDialogOptions {
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<DialogFilter> filters;
};

class FileDialogs {
public:
    // The chosen paths; none when the user cancelled.
    using OpenDone = std::function<void(std::optional<std::vector<std::string>>)>;

    virtual ~FileDialogs() = default;
    // Shows the dialog without blocking; `done` runs once on the main thread.
    // Call from the main thread.
    virtual void open(OpenDialogOptions options, OpenDone done) = 0;
};

}  // namespace dravin
