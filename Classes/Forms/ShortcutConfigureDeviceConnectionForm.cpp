/*
 * Builds the device trigger's form: a drop-down of devices kept current through the engine's
 * device observer, and a choice between connected and disconnected. willAppear installs a
 * DeviceListFollower that rebuilds the list on each change, and the destructor removes it only if
 * it is still this form's. Each rebuild lists the prompt, a separator, the connected devices, and
 * then the stored device if it is away, and refreshes the done button.
 */
#include "ShortcutConfigureDeviceConnectionForm.h"

#include "FormViewFactory.h"
#include "StringExtensions.h"

namespace {

// The handler the form installs: a type of its own, so that the form can
// tell it from one another form or the device action installed since.
struct DeviceListFollower {
    // Held weakly, so the observer's handler does not keep the form alive.
    std::weak_ptr<Form> form;
    // The installing form's address, only compared in the destructor, never dereferenced.
    const void* owner;
    void operator()() const {
        if (auto shown = std::static_pointer_cast<ShortcutConfigureDeviceConnectionForm>(form.lock()))
            shown->updateDeviceList();
    }
};

}  // namespace

ShortcutConfigureDeviceConnectionForm::ShortcutConfigureDeviceConnectionForm(Services services)
    : ShortcutConfigureForm(std::move(services)),
      selectedDeviceSelection_(FormViewFactory::shared()->dropDown()),
      connectionStateSelection_(FormViewFactory::shared()->buttonSelection()),
      deviceConnectionObserver_(this->services().deviceConnectionObserver) {}

ShortcutConfigureDeviceConnectionForm::~ShortcutConfigureDeviceConnectionForm() {
    if (!deviceConnectionObserver_) return;
    // target yields null when the handler is empty or of another type, so a handler installed by
    // other code is left alone.
    const auto* installed = deviceConnectionObserver_->connectedDevicesChangedHandler().target<DeviceListFollower>();
    if (installed && installed->owner == this) deviceConnectionObserver_->setConnectedDevicesChangedHandler(nullptr);
}

std::string ShortcutConfigureDeviceConnectionForm::typeHint() const {
    return localized("TypeDeviceConnectionHint");
}

void ShortcutConfigureDeviceConnectionForm::setupElements() {
    ShortcutConfigureForm::setupElements();
    const auto* stored = data() ? data()->type.as<ShortcutData::DeviceConnection>() : nullptr;

    selectedDeviceSelection_->setLabel(localized("ShortcutSelectedDevice"));
    add(selectedDeviceSelection_);

    connectionStateSelection_->setLabel(localized("ShortcutDeviceConnectionEvent"));
    connectionStateSelection_->setButtons(
        {{1, localized("ShortcutDevicesConnected")}, {0, localized("ShortcutDevicesDisconnected")}});
    // Tag 1 means connected and 0 disconnected; a new trigger starts at disconnected.
    connectionStateSelection_->setSelectedTag(stored && stored->onConnected ? 1 : 0);
    add(connectionStateSelection_);

    std::weak_ptr<Form> weak = weak_from_this();
    // Choosing another device refreshes the done button.
    selectedDeviceSelection_->setValueChanged([weak](FormElement&) {
        if (auto form = std::static_pointer_cast<ShortcutConfigureDeviceConnectionForm>(weak.lock()))
            form->updateDoneButton();
    });
    updateDeviceList();
}

void ShortcutConfigureDeviceConnectionForm::willAppear() {
    if (!deviceConnectionObserver_) return;
    // Replaces whatever handler was installed before, including another form's.
    deviceConnectionObserver_->setConnectedDevicesChangedHandler(DeviceListFollower{weak_from_this(), this});
    deviceConnectionObserver_->startIfNeeded();
}

void ShortcutConfigureDeviceConnectionForm::updateDeviceList() {
    selectedDeviceSelection_->removeAllItems();
    selectedDeviceSelection_->add(FormItem(localized("ShortcutSelectDevicePlease"), "", false));
    selectedDeviceSelection_->addSeparator();
    bool storedListed = false;
    const auto* stored = data() ? data()->type.as<ShortcutData::DeviceConnection>() : nullptr;
    auto list = [&](const ShortcutData::DeviceConnection& device) {
        if (stored && device.deviceID == stored->deviceID) storedListed = true;
        // Device names come from the devices themselves: any bytes, any length.
        selectedDeviceSelection_->add(FormItem(labelText(device.deviceName), device.deviceID));
    };
    if (deviceConnectionObserver_) {
        for (const auto& device : deviceConnectionObserver_->connectedDevices()) list(device);
    }
    if (stored) {
        // An away device is appended under its stored name, so the edited trigger stays
        // selectable.
        if (!storedListed) list(*stored);
        selectedDeviceSelection_->setSelectedValue(stored->deviceID);
    } else {
        selectedDeviceSelection_->setSelectedIndex(0);
    }
    updateDoneButton();
}

std::optional<std::string> ShortcutConfigureDeviceConnectionForm::missingChoice() const {
    auto deviceID = selectedDeviceSelection_->selectedValue();
    if (deviceID && !deviceID->empty()) return std::nullopt;
    // The prompt and its separator are all the list holds.
    return localized(selectedDeviceSelection_->itemCount() > 2 ? "ShortcutSelectDevicePlease"
                                                               : "ShortcutDeviceNoneConnected");
}

std::optional<ShortcutType> ShortcutConfigureDeviceConnectionForm::readType() {
    auto deviceID = selectedDeviceSelection_->selectedValue();
    // The prompt carries the empty value: it is no device.
    if (!deviceID || deviceID->empty()) return std::nullopt;
    // An entry without a name saves an empty name; onConnected holds only for tag 1.
    return ShortcutData::DeviceConnection{
        .deviceID = *deviceID,
        .deviceName = selectedDeviceSelection_->selectedName().value_or(""),
        .onConnected = connectionStateSelection_->selectedTag() == 1,
    };
}
