/*
 * File-system helpers over FileManager's default manager; directoryContents checks isDirectory
 * first and turns a FileError from listing into an empty list.
 */
#include "URLExtensions.h"

#include "FileManager.h"

void createDirectoryIfNeeded(const URL& url) {
    auto& fm = FileManager::defaultManager();
    // Any existing item stops here, a plain file included, so no folder is made in its place.
    if (fm.fileExists(url.path())) return;
    fm.createDirectory(url, true);
}

bool isDirectory(const URL& url) {
    bool directory = false;
    return FileManager::defaultManager().fileExists(url.path(), directory) && directory;
}

std::vector<URL> directoryContents(const URL& url) {
    if (!isDirectory(url)) return {};
    try {
        return FileManager::defaultManager().contentsOfDirectory(url, true);
    } catch (const FileError&) {
        return {};
    }
}
