/*
 * Tests the device connection form on the engine's connection observer, fed by a simulated I/O
 * registry and simulated audio hardware. The fixture hands the observer to the form through the
 * services. openDevices and batch advance the loop far enough for the observer to start and
 * report, and the helpers flatten the drop-down into names. Tests cover saving a picked device,
 * the reason shown beside a disabled Done button, how a stored device is shown when present or
 * absent, cleaning of raw device names, live list updates, which form's change handler the
 * observer keeps, and running with no observer at all.
 */
#include <algorithm>

#include "Audio.h"
#include "DeviceConnectionObserver.h"
#include "Devices.h"
#include "KindFormTestSupport.h"
#include "ShortcutConfigureDeviceConnectionForm.h"
#include "ShortcutConfigureEventForms.h"

namespace {

using SD = ShortcutData;
using DeviceForm = ShortcutConfigureDeviceConnectionForm;

// Registry properties for a HID device. The serial becomes the saved deviceID, and the product
// name becomes the listed name.
CFDictionary hid(const std::string& product, const std::string& serial) {
    return {{kIOHIDProductKey, product}, {kIOHIDSerialNumberKey, serial}};
}
// The same pair for a USB device, under the USB property keys.
CFDictionary usb(const std::string& product, const std::string& serial) {
    return {{kUSBProductString, product}, {kUSBSerialNumberString, serial}};
}

SD storedDevice(std::string deviceID, std::string deviceName, bool onConnected) {
    return SD{.id = "dev-1",
              .name = "Dock",
              .shortcutID = "Home/Backup.sh",
              .enabled = true,
              .type = SD::DeviceConnection{
                  .deviceID = std::move(deviceID), .deviceName = std::move(deviceName), .onConnected = onConnected}};
}

// The device form on the engine's observer over simulated devices.
class DeviceFormTest : public KindFormTest {
protected:
    // The form reaches the observer only through the services; clearing this field leaves it
    // without one.
    DeviceFormTest() { services.deviceConnectionObserver = observer; }

    // Opens the form and lets the observer start and report its first batch.
    std::shared_ptr<DeviceForm> openDevices(std::optional<SD> data = std::nullopt) {
        auto form = open<DeviceForm>(std::move(data));
        batch();
        return form;
    }
    void batch() {
        // One start delay plus one batch delay is enough time for the observer to start and
        // deliver its first report, or, once running, to deliver the next one.
        loop_->advance(DeviceConnectionObserver::startDelay + DeviceConnectionObserver::batchDelay);
        settle();
    }
    static std::vector<std::string> names(const FormElementDropDown& list) {
        std::vector<std::string> out;
        // Separators have no usable name, so they are written as "--" to keep their position
        // visible.
        for (const auto& item : list.items()) out.push_back(item.isSeparator() ? "--" : item.name());
        return out;
    }
    // The device entries in the order the set gave them; the rest as listed.
    static std::vector<std::string> sortedDevices(const FormElementDropDown& list) {
        auto all = names(list);
        // Sorting from index 2 keeps the prompt and separator in place and makes the comparison
        // independent of the order devices arrive in. It requires at least two items, which the
        // prompt and separator always provide in these tests.
        std::sort(all.begin() + 2, all.end());
        return all;
    }

    std::shared_ptr<SimulatedIORegistry> registry = std::make_shared<SimulatedIORegistry>();
    ScopedIORegistryBackend registryBackend{registry};
    std::shared_ptr<SimulatedAudioHardware> audio = std::make_shared<SimulatedAudioHardware>();
    ScopedAudioHardwareBackend audioBackend{audio};
    // The observer is shared with the form through the services, so the tests can check its
    // handler and device set directly.
    std::shared_ptr<DeviceConnectionObserver> observer = std::make_shared<DeviceConnectionObserver>();
};

}  // namespace

TEST_F(DeviceFormTest, ANewTriggerListsTheConnectedDevicesAndSavesThePickedOne) {
    registry->attach(kIOHIDDeviceClass, hid("Keyboard", "KB-1"));
    registry->attach(kIOUSBDeviceClass, usb("Stick", "ST-1"));
    auto form = openDevices();
    EXPECT_EQ(sortedDevices(*form->selectedDeviceSelection()),
              (std::vector<std::string>{"Choose a device", "--", "Keyboard", "Stick"}));
    EXPECT_EQ(form->selectedDeviceSelection()->selectedIndex(), 0);
    // A new trigger defaults to firing on disconnection.
    EXPECT_EQ(selection(*form->connectionStateSelection()), "Disconnected");
    EXPECT_EQ(form->inputHintElement()->value(),
              "The shortcut receives one of these texts as input: connected, disconnected");

    // The prompt is no device: Done leaves the form open and stores nothing.
    fillCommonRows("Stick in");
    // With the prompt still selected, Done neither saves nor leaves the form.
    clickButton(form->doneButton());
    EXPECT_TRUE(model->data.shortcuts.empty());
    EXPECT_EQ(host->form(), form);

    ASSERT_TRUE(choose(*form->selectedDeviceSelection(), "Stick"));
    clickChoice(*form->connectionStateSelection(), "Connected");
    clickButton(form->doneButton());
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    const auto& saved = model->data.shortcuts[0];
    EXPECT_EQ(saved.name, "Stick in");
    EXPECT_EQ(saved.type,
              ShortcutType(SD::DeviceConnection{.deviceID = "ST-1", .deviceName = "Stick", .onConnected = true}));
}

// Done says why it cannot save yet, beside itself, instead of doing nothing
// when clicked: the first thing missing, in the order a save checks them.
TEST_F(DeviceFormTest, DoneIsDisabledWithTheReasonBesideIt) {
    auto form = openDevices();
    using Texts = std::vector<std::string>;
    EXPECT_FALSE(doneEnabled());
    // Only the first missing item is listed, in this order: shortcut, name, a connected device, a
    // chosen device.
    EXPECT_EQ(textsBesideDone(), Texts{"Choose a shortcut"});
    chooseShortcut("Backup");
    EXPECT_EQ(textsBesideDone(), Texts{"Name the trigger"});
    typeName("Stick in");
    EXPECT_FALSE(doneEnabled());
    EXPECT_EQ(textsBesideDone(), Texts{"No device is connected"});

    const auto stick = registry->attach(kIOUSBDeviceClass, usb("Stick", "ST-1"));
    batch();
    EXPECT_FALSE(doneEnabled());
    // A device is now present but the prompt is still selected, so the reason changes.
    EXPECT_EQ(textsBesideDone(), Texts{"Choose a device"});

    ASSERT_TRUE(choose(*form->selectedDeviceSelection(), "Stick"));
    EXPECT_TRUE(doneEnabled());
    EXPECT_EQ(textsBesideDone(), Texts{});

    // Unplugged while open: the pick is gone, and Done says so again.
    registry->detach(stick);
    batch();
    EXPECT_FALSE(doneEnabled());
    // Removing the chosen device rebuilds the list, dropping the selection with it, so the reason
    // returns to "No device is connected".
    EXPECT_EQ(textsBesideDone(), Texts{"No device is connected"});
}

TEST_F(DeviceFormTest, EditingSelectsTheStoredDeviceListedOnceOrLastWhenAway) {
    registry->attach(kIOHIDDeviceClass, hid("Keyboard", "KB-1"));
    struct Case {
        const char* name;
        SD stored;
        std::vector<std::string> entries;
        std::string state;
    };
    // In the away case the stored device is not connected, so it is appended after the live
    // devices under its stored name. In the connected case it matches "KB-1" and is listed once,
    // under the live name.
    for (const auto& c : {Case{"away",
                               storedDevice("DOCK-9", "Old Dock", true),
                               {"Choose a device", "--", "Keyboard", "Old Dock"},
                               "Connected"},
                          Case{"connected",
                               storedDevice("KB-1", "Keyboard (as stored)", false),
                               {"Choose a device", "--", "Keyboard"},
                               "Disconnected"}}) {
        SCOPED_TRACE(c.name);
        model->data.shortcuts.clear();
        auto form = openDevices(c.stored);
        EXPECT_EQ(names(*form->selectedDeviceSelection()), c.entries);
        EXPECT_EQ(form->selectedDeviceSelection()->selectedValue(), c.stored.type.as<SD::DeviceConnection>()->deviceID);
        EXPECT_EQ(selection(*form->connectionStateSelection()), c.state);

        clickButton(form->doneButton());
        ASSERT_EQ(model->data.shortcuts.size(), 1u);
        EXPECT_EQ(model->data.shortcuts[0].id, "dev-1");
        const auto* saved = model->data.shortcuts[0].type.as<SD::DeviceConnection>();
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->deviceID, c.stored.type.as<SD::DeviceConnection>()->deviceID);
        // The saved name is the listed one: "Old Dock" when away, and the live "Keyboard" rather
        // than the stored name when connected.
        EXPECT_EQ(saved->deviceName, c.entries.back());
    }
}

TEST_F(DeviceFormTest, DeviceNamesReachTheListValidAndBounded) {
    std::string raw = "Pad \xff\xfe" + std::string(300, 'x');
    registry->attach(kIOHIDDeviceClass, hid(raw, "PAD-1"));
    auto form = openDevices();
    // Index 2 is the first device, after the prompt and the separator.
    auto entry = form->selectedDeviceSelection()->item(2);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value(), "PAD-1");
    const std::string& shown = entry->name();
    EXPECT_EQ(shown.find('\xff'), std::string::npos);
    // Each of the two invalid bytes becomes its own U+FFFD.
    EXPECT_EQ(shown.rfind("Pad \xEF\xBF\xBD\xEF\xBF\xBD", 0), 0u) << "other bytes become U+FFFD";
    EXPECT_LT(shown.size(), 130u);
    // The 3-byte UTF-8 ellipsis marks the cut, which keeps the 300-plus-byte name under 130 bytes.
    EXPECT_EQ(shown.substr(shown.size() - 3), "…");
}

TEST_F(DeviceFormTest, TheListFollowsTheObserverWhileOpen) {
    registry->attach(kIOHIDDeviceClass, hid("Keyboard", "KB-1"));
    auto form = openDevices();
    ASSERT_TRUE(choose(*form->selectedDeviceSelection(), "Keyboard"));

    auto stick = registry->attach(kIOUSBDeviceClass, usb("Stick", "ST-1"));
    batch();
    EXPECT_EQ(sortedDevices(*form->selectedDeviceSelection()),
              (std::vector<std::string>{"Choose a device", "--", "Keyboard", "Stick"}));
    // Any change from the observer rebuilds the list, so an earlier pick is lost even when that
    // device is still connected.
    EXPECT_EQ(form->selectedDeviceSelection()->selectedIndex(), 0) << "a rebuilt list starts from the prompt";

    registry->detach(stick);
    batch();
    EXPECT_EQ(names(*form->selectedDeviceSelection()), (std::vector<std::string>{"Choose a device", "--", "Keyboard"}));
}

TEST_F(DeviceFormTest, LeavingTheFormTakesItsHandlerAwayButNotANewerFormsOne) {
    registry->attach(kIOHIDDeviceClass, hid("Keyboard", "KB-1"));
    auto first = openDevices();
    // The observer holds a single change handler, installed by the open form.
    EXPECT_TRUE(observer->connectedDevicesChangedHandler());

    // Another device form is shown (the main window shows a second trigger)
    // before the first one is dropped.
    auto second = ShortcutConfigureForm::make<DeviceForm>(storedDevice("KB-1", "Keyboard", true), services);
    host->replaceForm(second);
    // Dropping the older form must not clear the handler, because the newer form installed its own
    // after it.
    first.reset();
    ASSERT_TRUE(observer->connectedDevicesChangedHandler()) << "the newer form's handler stays";
    registry->attach(kIOUSBDeviceClass, usb("Stick", "ST-1"));
    batch();
    // Four items: the prompt, the separator, Keyboard and Stick, which shows the second form still
    // receives updates.
    EXPECT_EQ(second->selectedDeviceSelection()->itemCount(), 4);

    // Leaving for a form of another kind drops the device form.
    host->replaceForm(ShortcutConfigureForm::make<ShortcutConfigureWorkspaceForm>(std::nullopt, services));
    std::weak_ptr<DeviceForm> gone = second;
    second.reset();
    ASSERT_TRUE(gone.expired());
    // With no device form left the handler is cleared, yet the observer keeps tracking devices:
    // Keyboard, Stick and Mouse make 3.
    EXPECT_FALSE(observer->connectedDevicesChangedHandler());
    registry->attach(kIOHIDDeviceClass, hid("Mouse", "MS-1"));
    batch();
    EXPECT_EQ(observer->connectedDevices().size(), 3u);
}

TEST_F(DeviceFormTest, WithoutTheEngineTheListHoldsOnlyThePrompt) {
    // Without an observer nothing is ever reported, so only the prompt and separator remain and
    // Done cannot save.
    services.deviceConnectionObserver = nullptr;
    auto form = openDevices();
    EXPECT_EQ(names(*form->selectedDeviceSelection()), (std::vector<std::string>{"Choose a device", "--"}));
    fillCommonRows();
    clickButton(form->doneButton());
    EXPECT_TRUE(model->data.shortcuts.empty());
}

// Written to the tests' output folder to be looked at: new and edited, light and dark.
TEST_F(DeviceFormTest, SnapshotWithRealFonts) {
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    window = makeWindow(560, 700);
    registry->attach(kIOHIDDeviceClass, hid("Keyboard", "KB-1"));
    registry->attach(kIOUSBDeviceClass, usb("Stick", "ST-1"));
    openDevices();
    snapshotInBothAppearances("wip-fdevice-device-new");
    // The stored device "DOCK-9" is not attached, so the edit snapshot shows it appended as away.
    openDevices(storedDevice("DOCK-9", "Old Dock", true));
    snapshotInBothAppearances("wip-fdevice-device-edit");
}
