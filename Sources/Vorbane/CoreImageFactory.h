#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "NSImage.h"

// Names and loads the few images the utility library ships in its own
// resource bundle (Marquelle_Vorbane.bundle). Stateless; main thread, like
// the views that show the images.
struct CoreImageFactory {
    enum class ImageName { syncSpinner, syncSpinnerSmall };

    // "syncSpinner", "syncSpinnerSmall".
    static std::string rawValue(ImageName name);
    // None for any other text.
    static std::optional<ImageName> imageName(std::string_view rawValue);

    // The resource named after the raw value with its first letter upper-cased
    // ("SyncSpinner"), with "Template" appended when `isTemplate` is set;
    // null when the bundle holds no such image.
    static std::shared_ptr<NSImage> image(ImageName name, bool isTemplate);
};
