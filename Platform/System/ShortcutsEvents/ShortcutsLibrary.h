#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ShortcutsEvents.h"

// The user's shortcuts as executables in a folder of their own, the
// shortcuts library:
//   - every executable regular file directly in the library, or directly in
//     one of its subfolders, is a shortcut; the subfolder is its folder;
//     deeper files and hidden entries (leading ".") are not shortcuts;
//   - its id is its path inside the library ("Work/Backup.sh"), its name the
//     file name without extension; it has no subtitle.
// Running one starts the file itself (no shell) in the user's home folder,
// with the input text on standard input; its standard output is the result.
// A missing home folder is told once on standard error, and runs start in
// the account's home from the password database, else in "/". The
// program's own folder is appended to the shortcut's PATH.
// Nothing outside the library is ever run: ids are checked and symbolic
// links must resolve to a file inside it.
class ShortcutsLibrary final : public ShortcutsEvents {
public:
    // The library at $CADENSOR_SHORTCUTS_DIR when set, else the "Shortcuts"
    // folder in the application's data folder; runs start in $HOME.
    ShortcutsLibrary();
    ShortcutsLibrary(std::string directory, std::string workingDirectory);

    static std::string defaultDirectory();

    const std::string& directory() const { return directory_; }

    // The library folder exists.
    bool isAvailable() const override;
    // Folders and files in byte order of their names.
    std::vector<ShortcutsEventsShortcut> shortcuts() const override;
    std::optional<ShortcutsEventsShortcut> shortcut(const std::string& id) const override;
    ShortcutRunResult run(const std::string& id, const std::optional<std::string>& input) override;
    // Creates the library folder when it is missing.
    void launch() override;

    // Bytes of standard output kept per run, so a chatty shortcut fills
    // neither memory nor the log; the rest is read and dropped so it never
    // blocks, and the result says how much was left out.
    static constexpr std::size_t maximumOutputSize = 64 * 1024;

private:
    // The resolved file an id names, or why it is refused.
    std::optional<std::string> resolve(const std::string& id, std::string& reason) const;
    static ShortcutsEventsShortcut describe(const std::string& id);
    ShortcutRunResult spawn(const std::string& path, const std::optional<std::string>& input) const;
    // The working folder when it exists, else a fallback (told once).
    std::string startingFolder() const;

    std::string directory_;
    std::string workingDirectory_;
    std::string programFolder_;
    std::shared_ptr<std::atomic<bool>> toldMissingFolder_ = std::make_shared<std::atomic<bool>>(false);
};
