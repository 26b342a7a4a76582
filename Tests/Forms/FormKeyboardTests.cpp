#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FormResource.h"
#include "FormsTestSupport.h"
#include "ShortcutConfigureAppForm.h"
#include "ShortcutConfigureHotkeyForm.h"

// The keyboard in a trigger form: Tab goes through the controls as the form
// reads, top to bottom and then left to right, one stop a control.

namespace {

using SD = ShortcutData;

class FormKeyboardTest : public FormsTest {
protected:
    FormKeyboardTest() { addShortcut("Home/Backup.sh"); }

    std::string stopName() { return focusedControlName(*window, *host->form()); }
    // The stops Tab goes through from the window, once round.
    std::vector<std::string> tabStops() {
        window->makeFirstResponder(nullptr);
        std::vector<std::string> stops;
        for (int i = 0; i < 40; ++i) {
            press(window, NSEventKey::tab);
            if (!stops.empty() && stopName() == stops.front()) break;
            stops.push_back(stopName());
        }
        return stops;
    }
};

TEST_F(FormKeyboardTest, TabGoesThroughTheFormAsItReads) {
    const std::string locked = localized("ShortcutRunLocked");
    const std::string cancel = FormResource::localizedString("FormCancelButtonTitle");
    struct Case {
        const char* what;
        std::function<void()> open;
        std::vector<std::string> stops;
    };
    const std::vector<Case> cases = {
        {"a new application trigger: Done waits for a shortcut",
         [this] { open<ShortcutConfigureAppForm>(); },
         {cancel, localized("ShortcutType"), localized("ShortcutName"), localized("ShortcutSelect"),
          localized("ShortcutReloadList"), localized("ShortcutEnabled"), locked, locked + " (info)",
          localized("ShortcutAppUseBundleID"), localized("ShortcutAppSelect"), localized("ShortcutAppEventStarted"),
          localized("ShortcutAppEventQuit"), localized("ShortcutAppEventActive"),
          localized("ShortcutAppEventInactive")}},
        {"a stored hot-key trigger: the kind is fixed and the recorder takes no Tab",
         [this] {
             open<ShortcutConfigureHotkeyForm>(SD{.id = "h1",
                                                  .name = "Launch",
                                                  .shortcutID = "Home/Backup.sh",
                                                  .enabled = true,
                                                  .type = SD::Hotkey{.hotkey = 40, .modifier = 0x100}});
         },
         {cancel, localized("okButtonTitle"), localized("ShortcutName"), localized("ShortcutSelect"),
          localized("ShortcutReloadList"), localized("ShortcutEnabled"), locked, locked + " (info)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window = makeWindow(560, 700);
        c.open();
        EXPECT_EQ(tabStops(), c.stops);
    }
}

// A kind chosen in the kind drop-down with the keyboard brings the form of
// that kind, and the focus stays on its kind drop-down: the next Tab goes on
// to the name, not out of the form.
TEST_F(FormKeyboardTest, TheFocusStaysOnTheKindAfterTheFormSwitches) {
    auto form = open<ShortcutConfigureAppForm>();
    const std::string kind = localized("ShortcutType");
    window->makeFirstResponder(nullptr);
    for (int i = 0; i < 10 && stopName() != kind; ++i) press(window, NSEventKey::tab);
    ASSERT_EQ(stopName(), kind);
    press(window, " ");
    loop_->runPending();
    ASSERT_TRUE(NSMenu::openMenu());
    // The application entry is chosen; the next one down is another kind.
    press(window, NSEventKey::downArrow);
    press(window, NSEventKey::carriageReturn);
    settle();
    EXPECT_FALSE(NSMenu::openMenu());
    ASSERT_NE(host->form(), form) << "the form did not switch";
    EXPECT_EQ(current()->typeElement()->selectedName(), localized("ShortcutTypeWorkspace"));
    EXPECT_EQ(stopName(), kind);
    press(window, NSEventKey::tab);
    EXPECT_EQ(stopName(), localized("ShortcutName"));
}

}  // namespace
