#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppKitTestSupport.h"
#include "DropdownView.h"
#include "FormButton.h"
#include "FormButtonSelection.h"
#include "FormDropDown.h"
#include "FormElementCheckBox.h"
#include "FormElementHintText.h"
#include "FormTextInput.h"
#include "FormViewController.h"
#include "NSButton.h"
#include "NSMenu.h"
#include "NSScreen.h"
#include "NSTextView.h"
#include "NSWorkspace.h"
#include "PictureChecks.h"
#include "ShortcutConfigureForm.h"
#include "ShortcutsLibrary.h"
#include "StringExtensions.h"
#include "TempDir.h"

// The toggle button of the selection with that title; null when none has it.
inline std::shared_ptr<NSButton> choiceButton(FormElementButtonSelection& element, const std::string& title) {
    for (const auto& view : dynamic_cast<FormButtonSelection&>(element).stackView()->subviews()) {
        auto button = std::dynamic_pointer_cast<NSButton>(view);
        if (button && button->title() == title) return button;
    }
    return nullptr;
}

// The title of the selected toggle button; empty when none is.
inline std::string selectedChoice(const FormElementButtonSelection& element) {
    for (const auto& [tag, title] : element.buttons()) {
        if (tag == element.selectedTag()) return title;
    }
    return "";
}

// The texts of the hint rows a person sees now, in form order.
inline std::vector<std::string> shownHints(const Form& form) {
    std::vector<std::string> texts;
    for (const auto& element : form.elements()) {
        auto hint = std::dynamic_pointer_cast<FormElementHintText>(element);
        if (hint && !hint->isHidden() && !hint->value().empty()) texts.push_back(hint->value());
    }
    return texts;
}

// The texts of the lines above the rows (the form's notices), in order.
inline std::vector<std::string> shownNotices(const Form& form) {
    std::vector<std::string> texts;
    for (const auto& element : form.noticeElements()) {
        auto hint = std::dynamic_pointer_cast<FormElementHintText>(element);
        if (hint && !hint->isHidden()) texts.push_back(hint->value());
    }
    return texts;
}

// Whether one of them holds `part`.
inline bool showsHint(const Form& form, const std::string& part) {
    for (const auto& text : shownHints(form)) {
        if (text.find(part) != std::string::npos) return true;
    }
    return false;
}

// What a person calls the control of `form` that has the keyboard focus in
// `window`: a detail's row with " (info)", else the button's title, else its
// row's label (a check box's title); "(none)" when no view has it.
inline std::string focusedControlName(NSWindow& window, const Form& form) {
    auto* view = dynamic_cast<NSView*>(window.firstResponder());
    // A field being edited: the field editor works inside it.
    if (auto* editor = dynamic_cast<NSTextView*>(view); editor && editor->isFieldEditor() && editor->superview())
        view = editor->superview();
    if (!view) return "(none)";
    auto nameOf = [](const FormElement& element) {
        auto* box = dynamic_cast<const FormElementCheckBox*>(&element);
        return box ? box->title() : element.label();
    };
    for (const auto& element : form.elements()) {
        if (auto detail = element->detailElement(); detail && view->isDescendantOf(detail->view().get()))
            return nameOf(*element) + " (info)";
    }
    if (auto* button = dynamic_cast<NSButton*>(view);
        button && button->title().find_first_not_of(' ') != std::string::npos)
        return button->title();
    for (const auto& element : form.elements()) {
        if (view->isDescendantOf(element->view().get())) return nameOf(*element);
    }
    return view->description();
}

// A trigger form hosted as the main window hosts it, on the real services:
// a runner over a shortcuts library folder of the test's own and a model
// with its own data folder. Links go to a recording opener.
class FormsTest : public AppKitTest {
protected:
    FormsTest() { screens->setScreenList({NSScreen("Main", CGRect(0, 0, 1440, 900), CGRect(0, 0, 1440, 860))}); }
    ~FormsTest() override {
        if (auto menu = NSMenu::openMenu()) menu->cancelTracking();
    }

    // An executable shortcut in the library ("Folder/Name.sh" or "Name.sh").
    void addShortcut(const std::string& id) {
        std::string path = dir.write("Shortcuts/" + id, "#!/bin/sh\nexit 0\n");
        ::chmod(path.c_str(), 0755);
    }

    template <class Kind>
    std::shared_ptr<Kind> open(std::optional<ShortcutData> data = std::nullopt) {
        auto form = ShortcutConfigureForm::make<Kind>(std::move(data), services);
        show(form);
        waitForList(*form);
        return form;
    }

    // Puts the form in a host that fills the window, with sticky headers.
    void show(const std::shared_ptr<Form>& form) {
        host = FormViewController::make(form);
        host->setHasStickyHeaders(true);
        window->setContentViewController(host);
        host->viewWillAppear();
        // The flags above asked for a render; it comes after the wait.
        settle();
    }

    // Until the runner's list has taken the loading entry's place.
    void waitForList(ShortcutConfigureForm& form) {
        ASSERT_TRUE(loop_->runUntil([&] {
            auto first = form.shortcutElement()->item(0);
            return first && first->name() == localized("ShortcutSelectPlease");
        }));
        settle();
    }

    // Lets the host's 0.1 s render wait pass.
    void settle() {
        loop_->advance(0.1);
        window->layoutIfNeeded();
    }

    // What a picture of the current form must show: the window's background
    // as light or dark as the appearance, and readable text in the shortcut
    // drop-down and, once given, the name.
    void expectFormDrawn(const std::string& path, bool dark) {
        auto form = current();
        ASSERT_TRUE(form) << path;
        std::vector<CGRect> texts{windowFrame(*form->shortcutElement()->view())};
        if (!form->nameElement()->value().empty()) texts.push_back(windowFrame(*form->nameElement()->view()));
        expectPictureShows(path, dark, texts);
    }

    // The current form of the host.
    std::shared_ptr<ShortcutConfigureForm> current() {
        return std::dynamic_pointer_cast<ShortcutConfigureForm>(host->form());
    }

    // Opens the drop-down with a click and chooses the entry with that name.
    bool choose(FormElementDropDown& element, const std::string& name) {
        auto& dropDown = dynamic_cast<FormDropDown&>(element);
        click(window, *dropDown.overlayButton());
        loop_->runPending();
        loop_->runPending();
        auto list = dropDown.openList();
        if (!list) return false;
        long row = -1;
        for (long i = 0; i < dropDown.itemCount(); ++i) {
            if (dropDown.item(i)->name() == name) row = i;
        }
        if (row < 0) return false;
        // A click on the entry, once the list's window is laid out.
        auto* cell = list->tableView()->view(0, int(row), true);
        if (!cell || !cell->window()) return false;
        auto listWindow = std::static_pointer_cast<NSWindow>(cell->window()->shared_from_this());
        listWindow->layoutIfNeeded();
        click(listWindow, centerInWindow(*cell));
        loop_->runPending();
        settle();
        return true;
    }

    // Writes the window as `prefix`-new-light.png and so on: a new trigger
    // filled in by `fillNew`, then `editing` opened, each in the light and
    // the dark appearance, with real fonts.
    template <class Kind>
    void writeSnapshots(const std::string& prefix, const std::function<void(Kind&)>& fillNew,
                        const ShortcutData& editing) {
        ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
        for (const char* appearance : {"light", "dark"}) {
            const bool dark = std::string(appearance) == "dark";
            NSApplication::shared().setAppearance(NSAppearance(dark ? NSAppearanceNameDarkAqua : NSAppearanceNameAqua));
            for (const char* mode : {"new", "edit"}) {
                const bool isNew = std::string(mode) == "new";
                window = makeWindow(560, 560);
                auto form = open<Kind>(isNew ? std::nullopt : std::optional<ShortcutData>(editing));
                if (isNew) fillNew(*form);
                std::string path = prefix + "-" + mode + "-" + appearance + ".png";
                ASSERT_TRUE(window->renderPNG(path)) << path;
                expectFormDrawn(path, dark);
            }
        }
        NSApplication::shared().setAppearance(std::nullopt);
    }

    // Clicks the toggle button with that title.
    bool clickChoice(FormElementButtonSelection& element, const std::string& title) {
        auto button = choiceButton(element, title);
        if (!button) return false;
        click(window, *button);
        loop_->runPending();
        return true;
    }

    // What a person reads beside the Done button: the visible texts level
    // with it and left of it, other than the form's title.
    std::vector<std::string> textsBesideDone() {
        window->layoutIfNeeded();
        auto& done = dynamic_cast<FormButton&>(*current()->doneButton());
        const CGRect button = windowFrame(*done.button());
        std::vector<std::string> texts;
        std::function<void(const NSView&)> visit = [&](const NSView& view) {
            if (view.isHidden()) return;
            const auto* text = dynamic_cast<const NSTextField*>(&view);
            if (text && !text->isEditable() && !text->stringValue().empty() &&
                text->stringValue() != current()->title().value_or("")) {
                const CGRect frame = windowFrame(view);
                if (frame.midY() > button.minY() && frame.midY() < button.maxY() && frame.maxX() <= button.minX() &&
                    frame.size.width > 0) {
                    texts.push_back(text->stringValue());
                }
            }
            for (const auto& subview : view.subviews()) visit(*subview);
        };
        visit(*window->contentView());
        return texts;
    }
    bool doneEnabled() {
        auto& done = dynamic_cast<FormButton&>(*current()->doneButton());
        return current()->doneButton()->enabled() && done.button()->isEnabled();
    }

    void chooseShortcut(const std::string& name) { ASSERT_TRUE(choose(*current()->shortcutElement(), name)); }

    // Clicks into the name field, types and waits for the field's report.
    void typeName(const std::string& text) {
        auto& input = dynamic_cast<FormTextInput&>(*current()->nameElement());
        click(window, *input.textInput());
        type(window, text);
        loop_->advance(0.3);
        settle();
    }

    void clickButton(const std::shared_ptr<FormElementButton>& element) {
        auto& button = dynamic_cast<FormButton&>(*element);
        click(window, *button.button());
        loop_->runPending();
    }

    // The model's listeners hear of a save after its delay.
    void waitForModel() { loop_->advance(ShortcutModel::notificationDelay); }

    std::shared_ptr<SimulatedScreens> screens = std::make_shared<SimulatedScreens>();
    ScopedScreensBackend screensScope{screens};
    TempDir dir;
    ScopedEnv home{"HOME", dir.path()};
    std::shared_ptr<ShortcutRunner> runner =
        std::make_shared<ShortcutRunner>(std::make_shared<ShortcutsLibrary>(dir.file("Shortcuts"), dir.path()));
    std::shared_ptr<ShortcutModel> model =
        std::make_shared<ShortcutModel>(URL::fileURLWithPath(dir.file("data"), true));
    ShortcutConfigureForm::Services services{runner, model};
    std::vector<URL> opened;
    ScopedWorkspaceOpener opener{[this](const URL& url) {
        opened.push_back(url);
        return true;
    }};
    std::shared_ptr<NSWindow> window = makeWindow(640, 760);
    std::shared_ptr<FormViewController> host;
};
