#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

// The applications' desktop entries ("<id>.desktop" files under the XDG
// data folders' "applications"), as far as naming a running application
// needs them: the id (the file's path below its folder, "/" as "-",
// without ".desktop"), the name and the window class it starts with.
// Earlier folders hide entries of the same id in later ones, and a hidden
// entry hides the id altogether.
//
// The folders are read once and then only when inotify reported a change
// of them (refresh()), never at a lookup. A value; copies share one inotify
// descriptor, closed when the last goes. Not thread-safe.
class DesktopEntries {
public:
    struct Entry {
        std::string id;
        std::string name;
        std::string startupWMClass;
    };

    explicit DesktopEntries(std::vector<std::string> applicationFolders = defaultFolders());

    // $XDG_DATA_HOME/applications (default ~/.local/share/applications),
    // then "applications" in each of $XDG_DATA_DIRS (default
    // /usr/local/share:/usr/share).
    static std::vector<std::string> defaultFolders();

    void reload();
    // Reads the folders again when anything in them changed since the last
    // reading; true when it did. Without inotify it never does.
    bool refresh();
    // How often the folders were read.
    std::size_t readCount() const { return readCount_; }

    // The entry with desktop-file id `id`; null when there is none.
    const Entry* entry(const std::string& id) const;
    // The entry a window with WM_CLASS `instance` and `windowClass` belongs
    // to: the one whose StartupWMClass is the class (or the instance), else
    // the one whose id is the class (or the instance) in any letter case;
    // null when none matches.
    const Entry* matching(const std::string& instance, const std::string& windowClass) const;

    std::size_t size() const { return entries_.size(); }

private:
    struct Watch;
    std::vector<std::string> folders_;
    std::shared_ptr<Watch> watch_;
    std::size_t readCount_ = 0;
    std::map<std::string, Entry> entries_;
};
