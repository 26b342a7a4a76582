#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FormElementButtonSelection.h"
#include "FormElementHintText.h"
#include "FormElementTextInput.h"
#include "FormLocationRequest.h"
#include "ShortcutConfigureForm.h"

// Joining or leaving a Wi-Fi network with a given name ("*": any network).
// A new trigger starts with the network the computer is on now, read once
// when the form is built; without one the field stays empty and says so.
// A warning shows while location access is refused.
class ShortcutConfigureWiFiForm : public ShortcutConfigureForm {
public:
    // An SSID is at most 32 bytes, so a real one is never cut.
    static constexpr std::size_t ssidCharacters = 32;

    explicit ShortcutConfigureWiFiForm(Services services);

    std::string typeHint() const override;
    std::vector<std::string> inputValues() const override { return {"connected", "disconnected"}; }
    std::optional<ShortcutType::Kind> kind() const override { return ShortcutType::Kind::wifi; }

    const std::shared_ptr<FormElementTextInput>& wifiElement() const { return wifiElement_; }
    const std::shared_ptr<FormElementHintText>& wifiHint() const { return wifiHint_; }
    const std::shared_ptr<FormElementButtonSelection>& wifiEventElement() const { return wifiEventElement_; }
    const std::shared_ptr<FormElementHintText>& locationServiveHintElement() const {
        return locationServiveHintElement_;
    }
    const std::shared_ptr<LocationResolver>& locationResolver() const { return location_.locationResolver(); }

protected:
    void setupElements() override;
    std::optional<ShortcutType> readType() override;

private:
    const std::shared_ptr<FormElementTextInput> wifiElement_;
    const std::shared_ptr<FormElementHintText> wifiHint_;
    const std::shared_ptr<FormElementButtonSelection> wifiEventElement_;
    const std::shared_ptr<FormElementHintText> locationServiveHintElement_;
    FormLocationRequest location_;
};
