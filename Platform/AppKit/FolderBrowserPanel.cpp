/*
 * Builds and runs a small folder-choosing window. show creates the panel, lists a start folder and
 * orders it front. browse reads a folder, keeps its visible sub-folders sorted, and rebuilds a
 * flipped list of borderless buttons inside the scroll view. Clicking a row browses into that
 * folder on a later main-queue turn, and Up browses the parent. Choose, Cancel and the window
 * closing all end in finish, which hands the answer to the completion at most once.
 */
#include "FolderBrowserPanel.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "AppKitInternal.h"
#include "DispatchQueue.h"
#include "JSON.h"
#include "NSButton.h"
#include "NSScrollView.h"
#include "NSTextField.h"

namespace folder_browser {

constexpr CGFloat kWidth = 460;
constexpr CGFloat kHeight = 380;
constexpr CGFloat kMargin = 12;
// Each sub-folder row is this tall; row i sits at y = 24 × i in the flipped list.
constexpr CGFloat kRow = 24;
constexpr CGFloat kButtonHeight = 28;
constexpr CGFloat kButtonWidth = 96;

// Rows from the top.
class FlippedView : public NSView {
public:
    using NSView::NSView;
    bool isFlipped() const override { return true; }
};

bool isFolder(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a folder counts; any stat failure gives false.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Names are anyone's bytes: valid UTF-8, cut where a character ends.
std::string shownName(const std::string& name) {
    std::string text = sanitizedUTF8(name);
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so only lead bytes are counted.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // The cut falls at the lead byte of the first character past the limit: with a limit of
        // 80, the 81st character's first byte ends the text and "…" is appended.
        if (++characters > FolderBrowserPanel::maximumNameCharacters) return text.substr(0, i) + "…";
    }
    return text;
}

}  // namespace folder_browser

using namespace folder_browser;

class FolderBrowserPanel::Closer : public NSWindowDelegate {
public:
    explicit Closer(FolderBrowserPanel& panel) : panel_(&panel) {}
    // Closing the window answers cancel; once Choose or Cancel has answered, finish ignores this.
    void windowWillClose(NSWindow&) override { panel_->finish({NSModalResponse::cancel, {}}); }

private:
    // A raw pointer back to the panel, which keeps this delegate alive through closer_.
    FolderBrowserPanel* panel_;
};

FolderBrowserPanel::FolderBrowserPanel(Completion completion)
    : NSWindow(CGRect(0, 0, kWidth, kHeight), StyleMask::titled | StyleMask::closable),
      completion_(std::move(completion)),
      closer_(std::make_shared<Closer>(*this)) {
    setDelegate(closer_);
    auto content = std::make_shared<NSView>(CGRect(0, 0, kWidth, kHeight));

    pathField_ = NSTextField::labelWithString("");
    pathField_->setLineBreakMode(NSLineBreakMode::byTruncatingHead);
    pathField_->setFrame(CGRect(kMargin, kHeight - kMargin - 20, kWidth - 2 * kMargin, 20));
    content->addSubview(pathField_);

    const CGFloat listBottom = 2 * kMargin + kButtonHeight;
    scrollView_ = std::make_shared<NSScrollView>(
        CGRect(kMargin, listBottom, kWidth - 2 * kMargin, kHeight - 2 * kMargin - 20 - 8 - listBottom + kMargin));
    scrollView_->setHasVerticalScroller(true);
    content->addSubview(scrollView_);

    auto button = [&](const std::string& title, CGFloat x, void (FolderBrowserPanel::*action)()) {
        auto made = NSButton::buttonWithTitle(title);
        made->setFrame(CGRect(x, kMargin, kButtonWidth, kButtonHeight));
        // The action calls the given member function on this panel, so each button is wired in one
        // line.
        made->setAction([this, action](NSControl*) { (this->*action)(); });
        content->addSubview(made);
        return made;
    };
    upButton_ = button("Up", kMargin, &FolderBrowserPanel::up);
    cancelButton_ = button("Cancel", kWidth - 2 * (kMargin + kButtonWidth), &FolderBrowserPanel::cancel);
    // Escape triggers Cancel here, and Return triggers Choose below.
    cancelButton_->setKeyEquivalent("\x1b");
    chooseButton_ = button("Choose", kWidth - kMargin - kButtonWidth, &FolderBrowserPanel::choose);
    chooseButton_->setKeyEquivalent("\r");
    setContentView(content);
}

FolderBrowserPanel::~FolderBrowserPanel() = default;

std::shared_ptr<FolderBrowserPanel> FolderBrowserPanel::show(const std::string& startFolder, const std::string& title,
                                                             Completion completion,
                                                             const std::shared_ptr<NSWindow>& parent) {
    auto panel = std::make_shared<FolderBrowserPanel>(std::move(completion));
    panel->setParentWindow(parent);
    panel->setTitle(title.empty() ? "Choose a Folder" : title);
    // A relative or unreadable startFolder falls back to $HOME, and then to the root.
    if (!panel->browse(startFolder)) {
        const char* home = std::getenv("HOME");
        if (!home || !panel->browse(home)) panel->browse("/");
    }
    panel->makeKeyAndOrderFront();
    return panel;
}

std::vector<std::string> FolderBrowserPanel::subfolderTitles() const {
    std::vector<std::string> titles;
    for (const auto& button : subfolderButtons_) titles.push_back(button->title());
    return titles;
}

bool FolderBrowserPanel::browse(const std::string& folder) {
    // Only absolute paths to existing folders are listed; on failure folder_ and the list stay as
    // they were.
    if (folder.empty() || folder[0] != '/' || !isFolder(folder)) return false;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        appkit::log("FolderBrowserPanel: cannot list " + folder + ": " + error.message());
        return false;
    }
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // is_directory follows links, and an error while asking about one entry skips only that
        // entry.
        if (!entry.is_directory(error)) continue;
        names.push_back(std::move(name));
        // The cap applies in the order the directory yields entries, before sorting, so with more
        // than 500 sub-folders that order decides which ones show.
        if (names.size() == maximumFolders) break;
    }
    // Plain byte order: "Zeta" sorts before "alpha".
    std::sort(names.begin(), names.end());

    folder_ = std::filesystem::path(folder).lexically_normal().string();
    // lexically_normal keeps a trailing slash ("/a/b/"), so it is dropped here, except for the
    // root itself.
    if (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
    subfolders_ = std::move(names);
    pathField_->setStringValue(shownName(folder_));
    upButton_->setEnabled(folder_ != "/");

    auto list = std::make_shared<FlippedView>(
        CGRect(0, 0, scrollView_->frame().width(), std::max(kRow * CGFloat(subfolders_.size()), CGFloat(1))));
    subfolderButtons_.clear();
    for (std::size_t i = 0; i < subfolders_.size(); ++i) {
        auto row = NSButton::buttonWithTitle(shownName(subfolders_[i]));
        row->setBordered(false);
        row->setAlignment(NSTextAlignment::left);
        row->setFrame(CGRect(4, kRow * CGFloat(i), list->frame().width() - 8, kRow));
        const std::string name = subfolders_[i];
        // The row holds the panel only weakly, so the row's action does not keep the panel alive.
        std::weak_ptr<FolderBrowserPanel> weak = std::static_pointer_cast<FolderBrowserPanel>(shared_from_this());
        // Later: listing the folder replaces the row whose action this is.
        row->setAction([weak, name](NSControl*) {
            DispatchQueue::main().async([weak, name] {
                auto panel = weak.lock();
                if (!panel) return;
                // If the panel is gone by the time the queued block runs, the click does nothing.
                // At the root the prefix is empty, so the path becomes "/name" rather than
                // "//name".
                panel->browse((panel->folder_ == "/" ? "" : panel->folder_) + "/" + name);
            });
        });
        list->addSubview(row);
        subfolderButtons_.push_back(row);
    }
    scrollView_->setDocumentView(list);
    return true;
}

void FolderBrowserPanel::up() {
    // The parent of "/a" is "/"; the Up button is disabled at the root.
    browse(std::filesystem::path(folder_).parent_path().string());
}

void FolderBrowserPanel::choose() {
    // OK carries one URL: the current folder as a directory file URL.
    finish({NSModalResponse::OK, {URL::fileURLWithPath(folder_, true)}});
}

void FolderBrowserPanel::cancel() {
    finish({NSModalResponse::cancel, {}});
}

void FolderBrowserPanel::finish(NSModalResponder::Answer answer) {
    if (!completion_) return;
    // The completion is moved out and emptied before it runs, so a second finish, whether from the
    // completion or from windowWillClose, does nothing.
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    // The window is ordered out first, so the completion sees it already hidden.
    orderOut();
    completion(answer);
}
