#pragma once

#include <memory>
#include <string>

#include "FontMetrics.h"
#include "FormButtonSelection.h"
#include "FormsTestSupport.h"
#include "NSApplication.h"
#include "NSButton.h"

// What the tests of a kind's own rows add to the host: the toggle buttons
// read and clicked by title, and pictures in both appearances.
class KindFormTest : public FormsTest {
protected:
    KindFormTest() { addShortcut("Home/Backup.sh"); }

    // The title of the selected toggle button.
    static std::string selection(const FormElementButtonSelection& element) {
        for (const auto& [tag, title] : element.buttons()) {
            if (tag == element.selectedTag()) return title;
        }
        return "";
    }

    // Clicks the toggle button with that title.
    void clickChoice(FormElementButtonSelection& element, const std::string& title) {
        auto& buttons = dynamic_cast<FormButtonSelection&>(element);
        bool clicked = false;
        for (const auto& view : buttons.stackView()->subviews()) {
            auto button = std::dynamic_pointer_cast<NSButton>(view);
            if (button && button->title() == title) {
                click(window, *button);
                clicked = true;
            }
        }
        EXPECT_TRUE(clicked) << title;
        loop_->runPending();
    }

    // A shortcut and a name, as the user gives them before Done.
    void fillCommonRows(const std::string& name = "Trigger") {
        chooseShortcut("Backup");
        typeName(name);
    }

    // The window with real fonts in the light and the dark appearance, as
    // <name>-light.png and <name>-dark.png in the tests' output folder.
    void snapshotInBothAppearances(const std::string& name) {
        for (const auto& [suffix, appearance] :
             {std::pair{"light", NSAppearanceNameAqua}, std::pair{"dark", NSAppearanceNameDarkAqua}}) {
            NSApplication::shared().setAppearance(NSAppearance(appearance));
            settle();
            std::string path = testOutputFolder() + name + "-" + suffix + ".png";
            ASSERT_TRUE(window->renderPNG(path)) << path;
            expectFormDrawn(path, std::string(appearance) == NSAppearanceNameDarkAqua);
        }
        NSApplication::shared().setAppearance(std::nullopt);
    }
};
