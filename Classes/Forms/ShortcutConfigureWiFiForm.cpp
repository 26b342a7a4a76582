/*
 * Builds the Wi-Fi trigger form and reads it back. It shows a network name field, a
 * connect-or-disconnect choice and a location warning that starts hidden. setupElements fills the
 * rows from the stored trigger, or from the current network for a new one. It then asks for the
 * location once, and a weakly held callback shows the warning only if access was refused. readType
 * turns the choice and a non-empty name into a WiFiConnection.
 */
#include "ShortcutConfigureWiFiForm.h"

#include "FormViewFactory.h"
#include "StringExtensions.h"
#include "WiFi.h"

namespace {

using WiFiConnection = ShortcutData::WiFiConnection;

// The network the computer is on now, as a label may show it.
std::optional<std::string> currentNetwork() {
    // There is no network when there is no interface or its SSID is missing or empty.
    std::optional<CWInterface> interface = CWWiFiClient::sharedWiFiClient().interface();
    if (!interface) return std::nullopt;
    std::optional<std::string> ssid = interface->ssid();
    if (!ssid || ssid->empty()) return std::nullopt;
    // The name is cut to ssidCharacters by labelText.
    return labelText(*ssid, ShortcutConfigureWiFiForm::ssidCharacters);
}

}  // namespace

ShortcutConfigureWiFiForm::ShortcutConfigureWiFiForm(Services services)
    : ShortcutConfigureForm(std::move(services)),
      wifiElement_(FormViewFactory::shared()->textInput()),
      wifiHint_(FormViewFactory::shared()->hintText()),
      wifiEventElement_(FormViewFactory::shared()->buttonSelection()),
      locationServiveHintElement_(FormViewFactory::shared()->hintText()) {}

std::string ShortcutConfigureWiFiForm::typeHint() const {
    return localized("TypeWiFiHint");
}

void ShortcutConfigureWiFiForm::setupElements() {
    ShortcutConfigureForm::setupElements();
    std::optional<std::string> current = currentNetwork();
    WiFiConnection::Event event = WiFiConnection::Event::connected;
    std::string name = current.value_or("");
    // A stored trigger's event and name override the defaults taken from the current network.
    if (const WiFiConnection* stored = data() ? data()->type.as<WiFiConnection>() : nullptr) {
        event = stored->event;
        name = stored->ssid;
    }

    wifiElement_->setLabel(localized("ShortcutWiFiName"));
    // A hint, not a name: saved unchanged it would name a network that
    // does not exist.
    if (!current) wifiElement_->setPlaceholder(localized("ShortcutWiFiSSIDEmpty"));
    wifiElement_->setValue(name);
    add(wifiElement_);

    // The hint text is parsed as Markdown before it is shown.
    wifiHint_->setParseMarkdown(true);
    wifiHint_->setValue(localized("ShortcutWiFiSSIDHint"));
    add(wifiHint_);

    wifiEventElement_->setLabel(localized("ShortcutWiFiEvent"));
    wifiEventElement_->setButtons(
        {{rawValue(WiFiConnection::Event::connected), localized("ShortcutWiFiConnect")},
         {rawValue(WiFiConnection::Event::disconnected), localized("ShortcutWiFiDisconnect")}});
    wifiEventElement_->setSelectedTag(rawValue(event));
    add(wifiEventElement_);

    locationServiveHintElement_->setParseMarkdown(true);
    locationServiveHintElement_->setValue(localized("ShortcutSunStateNoLocationServices"));
    // The warning starts hidden and waits for the location answer.
    locationServiveHintElement_->setHidden(true);
    add(locationServiveHintElement_);

    std::weak_ptr<Form> weak = weak_from_this();
    // The callback ignores the location it is given. It only checks accessRefused, and does
    // nothing once the form is gone.
    location_.request([weak](const std::optional<CLLocation>&) {
        auto form = std::static_pointer_cast<ShortcutConfigureWiFiForm>(weak.lock());
        if (form) form->locationServiveHintElement_->setHidden(!form->location_.accessRefused());
    });
}

std::optional<ShortcutType> ShortcutConfigureWiFiForm::readType() {
    std::optional<WiFiConnection::Event> event =
        enumFromRawValue<WiFiConnection::Event>(wifiEventElement_->selectedTag());
    if (!event) return std::nullopt;
    // No name matches no network: such a trigger could never fire.
    std::string ssid = wifiElement_->value();
    if (ssid.empty()) return std::nullopt;
    return WiFiConnection{.event = *event, .ssid = std::move(ssid)};
}
