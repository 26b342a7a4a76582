#pragma once

#include "NSModalResponder.h"
#include "URL.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class NSWindow;

// Lets the user choose files or folders. The answer comes from the
// installed NSModalResponder; chosen URLs that the panel's settings do not
// allow (a folder when only files may be chosen, more than one without
// multiple selection) are dropped, and an OK left with nothing becomes
// cancel.
class NSOpenPanel : public std::enable_shared_from_this<NSOpenPanel> {
public:
    static std::shared_ptr<NSOpenPanel> openPanel() { return std::make_shared<NSOpenPanel>(); }

    bool canChooseFiles() const { return canChooseFiles_; }
    void setCanChooseFiles(bool value) { canChooseFiles_ = value; }
    bool canChooseDirectories() const { return canChooseDirectories_; }
    void setCanChooseDirectories(bool value) { canChooseDirectories_ = value; }
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool value) { allowsMultipleSelection_ = value; }
    bool canCreateDirectories() const { return canCreateDirectories_; }
    void setCanCreateDirectories(bool value) { canCreateDirectories_ = value; }
    const std::string& message() const { return message_; }
    void setMessage(std::string message) { message_ = std::move(message); }
    const std::string& prompt() const { return prompt_; }
    void setPrompt(std::string prompt) { prompt_ = std::move(prompt); }
    const std::optional<URL>& directoryURL() const { return directoryURL_; }
    void setDirectoryURL(std::optional<URL> url) { directoryURL_ = std::move(url); }

    // What the last answer chose; empty until an OK.
    const std::vector<URL>& URLs() const { return urls_; }
    std::optional<URL> url() const { return urls_.empty() ? std::nullopt : std::optional<URL>(urls_.front()); }

    NSModalResponse runModal();
    // The completion runs later on the main queue, at most once; the panel
    // is held until then.
    void begin(std::function<void(NSModalResponse)> completionHandler);
    void beginSheetModal(const std::shared_ptr<NSWindow>& forWindow,
                         std::function<void(NSModalResponse)> completionHandler);

private:
    NSModalResponse accept(const NSModalResponder::Answer& answer);
    void beginOn(NSWindow* window, std::function<void(NSModalResponse)> completionHandler);

    bool canChooseFiles_ = true;
    bool canChooseDirectories_ = false;
    bool allowsMultipleSelection_ = false;
    bool canCreateDirectories_ = true;
    std::string message_;
    std::string prompt_;
    std::optional<URL> directoryURL_;
    std::vector<URL> urls_;
};
