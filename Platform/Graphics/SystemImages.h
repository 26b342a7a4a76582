#pragma once

#include "NSImage.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Drawn stand-ins for the platform's standard images and symbols. Internal
// to the stand-in; NSImage::named and NSImage::systemSymbol hand them out.

// Null for a name that is not one of the NSImageName... images.
std::shared_ptr<NSImage> makeStandardImage(std::string_view name);
// Null for an unknown symbol name.
std::shared_ptr<NSImage> makeSystemSymbol(std::string_view name);
std::vector<std::string> systemSymbolNames();
