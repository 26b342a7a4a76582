#pragma once

#include "NSModalResponder.h"
#include "NSWindow.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class NSButton;
class NSScrollView;
class NSTextField;

// A folder browser drawn with the toolkit, for open panels that choose
// folders when no desktop chooser answers them: the current folder's path,
// its sub-folders (a click opens one), Up, Cancel and Choose. Choose
// answers OK with the current folder; Cancel, Esc and closing the window
// answer cancel. Hidden folders are left out and long lists are cut.
//
// Owned through std::shared_ptr by whoever waits for its answer; the
// completion runs once, on the main thread, after the window is ordered out.
class FolderBrowserPanel : public NSWindow {
public:
    using Completion = std::function<void(const NSModalResponder::Answer& answer)>;

    static constexpr std::size_t maximumFolders = 500;
    static constexpr std::size_t maximumNameCharacters = 80;

    // Shows the browser at `startFolder` (the home folder, or "/", when that
    // is no folder), over `parent` when there is one.
    static std::shared_ptr<FolderBrowserPanel> show(const std::string& startFolder, const std::string& title,
                                                    Completion completion,
                                                    const std::shared_ptr<NSWindow>& parent = nullptr);

    explicit FolderBrowserPanel(Completion completion);
    ~FolderBrowserPanel() override;

    const std::string& folder() const { return folder_; }
    // The shown names of the sub-folders, in the order listed.
    std::vector<std::string> subfolderTitles() const;
    const std::shared_ptr<NSTextField>& pathField() const { return pathField_; }
    const std::vector<std::shared_ptr<NSButton>>& subfolderButtons() const { return subfolderButtons_; }
    const std::shared_ptr<NSButton>& upButton() const { return upButton_; }
    const std::shared_ptr<NSButton>& cancelButton() const { return cancelButton_; }
    const std::shared_ptr<NSButton>& chooseButton() const { return chooseButton_; }

    // Lists `folder`; false (nothing changes) when it cannot be read.
    bool browse(const std::string& folder);
    void up();
    void choose();
    void cancel();

private:
    class Closer;
    void finish(NSModalResponder::Answer answer);

    Completion completion_;
    std::string folder_;
    std::vector<std::string> subfolders_;
    std::shared_ptr<NSTextField> pathField_;
    std::shared_ptr<NSScrollView> scrollView_;
    std::vector<std::shared_ptr<NSButton>> subfolderButtons_;
    std::shared_ptr<NSButton> upButton_;
    std::shared_ptr<NSButton> cancelButton_;
    std::shared_ptr<NSButton> chooseButton_;
    std::shared_ptr<Closer> closer_;
};
