#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DeviceConnectionObserver.h"
#include "FormElementButtonSelection.h"
#include "FormElementDropDown.h"
#include "ShortcutConfigureForm.h"

// The device trigger's form: one of the devices connected now (or the
// edited trigger's own, when it is away) and whether the trigger fires when
// it connects or disconnects. The list follows the engine's device observer
// while the form is shown: every applied batch rebuilds it.
//
// Installs its handler on the engine's observer when it appears; the
// handler holds the form weakly, and the form takes it away again when it
// goes unless another has replaced it meanwhile. Main thread.
class ShortcutConfigureDeviceConnectionForm : public ShortcutConfigureForm {
public:
    explicit ShortcutConfigureDeviceConnectionForm(Services services);
    ~ShortcutConfigureDeviceConnectionForm() override;

    std::string typeHint() const override;
    std::vector<std::string> inputValues() const override { return {"connected", "disconnected"}; }
    std::optional<ShortcutType::Kind> kind() const override { return ShortcutType::Kind::device; }

    // Follows the observer and starts it (it starts 0.2 s later unless it
    // runs already).
    void willAppear() override;
    // Rebuilds the pick list from the observer's devices and selects the
    // stored device, or the prompt.
    void updateDeviceList();

    const std::shared_ptr<FormElementDropDown>& selectedDeviceSelection() const { return selectedDeviceSelection_; }
    const std::shared_ptr<FormElementButtonSelection>& connectionStateSelection() const {
        return connectionStateSelection_;
    }
    const std::shared_ptr<DeviceConnectionObserver>& deviceConnectionObserver() const {
        return deviceConnectionObserver_;
    }

protected:
    void setupElements() override;
    std::optional<ShortcutType> readType() override;
    // A device to pick, or that none is connected.
    std::optional<std::string> missingChoice() const override;

private:
    std::shared_ptr<FormElementDropDown> selectedDeviceSelection_;
    std::shared_ptr<FormElementButtonSelection> connectionStateSelection_;
    std::shared_ptr<DeviceConnectionObserver> deviceConnectionObserver_;
};
