#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "FocusStatus.h"

typedef struct _GSettings GSettings;

// The focus state from GNOME's notification settings: a focus is on while
// "show-banners" of "org.gnome.desktop.notifications" is off (GNOME's do not
// disturb). Reads go through GSettings, so they follow the desktop's settings
// backend (dconf) and, in tests, GSETTINGS_BACKEND and GSETTINGS_SCHEMA_DIR.
// Owned by std::shared_ptr; holds one GSettings object. Thread-safe.
class GSettingsFocusStatus : public INFocusStatusBackend {
public:
    static constexpr const char* schemaID = "org.gnome.desktop.notifications";
    static constexpr const char* bannersKey = "show-banners";

    // Absent, with the reason in `error`, when the schema or its key is not
    // installed.
    static std::shared_ptr<GSettingsFocusStatus> make(std::string* error = nullptr);
    ~GSettingsFocusStatus() override;
    GSettingsFocusStatus(const GSettingsFocusStatus&) = delete;
    GSettingsFocusStatus& operator=(const GSettingsFocusStatus&) = delete;

    std::optional<bool> isFocused() override;

private:
    explicit GSettingsFocusStatus(GSettings* settings) : settings_(settings) {}

    std::mutex mutex_;
    GSettings* settings_;
};
