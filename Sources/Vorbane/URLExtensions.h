#pragma once

#include <vector>

#include "URL.h"

// Creates a folder (with its missing parents) when nothing exists at the
// URL's path; does nothing when a file or folder is already there.
// Throws FileError when the creation fails.
void createDirectoryIfNeeded(const URL& url);

// Whether a folder is at the URL's path (links followed); false when
// nothing is there or it cannot be read.
bool isDirectory(const URL& url);
// The folder's entries (top level only, hidden ones skipped); empty when
// the URL is no folder or cannot be listed.
std::vector<URL> directoryContents(const URL& url);
