#pragma once

#include <optional>
#include <vector>

#include "JSON.h"
#include "ShortcutData.h"

// The root of the data file "data.cadn": every trigger and the three settings.
// A default-constructed value is the state of a first start.
struct CadensorData {
    std::vector<ShortcutData> shortcuts{};
    bool autoStart = false;
    // Absent or true: the status item is shown.
    std::optional<bool> showMenuBar{};
    // True: the machine is kept from idle sleep.
    std::optional<bool> preventSleep{};

    bool operator==(const CadensorData&) const = default;

    // The decoder the data file is read with: an object naming a key twice
    // is damaged data, as one of the values would be dropped unseen.
    static JSONDecoder decoder();
};

// JSON coding of the data file. from_json throws DecodingError: any error
// anywhere fails the whole document.
void to_json(JSONValue& json, const CadensorData& data);
void from_json(const JSONValue& json, CadensorData& data);
