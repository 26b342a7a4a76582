#pragma once

#include "URL.h"

// Creates a folder (with its missing parents) when nothing exists at the
// URL's path; does nothing when a file or folder is already there.
// Throws FileError when the creation fails.
void createDirectoryIfNeeded(const URL& url);
