/*
 * Drives the Wi-Fi trigger form in a real window on the X server, with the joined network read
 * through the NetworkManagerWiFi backend from a fake NetworkManager on a private D-Bus. SetUp
 * builds a chain of dependencies: the private bus, the fake service on it, a bus connection to the
 * same address, then the backend, which is installed for the test's lifetime. The test waits until
 * the backend reports the joined network. It then opens the form, fills it in with on-screen
 * clicks and typing, presses Done, and checks what the model stored.
 */
#include <sys/stat.h>

#include "BusTest.h"
#include "DropdownView.h"
#include "FakeService.h"
#include "FormButton.h"
#include "FormButtonSelection.h"
#include "FormDropDown.h"
#include "FormTextInput.h"
#include "FormViewController.h"
#include "LiveFormSupport.h"
#include "NSScreen.h"
#include "NetworkManagerWiFi.h"
#include "PrivateBus.h"
#include "ShortcutConfigureWiFiForm.h"
#include "ShortcutsLibrary.h"
#include "TempDir.h"

// The Wi-Fi form in its host, in a window on the X server, filled in by the
// user through XTEST alone, with the network read from NetworkManager (a
// fake one on the test's private bus) by the real backend.

namespace {

class LiveWiFiFormTest : public LiveFormTest {
protected:
    // Each step needs the one before it. The fake NetworkManager needs the bus's address, and the
    // backend needs a connection to that address plus the fake's bus name. A failed assertion ends
    // SetUp with a fatal failure.
    void SetUp() override {
        LiveWindowTest::SetUp();
        // Stops here when the base set-up was skipped or failed, so nothing below runs without a
        // display connection.
        if (IsSkipped() || HasFatalFailure()) return;
        screens = std::make_unique<ScopedScreensBackend>(Screens::makeSystemBackend(connection));
        CADENSOR_REQUIRE_TOOL(PrivateBus::available(), "dbus-daemon");
        PrivateBus* privateBus = PrivateBus::shared();
        ASSERT_NE(privateBus, nullptr) << "dbus-daemon did not start";
        networkManager = std::make_unique<FakeNetworkManager>(
            privateBus->address(), FakeNetworkManager::Options{.busName = "org.cadensor.test.FormNetworkManager"});
        ASSERT_TRUE(networkManager->started());
        std::string error;
        bus = dbus::Bus::openAddress(privateBus->address(), &error);
        ASSERT_TRUE(bus) << error;
        // The bus name must be the one the fake NetworkManager was started under, or the backend
        // finds no service to read from.
        wifi = NetworkManagerWiFi::connect(bus, "org.cadensor.test.FormNetworkManager", &error);
        ASSERT_TRUE(wifi) << error;
        wifiScope = std::make_unique<ScopedWiFiBackend>(wifi);
    }
    // Closes the window and drops the host before the Wi-Fi scope, backend and fake service. This
    // is the reverse of the order SetUp built them in.
    void TearDown() override {
        if (window) window->close();
        host.reset();
        wifiScope.reset();
        wifi.reset();
        networkManager.reset();
    }

    // Writes a script that exits 0 under Shortcuts/ in the temporary directory and marks it
    // executable (0755). `id` is its path below Shortcuts, e.g. "Home/Backup.sh".
    void addShortcut(const std::string& id) {
        ::chmod(dir.write("Shortcuts/" + id, "#!/bin/sh\nexit 0\n").c_str(), 0755);
    }

    // Clicks every button in the selection's stack view titled `title`; no match clicks nothing.
    // Callers therefore wait for the selected tag afterwards.
    void clickToggle(FormElementButtonSelection& element, const std::string& title) {
        for (const auto& view : dynamic_cast<FormButtonSelection&>(element).stackView()->subviews()) {
            auto button = std::dynamic_pointer_cast<NSButton>(view);
            if (button && button->title() == title) clickView(*button);
        }
    }

    ScopedFontMetricsProvider realFonts{nullptr};
    std::unique_ptr<ScopedScreensBackend> screens;
    std::unique_ptr<FakeNetworkManager> networkManager;
    std::shared_ptr<dbus::Bus> bus;
    std::shared_ptr<NetworkManagerWiFi> wifi;
    std::unique_ptr<ScopedWiFiBackend> wifiScope;
    std::shared_ptr<SimulatedLocationService> location =
        std::make_shared<SimulatedLocationService>(SimulatedLocationService::Answer{{47.37, 8.54}});
    ScopedLocationBackend locationScope{location};
    TempDir dir;
    // HOME points at the temporary directory for as long as the fixture lives. `dir` is declared
    // above, so its path exists when this is set.
    ScopedEnv home{"HOME", dir.path()};
    std::shared_ptr<ShortcutModel> model =
        std::make_shared<ShortcutModel>(URL::fileURLWithPath(dir.file("data"), true));
    std::shared_ptr<NSWindow> window;
    std::shared_ptr<FormViewController> host;
};

}  // namespace

TEST_F(LiveWiFiFormTest, ATriggerForTheJoinedNetworkIsMadeWithClicksAndTyping) {
    addShortcut("Home/Backup.sh");
    auto runner =
        std::make_shared<ShortcutRunner>(std::make_shared<ShortcutsLibrary>(dir.file("Shortcuts"), dir.path()));
    networkManager->join("Home");
    // What the form reads is NetworkManager's last reading.
    ASSERT_TRUE(loop_->runUntil([&] { return wifi->ssid() == std::optional<std::string>("Home"); }));

    auto form = ShortcutConfigureForm::make<ShortcutConfigureWiFiForm>(std::nullopt, {runner, model});
    host = FormViewController::make(form);
    host->setHasStickyHeaders(true);
    window = std::make_shared<NSWindow>(CGRect(100, 100, 560, 700));
    window->setTitle("Wi-Fi trigger");
    window->setContentViewController(host);
    host->viewWillAppear();
    // Waits until the shortcut drop-down holds more than two items, meaning the library has loaded
    // and "Backup" can be chosen.
    ASSERT_TRUE(loop_->runUntil([&] { return form->shortcutElement()->itemCount() > 2; }));
    // Runs work due in the next 0.1 s on the loop's clock before the first layout.
    loop_->advance(0.1);
    window->layoutIfNeeded();
    window->makeKeyAndOrderFront();
    // On failure, reports how many pixels of the window still differ from what it should show.
    ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
    EXPECT_EQ(form->wifiElement()->value(), "Home");

    chooseOnScreen(*form->shortcutElement(), "Backup");
    typeInto(dynamic_cast<FormTextInput&>(*form->nameElement()), "Leaving home");
    // The typed name reaches the form only after reportDelay on the loop's clock. Only then can
    // Done become enabled.
    loop_->advance(FormTextInput::reportDelay);
    ASSERT_TRUE(waitFor([&] { return form->doneButton()->enabled(); }));
    clickToggle(*form->wifiEventElement(), "Leaves");
    // "Leaves" has tag 1. It is saved below as the disconnected event.
    ASSERT_TRUE(waitFor([&] { return form->wifiEventElement()->selectedTag() == 1; }));
    loop_->advance(0.1);
    ASSERT_TRUE(waitFor([&] { return differingPixels(*window) == 0; }));
    writeScreenshot(*window, testOutputFolder() + "wip-fsun-wifi-live.png");

    clickView(*dynamic_cast<FormButton&>(*form->doneButton()).button());
    // Done stores through the event loop, so the test waits for the model to fill before checking
    // that exactly one trigger was stored.
    ASSERT_TRUE(waitFor([&] { return !model->data.shortcuts.empty(); })) << "Done stored nothing";
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    const ShortcutData& saved = model->data.shortcuts[0];
    EXPECT_EQ(saved.name, "Leaving home");
    EXPECT_EQ(saved.shortcutID, "Home/Backup.sh");
    EXPECT_EQ(saved.type, ShortcutType(ShortcutData::WiFiConnection{
                              .event = ShortcutData::WiFiConnection::Event::disconnected, .ssid = "Home"}));
}
