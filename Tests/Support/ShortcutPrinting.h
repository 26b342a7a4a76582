#pragma once

#include <ostream>

#include "CodabeHelper.h"
#include "ShortcutData.h"
#include "URL.h"

// GoogleTest shows a trigger as the data file holds it, not as its bytes.
inline void PrintTo(const ShortcutData& shortcut, std::ostream* out) {
    const auto bytes = JSONHelper::encode(shortcut);
    *out << (bytes ? stringFromData(*bytes) : std::string("<a trigger that does not encode>"));
}
