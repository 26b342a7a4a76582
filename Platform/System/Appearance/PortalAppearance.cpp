/*
 * Follows the desktop portal's colour-scheme setting over D-Bus and turns it into a light or dark
 * appearance. connect subscribes to SettingChanged and to the portal's owner, then starts an
 * asynchronous first reading; a portal that reappears is read again. Signals and later readings go
 * through colorSchemeIs, which folds every change in one loop turn into a single posted comparison
 * against what the application was last told. Every callback holds the object weakly, so one that
 * arrives after the object is gone does nothing.
 */
#include "PortalAppearance.h"

#include <cstdio>
#include <cstring>

#include "RunLoop.h"

namespace {

bool mentions(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// A colour scheme is an unsigned 32-bit number; anything else is no scheme.
std::optional<std::int64_t> schemeFrom(const dbus::Value& value) {
    // Only the integer alternative of dbus::Value yields a scheme. Any other type gives none,
    // which counts as light because it is not 1.
    if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
    return std::nullopt;
}

// The older Read wraps the value in one more variant.
bool readNestedValue(dbus::Message& reply, dbus::Value& value) {
    sd_bus_message* m = reply.get();
    char type = 0;
    const char* contents = nullptr;
    // The reply must start with a variant, and its contents signature decides the shape: for
    // example "u" for ReadOne's scheme, or "v" for Read's extra wrapping.
    if (!m || sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || !contents) return false;
    if (std::strcmp(contents, "v") != 0) return reply.read(value);
    if (sd_bus_message_enter_container(m, 'v', "v") <= 0) return false;
    bool ok = reply.read(value);
    return sd_bus_message_exit_container(m) >= 0 && ok;
}

}  // namespace

std::shared_ptr<PortalAppearance> PortalAppearance::connect(std::shared_ptr<dbus::Bus> bus, const std::string& name,
                                                            std::string* error) {
    if (!bus) {
        if (error) *error = "no bus";
        return nullptr;
    }
    std::shared_ptr<PortalAppearance> appearance(new PortalAppearance(bus, name));
    std::weak_ptr<PortalAppearance> weak = appearance;
    // Subscribed before reading, so a switch between the two is not lost.
    appearance->match_ = bus->addSignalMatch(
        dbus::SignalRule{name, portalPath, settingsInterface, "SettingChanged"},
        [weak](dbus::Message& message) {
            if (auto self = weak.lock()) self->settingChanged(message);
        },
        error);
    if (!appearance->match_) return nullptr;
    appearance->ownerMatch_ = bus->watchNameOwner(name, [weak](const std::string& owner) {
        auto self = weak.lock();
        // A non-empty owner means the portal has started again. Its stored scheme is then read as
        // a later reading, whose result can count as a change.
        if (self && !owner.empty()) self->readColorScheme("ReadOne", Reading::again);
    });
    appearance->readColorScheme("ReadOne");
    return appearance;
}

void PortalAppearance::readColorScheme(const char* method, Reading reading) {
    dbus::Message request = bus_->newMethodCall(name_, portalPath, settingsInterface, method);
    if (!request || !request.appendAll(std::string(appearanceNamespace), std::string(colorSchemeKey))) return;
    std::weak_ptr<PortalAppearance> weak = weak_from_this();
    // Only a ReadOne attempt may fall back, so the switch to Read happens at most once per
    // reading.
    bool first = std::strcmp(method, "ReadOne") == 0;
    reading_ = bus_->callAsync(request, [weak, first, reading](std::optional<dbus::Message> reply,
                                                               const std::string& error) {
        auto self = weak.lock();
        if (!self) return;
        if (!reply) {
            // Portals before version 2 only know Read.
            if (first && mentions(error, "UnknownMethod")) {
                self->readColorScheme("Read", reading);
                return;
            }
            // A portal that went again keeps the scheme last known.
            if (reading == Reading::again) return;
            // Only a failed first reading is recorded, reported and marks the portal as answered;
            // dark_ is left as it was.
            self->readError_ = error;
            self->answered_ = true;
            std::fprintf(stderr,
                         "cadensor: the desktop portal did not tell its colour scheme (%s): light, and "
                         "light/dark triggers fire only once a portal answers\n",
                         error.c_str());
            return;
        }
        dbus::Value value;
        std::optional<std::int64_t> scheme;
        if (readNestedValue(*reply, value)) scheme = schemeFrom(value);
        if (reading == Reading::again) {
            self->colorSchemeIs(scheme);
            return;
        }
        self->answered_ = true;
        // The stored scheme is the starting point, not a change, unless a
        // change was already heard.
        if (self->heard_) return;
        self->heard_ = true;
        // Setting told_ together with dark_ makes this reading the baseline. A first reading of 1
        // shows dark at once but posts no change.
        self->dark_ = scheme == 1;
        self->told_ = self->dark_;
    });
}

NSAppearance PortalAppearance::effectiveAppearance() {
    return NSAppearance(dark_ ? NSAppearanceNameDarkAqua : NSAppearanceNameAqua);
}

void PortalAppearance::settingChanged(dbus::Message& message) {
    std::string nameSpace, key;
    dbus::Value value;
    // Signals for any other namespace or key are ignored. A value that cannot be read counts as no
    // scheme, and so as light.
    if (!message.readAll(nameSpace, key) || nameSpace != appearanceNamespace || key != colorSchemeKey) return;
    if (!message.read(value)) {
        colorSchemeIs(std::nullopt);
        return;
    }
    colorSchemeIs(schemeFrom(value));
}

void PortalAppearance::colorSchemeIs(std::optional<std::int64_t> scheme) {
    heard_ = true;
    dark_ = scheme == 1;
    // Only one telling is posted per loop turn, and later calls before it runs only update dark_.
    // For example, dark, light, dark after a told light announces dark once, while light, dark,
    // light announces nothing.
    if (telling_) return;
    telling_ = true;
    std::weak_ptr<PortalAppearance> weak = weak_from_this();
    RunLoop::main().post([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->telling_ = false;
        if (self->dark_ == self->told_) return;
        self->told_ = self->dark_;
        self->changed();
    });
}
