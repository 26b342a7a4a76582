#pragma once

#include <memory>
#include <string>

#include "DropdownView.h"
#include "FormDropDown.h"
#include "FormTextInput.h"
#include "LiveWindowSupport.h"
#include "NSTableView.h"

// A form in a live window, used as a person uses it: with clicks on the
// screen and typed keys.
class LiveFormTest : public LiveWindowTest {
protected:
    using LiveWindowTest::LiveWindowTest;

    // A click on the drop-down, then, once its list has faded in and is
    // drawn, one on the entry named `name`; waits until it is chosen.
    void chooseOnScreen(FormElementDropDown& element, const std::string& name) {
        NSView* cell = nullptr;
        openListOnScreen(element, name, cell);
        if (HasFatalFailure()) return;
        clickView(*cell);
        ASSERT_TRUE(waitFor([&] { return element.selectedName() == name; })) << name << " was not chosen";
    }

    // A click on the drop-down; once its list has faded in and is drawn,
    // `cell` is the list's row of the entry named `name`.
    void openListOnScreen(FormElementDropDown& element, const std::string& name, NSView*& cell) {
        auto& dropDown = dynamic_cast<FormDropDown&>(element);
        clickView(*dropDown.overlayButton());
        std::shared_ptr<DropdownView> list;
        ASSERT_TRUE(waitFor([&] {
            list = dropDown.openList();
            return list && list->window() && list->window()->alphaValue() == 1 &&
                   presenter->xWindow(*list->window()) != XCB_WINDOW_NONE;
        })) << "the list of " << name << " did not open";
        ASSERT_TRUE(waitUntilShown(*list->window()));
        long row = -1;
        for (long i = 0; i < dropDown.itemCount(); ++i) {
            if (dropDown.item(i)->name() == name) row = i;
        }
        ASSERT_GE(row, 0) << name << " is not listed";
        cell = list->tableView()->view(0, int(row), true);
        ASSERT_TRUE(cell && cell->window());
    }

    // A click in the field, then `text` typed; waits until the field shows it.
    void typeInto(FormTextInput& input, const std::string& text) {
        clickView(*input.textInput());
        ASSERT_TRUE(waitFor([&] { return input.textInput()->currentEditor() != nullptr; }));
        typeText(text);
        ASSERT_TRUE(waitFor([&] { return input.textInput()->stringValue() == text; }));
    }
};
