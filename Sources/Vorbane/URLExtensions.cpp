#include "URLExtensions.h"

#include "FileManager.h"

void createDirectoryIfNeeded(const URL& url) {
    auto& fm = FileManager::defaultManager();
    if (fm.fileExists(url.path())) return;
    fm.createDirectory(url, true);
}
