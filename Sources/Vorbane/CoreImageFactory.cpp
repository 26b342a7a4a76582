/*
 * Maps the two bundled image names to and from their raw texts, and loads each image from the
 * library's bundle under a capitalised resource name.
 */
#include "CoreImageFactory.h"

#include "ModuleBundle.h"

std::string CoreImageFactory::rawValue(ImageName name) {
    switch (name) {
    case ImageName::syncSpinner: return "syncSpinner";
    case ImageName::syncSpinnerSmall: return "syncSpinnerSmall";
    }
    // Reached only for a value outside the enumeration, giving an empty name.
    return {};
}

std::optional<CoreImageFactory::ImageName> CoreImageFactory::imageName(std::string_view rawValue) {
    if (rawValue == "syncSpinner") return ImageName::syncSpinner;
    if (rawValue == "syncSpinnerSmall") return ImageName::syncSpinnerSmall;
    return std::nullopt;
}

std::shared_ptr<NSImage> CoreImageFactory::image(ImageName name, bool isTemplate) {
    std::string resource = rawValue(name);
    // The raw values are ASCII, so upper-casing the first byte is enough.
    if (!resource.empty() && resource[0] >= 'a' && resource[0] <= 'z') resource[0] = static_cast<char>(resource[0] - 'a' + 'A');
    // For example, syncSpinnerSmall with isTemplate becomes "SyncSpinnerSmallTemplate".
    if (isTemplate) resource += "Template";
    return NSImage::imageForResource(vorbaneBundle(), resource);
}
