/*
 * Tests the Wi-Fi trigger form against simulated Wi-Fi and location backends, opened through the
 * shared forms fixture. The tests cover the network value on a new form, editing a stored trigger,
 * the empty-network case, how a raw SSID is shown, the location warning, and rendered snapshots.
 * The fixture constructor puts a Backup shortcut on disk and the simulated Wi-Fi on "Home" before
 * each test. Helpers read the selected event's title, click an event button, and type into the
 * network field. Tests that need another network change the simulation before opening a form.
 */
#include "Appearance.h"
#include "FormButtonSelection.h"
#include "FormTextInput.h"
#include "FormsTestSupport.h"
#include "NSButton.h"
#include "ShortcutConfigureWiFiForm.h"
#include "TempDir.h"
#include "WiFi.h"

namespace {

using SD = ShortcutData;
using WiFiEvent = SD::WiFiConnection::Event;

class WiFiFormTest : public FormsTest {
protected:
    WiFiFormTest() {
        addShortcut("Home/Backup.sh");
        wifi->setSSID("Home");
    }

    // A stored trigger with id "wifi-1" named "Office". The edit test checks that saving keeps
    // this id.
    static SD storedTrigger(WiFiEvent event, const std::string& ssid) {
        return SD{.id = "wifi-1",
                  .name = "Office",
                  .shortcutID = "Home/Backup.sh",
                  .enabled = true,
                  .type = SD::WiFiConnection{.event = event, .ssid = ssid}};
    }

    // Maps the selected tag back to its button's title by scanning buttons(). Returns an empty
    // string when no button carries the selected tag.
    static std::string selection(ShortcutConfigureWiFiForm& form) {
        const auto& element = form.wifiEventElement();
        for (const auto& [tag, title] : element->buttons()) {
            if (tag == element->selectedTag()) return title;
        }
        return "";
    }
    // Clicks the button through the window, then runs pending loop work so the selection is
    // applied before the caller reads it.
    void clickEvent(ShortcutConfigureWiFiForm& form, const std::string& title) {
        auto& element = dynamic_cast<FormButtonSelection&>(*form.wifiEventElement());
        for (const auto& view : element.stackView()->subviews()) {
            auto button = std::dynamic_pointer_cast<NSButton>(view);
            if (button && button->title() == title) click(window, *button);
        }
        loop_->runPending();
    }
    // The reference dynamic_cast throws std::bad_cast if the network element is not a
    // FormTextInput.
    NSTextField& ssidField(ShortcutConfigureWiFiForm& form) {
        return *dynamic_cast<FormTextInput&>(*form.wifiElement()).textInput();
    }
    // Clicks into the network field, types and waits for the field's report.
    void typeSSID(ShortcutConfigureWiFiForm& form, const std::string& text) {
        click(window, ssidField(form));
        type(window, text);
        // The form sees typed text only after reportDelay on the loop's clock. settle() then lays
        // out the result.
        loop_->advance(FormTextInput::reportDelay);
        settle();
    }

    // Declared before wifiScope, so the simulation exists when the scope installs it and is
    // destroyed after the scope.
    std::shared_ptr<SimulatedWiFi> wifi = std::make_shared<SimulatedWiFi>();
    ScopedWiFiBackend wifiScope{wifi};
    std::shared_ptr<SimulatedLocationService> location =
        std::make_shared<SimulatedLocationService>(SimulatedLocationService::Answer{{47.37, 8.54}});
    ScopedLocationBackend locationScope{location};
};

}  // namespace

TEST_F(WiFiFormTest, ANewTriggerStartsWithTheCurrentNetworkAndSavesTheChosenEvent) {
    auto form = open<ShortcutConfigureWiFiForm>();
    EXPECT_EQ(form->wifiElement()->value(), "Home");
    EXPECT_EQ(selection(*form), "Joins");
    EXPECT_EQ(form->typeElement()->selectedName(), "Wi-Fi");
    EXPECT_EQ(form->inputHintElement()->value(),
              "The shortcut receives one of these texts as input: connected, disconnected");
    // Read once: a network joined later does not change the field.
    wifi->join("Cafe");
    // Lets the join notification be delivered before checking that the field kept "Home".
    loop_->runPending();
    EXPECT_EQ(form->wifiElement()->value(), "Home");

    chooseShortcut("Backup");
    typeName("Leaving home");
    clickEvent(*form, "Leaves");
    clickButton(form->doneButton());
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    EXPECT_EQ(model->data.shortcuts[0].type,
              ShortcutType(SD::WiFiConnection{.event = WiFiEvent::disconnected, .ssid = "Home"}));
}

TEST_F(WiFiFormTest, EditingShowsTheSavedNetworkAndEventWhateverNetworkIsJoined) {
    // The simulated Wi-Fi is still on "Home", so showing "Office" proves the stored SSID wins.
    auto form = open<ShortcutConfigureWiFiForm>(storedTrigger(WiFiEvent::disconnected, "Office"));
    EXPECT_EQ(form->wifiElement()->value(), "Office");
    EXPECT_EQ(selection(*form), "Leaves");
    // The trigger type cannot be changed while editing.
    EXPECT_FALSE(form->typeElement()->enabled());
    clickEvent(*form, "Joins");
    clickButton(form->doneButton());
    ASSERT_EQ(model->data.shortcuts.size(), 1u);
    EXPECT_EQ(model->data.shortcuts[0].type,
              ShortcutType(SD::WiFiConnection{.event = WiFiEvent::connected, .ssid = "Office"}));
    // Saving an edit replaces the stored trigger under its id rather than adding a new one.
    EXPECT_EQ(model->data.shortcuts[0].id, "wifi-1");
}

// Without a network the field is empty and says why; an empty name is not
// saved, "*" is saved as typed.
TEST_F(WiFiFormTest, WithoutANetworkTheFieldHintsAndOnlyATypedNameIsSaved) {
    struct Case {
        const char* name;
        std::optional<std::string> interface;
    };
    // "Wi-Fi off" keeps an interface but has no SSID; the other case has no interface at all. Both
    // must give the same empty field and placeholder.
    for (const Case& c : {Case{"Wi-Fi off", "wlan0"}, Case{"no Wi-Fi interface", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        // Cleared so each case counts its own saves from zero.
        model->data.shortcuts.clear();
        wifi->setInterfaceName(c.interface);
        wifi->setSSID(std::nullopt);
        auto form = open<ShortcutConfigureWiFiForm>();
        EXPECT_EQ(form->wifiElement()->value(), "");
        EXPECT_EQ(form->wifiElement()->placeholder(), localized("ShortcutWiFiSSIDEmpty"));
        EXPECT_EQ(ssidField(*form).placeholderString(), localized("ShortcutWiFiSSIDEmpty"));

        chooseShortcut("Backup");
        typeName("Any network");
        // Done is enabled with an empty network, but clicking it stores nothing and the host keeps
        // showing the same form.
        ASSERT_TRUE(form->doneButton()->enabled());
        clickButton(form->doneButton());
        EXPECT_TRUE(model->data.shortcuts.empty()) << "no network name";
        EXPECT_EQ(host->form(), form);

        // Typing "*" is the only change between the refused save and this one, so a non-empty
        // network is what lets it save.
        typeSSID(*form, "*");
        clickButton(form->doneButton());
        ASSERT_EQ(model->data.shortcuts.size(), 1u);
        EXPECT_EQ(model->data.shortcuts[0].type,
                  ShortcutType(SD::WiFiConnection{.event = WiFiEvent::connected, .ssid = "*"}));
    }
}

TEST_F(WiFiFormTest, TheCurrentNetworksNameIsMadeValidAndBounded) {
    std::string longest;  // sixteen two-byte characters: the longest SSID
    for (int i = 0; i < 16; ++i) longest += "\xC3\xA9";
    // An invalid byte is replaced by the three-byte sequence shown, and 40 bytes are cut to 32
    // plus "…". A 32-byte SSID of valid two-byte characters is shown whole.
    struct Case {
        std::string ssid;
        std::string shown;
    } cases[] = {
        {"Caf\xff", "Caf\xEF\xBF\xBD"},
        {std::string(40, 'x'), std::string(32, 'x') + "…"},
        {longest, longest},
    };
    for (const auto& c : cases) {
        wifi->setSSID(c.ssid);
        auto form = open<ShortcutConfigureWiFiForm>();
        EXPECT_EQ(form->wifiElement()->value(), c.shown);
    }
}

TEST_F(WiFiFormTest, TheLocationWarningShowsOnceARefusalHasAnswered) {
    struct Case {
        const char* name;
        SimulatedLocationService::Behavior behavior;
        bool warning;
    };
    // Only a refusal shows the warning. An answer, a failure or no answer leave it hidden.
    const std::vector<Case> cases{
        {"answered", SimulatedLocationService::Answer{{47.37, 8.54}}, false},
        {"denied", SimulatedLocationService::Denied{}, true},
        {"failed", SimulatedLocationService::Failure{"no fix"}, false},
        {"never answered", SimulatedLocationService::NoAnswer{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        location->setBehavior(c.behavior);
        // Made without showing, so the hint can be checked before any request could be answered.
        auto form = ShortcutConfigureForm::make<ShortcutConfigureWiFiForm>(std::nullopt, services);
        EXPECT_TRUE(form->locationServiveHintElement()->isHidden()) << "hidden until the answer";
        show(form);
        // Advancing by waitLimit lets even the NoAnswer case run out its wait.
        loop_->advance(FormLocationRequest::waitLimit);
        EXPECT_EQ(form->locationServiveHintElement()->isHidden(), !c.warning);
        // The network value does not depend on how the location request ended.
        EXPECT_EQ(form->wifiElement()->value(), "Home");
    }
}

// Written to the tests' output folder to be looked at: new and edited, light and dark, real fonts.
TEST_F(WiFiFormTest, SnapshotsWithRealFonts) {
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    auto desktop = std::make_shared<SimulatedAppearance>();
    ScopedAppearanceBackend appearance{desktop};
    // Four pictures: new and edited forms, each in light and dark.
    for (bool dark : {false, true}) {
        desktop->setDark(dark);
        for (bool editing : {false, true}) {
            window = makeWindow(560, 700);
            // The edited form is drawn with a refused location request, so its picture includes
            // the warning.
            if (editing) location->setBehavior(SimulatedLocationService::Denied{});
            // The new form has no network, so its picture shows the empty field's placeholder.
            wifi->setSSID(editing ? std::optional<std::string>("Home") : std::nullopt);
            auto form = editing ? open<ShortcutConfigureWiFiForm>(storedTrigger(WiFiEvent::disconnected, "Office"))
                                : open<ShortcutConfigureWiFiForm>();
            if (!editing) {
                chooseShortcut("Backup");
                typeName("Any network");
            }
            settle();
            std::string path = testOutputFolder() + "wip-fsun-wifi-" + (editing ? "edit" : "new") +
                               (dark ? "-dark" : "-light") + ".png";
            ASSERT_TRUE(window->renderPNG(path)) << path;
            expectFormDrawn(path, dark);
            // Restores an answering location service so the next iteration starts as the fixture
            // does.
            location->setBehavior(SimulatedLocationService::Answer{{47.37, 8.54}});
        }
    }
}
