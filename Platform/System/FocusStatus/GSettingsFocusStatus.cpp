/*
 * Reports focus as the inverse of a Boolean GNOME notification setting read through GSettings.
 * make first checks that the schema is installed and that its key has Boolean type, and only then
 * creates the GSettings object, so the constructor never gets a missing schema. isFocused reads
 * the key under a mutex and always returns a value, never unknown.
 */
#include "GSettingsFocusStatus.h"

#include <gio/gio.h>

std::shared_ptr<GSettingsFocusStatus> GSettingsFocusStatus::make(std::string* error) {
    // Creating GSettings for a schema that is not installed aborts the
    // process, so the schema is looked up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // TRUE makes the lookup recursive, so schemas in the default source's parent sources are found
    // as well.
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, schemaID, TRUE) : nullptr;
    if (!schema) {
        if (error) *error = std::string("schema ") + schemaID + " is not installed";
        return nullptr;
    }
    bool hasKey = g_settings_schema_has_key(schema, bannersKey);
    bool isBoolean = false;
    if (hasKey) {
        GSettingsSchemaKey* key = g_settings_schema_get_key(schema, bannersKey);
        // Only a Boolean key is accepted, because isFocused reads it with g_settings_get_boolean.
        isBoolean = g_variant_type_equal(g_settings_schema_key_get_value_type(key), G_VARIANT_TYPE_BOOLEAN);
        g_settings_schema_key_unref(key);
    }
    if (!isBoolean) {
        g_settings_schema_unref(schema);
        if (error) *error = std::string("schema ") + schemaID + " has no Boolean " + bannersKey;
        return nullptr;
    }
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    // The GSettings object takes its own reference to the schema, so this lookup's reference is
    // dropped here.
    g_settings_schema_unref(schema);
    return std::shared_ptr<GSettingsFocusStatus>(new GSettingsFocusStatus(settings));
}

GSettingsFocusStatus::~GSettingsFocusStatus() {
    g_object_unref(settings_);
}

std::optional<bool> GSettingsFocusStatus::isFocused() {
    std::lock_guard lock(mutex_);
    // Banners off means focused: show-banners false gives true, and show-banners true gives false.
    return !g_settings_get_boolean(settings_, bannersKey);
}
