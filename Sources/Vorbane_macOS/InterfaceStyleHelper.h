#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "Geometry.h"
#include "NSColor.h"
#include "NSImage.h"
#include "NSTextField.h"

// Whether the application shows the dark appearance now.
class InterfaceStyleHelper {
public:
    // Any thread; the answer is always computed on the main thread (a call
    // from another thread waits for the main loop).
    static bool isDarkMode();
};

// A copy of `image` whose opaque pixels take `with` (with their own
// coverage), drawn in the application's appearance. The image itself is
// unchanged, and so is the current appearance. Main thread.
std::shared_ptr<NSImage> tinted(const std::shared_ptr<NSImage>& image, const NSColor& with);

// An image of size `to` that draws `image` scaled into it whenever it is
// drawn, so later changes to `image` show. Main thread.
std::shared_ptr<NSImage> resized(const std::shared_ptr<NSImage>& image, CGSize to);

// A plain multi-line label: no background, bezel or editing, left aligned,
// wrapping by words.
std::shared_ptr<NSTextField> makeLabel();

// The unqualified name of a view class ("DropdownCellView"), as an
// identifier for reusable views.
template <typename View>
std::string typeIdentifier() {
    int status = 0;
    char* demangled = abi::__cxa_demangle(typeid(View).name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : typeid(View).name();
    std::free(demangled);
    if (auto colons = name.rfind("::"); colons != std::string::npos) name = name.substr(colons + 2);
    return name;
}
