#include "UnreadableFile.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "Date.h"
#include "FileManager.h"
#include "OwnWrites.h"

std::string fileTimestamp(Date date) {
    double seconds = std::floor(date.timeIntervalSince1970());
    std::time_t t = std::isfinite(seconds) ? std::time_t(seconds) : 0;
    std::tm parts{};
    localtime_r(&t, &parts);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                  parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buf;
}

URL freeCopyName(const URL& file, const std::string& kind, Date date) {
    auto& fm = FileManager::defaultManager();
    URL folder = file.deletingLastPathComponent();
    std::string base = file.lastPathComponent() + "." + kind + "-" + fileTimestamp(date);
    URL copy = folder.appendingPathComponent(base);
    for (int n = 2; fm.attributesOfItem(copy.path()); ++n) copy = folder.appendingPathComponent(base + "-" + std::to_string(n));
    return copy;
}

SetAsideResult setUnreadableFileAside(const URL& file, const std::optional<Data>& read) {
    using Outcome = SetAsideResult::Outcome;
    auto& fm = FileManager::defaultManager();
    // Empty when the file is no link.
    std::error_code notLink;
    const std::string linkTarget = std::filesystem::read_symlink(file.path(), notLink).string();
    // The bytes of a link's file are not the link's to keep: the link goes.
    const std::optional<Data> none;
    const std::optional<Data>& contents = notLink ? read : none;
    URL folder = file.deletingLastPathComponent();
    const std::string prefix = file.lastPathComponent() + ".unreadable-";

    // Restarting with the same broken file must not pile up copies.
    if (contents) {
        try {
            for (const URL& entry : fm.contentsOfDirectory(folder)) {
                if (entry.lastPathComponent().rfind(prefix, 0) != 0) continue;
                if (fm.contents(entry.path()) == contents) return {Outcome::alreadyKept, entry, {}, {}};
            }
        } catch (const FileError&) {
            // no listing: make a new copy below
        }
    }

    URL aside = freeCopyName(file, "unreadable", Date::now());
    std::string failure;
    if (contents) {
        // A durable copy: the original is about to be replaced.
        try {
            fm.writeAtomically(*contents, aside, FileManager::Protection::ownerOnly);
            return {Outcome::copied, aside, {}, {}};
        } catch (const FileError& e) {
            failure = e.what();
        }
    }
    // Unreadable, or no room for a copy: move the file itself out of the way.
    try {
        OwnWrite from(file.path());
        OwnWrite to(aside.path());
        fm.moveItem(file, aside);
        return {Outcome::moved, aside, {}, linkTarget};
    } catch (const FileError& e) {
        if (!failure.empty()) failure += "; ";
        failure += e.what();
    }
    return {Outcome::failed, URL(), failure, {}};
}
