#include <sys/stat.h>

#include <cmath>
#include <set>

#include "FormButtonSelection.h"
#include "FormCheckBox.h"
#include "FormsTestSupport.h"
#include "LiveFormSupport.h"
#include "MainScreenViewController.h"
#include "PreferencesForm.h"
#include "NSWindowPresenter.h"
#include "ShortcutConfigureAppForm.h"
#include "ShortcutConfigureTimeForm.h"
#include "ShortcutsLibrary.h"
#include "TempDir.h"
#include "TitleEnding.h"

// The trigger screen of the main window on the managed desktop, at the
// sizes a person drags it to, with text measured as it is drawn: what shows
// of the forms' controls.

namespace {

using SD = ShortcutData;

constexpr CGFloat leastWidth = 720;
constexpr CGFloat height = 560;

class LiveMainWindowFormTest : public LiveFormTest {
protected:
    LiveMainWindowFormTest() : LiveFormTest(Desktop::openbox) {}

    void SetUp() override {
        LiveFormTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string path = dir.write("Shortcuts/Home/Backup.sh", "#!/bin/sh\nexit 0\n");
        ::chmod(path.c_str(), 0755);
        model->update(SD{.id = "time-1",
                         .name = "Tea",
                         .shortcutID = "Home/Backup.sh",
                         .enabled = true,
                         .type = SD::Timed{.fireDate = Date(0), .type = SD::Timed::RepeatType::day,
                                           .weekdays = std::set<std::int64_t>{2, 3, 4, 5, 6}}});
        model->update(SD{.id = "app-1",
                         .name = "Editor opens",
                         .shortcutID = "Home/Backup.sh",
                         .enabled = true,
                         .type = SD::App{.event = SD::App::Event::launched,
                                         .bundleID = "editor",
                                         .name = "Text Editor",
                                         .useAppBundleIDAsInput = false}});
    }
    void TearDown() override {
        if (window) window->orderOut();
    }

    // A new main window, its content `width` wide, showing what `show` puts
    // in its detail pane; waits until it is drawn.
    void openWindow(CGFloat width, const std::function<void(MainScreenViewController&)>& show) {
        if (window) window->orderOut();
        using Style = NSWindow::StyleMask;
        window = std::make_shared<NSWindow>(CGRect(60, 60, width, height),
                                            Style::titled | Style::closable | Style::resizable);
        window->setContentMinSize(CGSize(leastWidth, 160));
        MainScreenViewController::Services services;
        services.model = model;
        services.run = [](const SD&) {};
        services.formServices = {.shortcutRunner = runner, .model = model};
        services.preferencesServices.model = model;
        screen = MainScreenViewController::make(std::move(services));
        window->setContentViewController(screen);
        window->setContentSize(CGSize(width, height));
        show(*screen);
        window->makeKeyAndOrderFront();
        settle();
        ASSERT_TRUE(waitFor([&] { return NSWindowPresenter::presentedSize(*window) == CGSize(width, height); }))
            << "the window did not show at its size";
        settle();
        ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
    }
    // The person drags the window to `width`.
    void resize(CGFloat width) {
        const std::uint32_t size[] = {std::uint32_t(width), std::uint32_t(height)};
        xcb_configure_window(client->get(), presenter->xWindow(*window),
                             XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        ASSERT_TRUE(waitFor([&] { return NSWindowPresenter::presentedSize(*window) == CGSize(width, height); }))
            << "the window did not take the width " << width;
        settle();
        ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
    }
    // The host renders 0.1 s after the last request, on the loop's clock.
    void settle() {
        loop_->advance(0.1);
        window->layoutIfNeeded();
    }
    std::shared_ptr<Form> form() {
        auto host = std::dynamic_pointer_cast<FormViewController>(screen->rightItem()->viewController());
        return host ? host->form() : nullptr;
    }

    // One toggle as it shows: where it lies and how wide its text is drawn
    // (the columns inside its border in which the text stands out from its
    // face).
    struct Toggle {
        std::string title;
        CGRect frame;
        ScreenRect place;
        int textWidth = 0;
        CGFloat contentWidth = 0;
    };
    std::vector<Toggle> toggles(FormElementButtonSelection& element) {
        const Shot picture = shot(*window);
        std::vector<Toggle> found;
        for (const auto& view : dynamic_cast<FormButtonSelection&>(element).stackView()->arrangedSubviews()) {
            auto* button = dynamic_cast<NSButton*>(view.get());
            if (!button) continue;
            const ScreenRect place = pixelRect(*button);
            // Inside the rounded border (which may shade the second pixel
            // of a frame at a fraction), above the text.
            const std::uint32_t face = picture.at(place.x + place.width / 2, place.y + 2);
            const ScreenRect inside{place.x + 3, place.y + 3, place.width - 6, place.height - 6};
            const auto text = inkBox(picture, inside, face);
            found.push_back({button->title(), windowFrame(*button), place, text ? text->width : 0,
                             button->NSButton::intrinsicContentSize().width});
        }
        return found;
    }

    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    TempDir dir;
    ScopedEnv home{"HOME", dir.path()};
    std::shared_ptr<ShortcutRunner> runner =
        std::make_shared<ShortcutRunner>(std::make_shared<ShortcutsLibrary>(dir.file("Shortcuts"), dir.path()));
    std::shared_ptr<ShortcutModel> model =
        std::make_shared<ShortcutModel>(URL::fileURLWithPath(dir.file("data"), true));
    std::shared_ptr<NSWindow> window;
    std::shared_ptr<MainScreenViewController> screen;
};

// The weekday toggles of the time form and the event toggles of the
// application form, at the window's least width when it opens there and
// after a drag to 900 and back: every toggle at least as wide as its
// content, its text drawn as wide as where there is room to spare, and the
// same layout both ways.
TEST_F(LiveMainWindowFormTest, TogglesShowTheirWholeTextAtTheLeastWidthFreshAndAfterAResize) {
    struct Case {
        const char* trigger;
        std::function<std::shared_ptr<FormElementButtonSelection>(Form&)> row;
    };
    const std::vector<Case> cases = {
        {"time-1", [](Form& form) { return dynamic_cast<ShortcutConfigureTimeForm&>(form).weekdayElement(); }},
        {"app-1", [](Form& form) { return dynamic_cast<ShortcutConfigureAppForm&>(form).appEventElement(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger);
        openWindow(leastWidth, [&](MainScreenViewController& main) { main.editShortcut(c.trigger); });
        ASSERT_TRUE(form());
        auto row = c.row(*form());
        ASSERT_TRUE(row);
        const auto fresh = toggles(*row);
        const Shot freshPicture = shot(*window);
        writeScreenshot(*window, testOutputFolder() + "toggles-" + c.trigger + "-720-fresh.png");
        resize(900);
        const auto wide = toggles(*row);
        writeScreenshot(*window, testOutputFolder() + "toggles-" + c.trigger + "-900.png");
        resize(leastWidth);
        const auto back = toggles(*row);
        writeScreenshot(*window, testOutputFolder() + "toggles-" + c.trigger + "-720-back.png");

        ASSERT_EQ(fresh.size(), wide.size());
        ASSERT_EQ(fresh.size(), back.size());
        ASSERT_FALSE(fresh.empty());
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            SCOPED_TRACE(fresh[i].title);
            // The same up to the solver's rounding.
            const CGRect a = fresh[i].frame, b = back[i].frame;
            EXPECT_TRUE(std::fabs(a.minX() - b.minX()) < 1e-6 && std::fabs(a.width() - b.width()) < 1e-6 &&
                        std::fabs(a.minY() - b.minY()) < 1e-6 && std::fabs(a.height() - b.height()) < 1e-6)
                << "one width, two layouts: " << fresh[i].place << " and " << back[i].place;
            for (const auto* shown : {&fresh[i], &back[i]}) {
                EXPECT_GE(shown->place.width, std::floor(shown->contentWidth)) << "narrower than its content";
                // Text placed at other fractions of a pixel may shade one
                // more or one less column.
                EXPECT_NEAR(shown->textWidth, wide[i].textWidth, 1) << "the text is cut or spills over";
            }
            EXPECT_GT(wide[i].textWidth, 0);
        }
        const ScreenRect all{0, 0, freshPicture.width, freshPicture.height};
        EXPECT_EQ(changedPixels(freshPicture, shot(*window), all).size(), 0u) << "the window differs after the drag";
    }
}

// Tab brings the focus to a check box of a trigger form and of the
// preferences: its ring shows, and not one of its pixels lies over the
// label's glyphs.
TEST_F(LiveMainWindowFormTest, ACheckBoxFocusRingLeavesItsLabelClear) {
    struct Case {
        const char* name;
        std::function<void(MainScreenViewController&)> show;
        std::function<std::shared_ptr<FormElementCheckBox>(Form&)> box;
    };
    const std::vector<Case> cases = {
        {"trigger form", [](MainScreenViewController& main) { main.editShortcut("time-1"); },
         [](Form& form) { return dynamic_cast<ShortcutConfigureForm&>(form).enabledElement(); }},
        {"preferences", [](MainScreenViewController& main) { main.showPreferences(true); },
         [](Form& form) { return dynamic_cast<PreferencesForm&>(form).autoStartElement(); }},
    };
    constexpr std::uint32_t tab = 0xff09;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openWindow(900, c.show);
        ASSERT_TRUE(form());
        auto element = std::dynamic_pointer_cast<FormCheckBox>(c.box(*form()));
        ASSERT_TRUE(element);
        // An empty spot of the pane, beside the header's buttons, gives the
        // window the keyboard.
        clickScreen(onScreen(*window, CGPoint(900 - 6, height - 6)));
        ASSERT_TRUE(waitFor([&] { return window->isKeyWindow(); }));
        settle();
        ASSERT_TRUE(waitUntilShown(*window));
        const Shot before = shot(*window);
        NSView* target = element->checkBox().get();
        for (int press = 0; press < 30 && window->firstResponder() != target; ++press) {
            pressKeysym(tab);
            takeInput();
        }
        ASSERT_EQ(window->firstResponder(), target) << "Tab did not reach the check box";
        ASSERT_TRUE(waitUntilShown(*window));
        const Shot after = shot(*window);
        writeScreenshot(*window, testOutputFolder() + "check-box-ring-" + c.name + ".png");

        const ScreenRect label = pixelRect(*element->textField());
        const std::uint32_t face = before.at(label.x + label.width - 1, label.y + label.height / 2);
        const auto glyphs = inkBox(before, label, face);
        ASSERT_TRUE(glyphs) << "the label shows no text";
        ScreenRect around = pixelRect(*element->view());
        around = {around.x - 4, around.y - 4, around.width + 8, around.height + 8};
        const auto ring = changedPixels(before, after, around);
        EXPECT_FALSE(ring.empty()) << "no ring shows";
        long overGlyphs = 0;
        for (const auto& pixel : ring) overGlyphs += contains(*glyphs, pixel);
        EXPECT_EQ(overGlyphs, 0) << "of " << ring.size() << " ring pixels, over the text at " << *glyphs;
    }
}

// A shortcut whose name is longer than the Shortcut drop-down, at the
// widths a person drags the window to: the closed drop-down ends the name
// in "…" before its arrows, as the open list does, with no letter cut and
// no text pixel in the arrows' area (the button's right 22 points).
TEST_F(LiveMainWindowFormTest, ALongShortcutNameEndsInAnEllipsisBeforeTheArrows) {
    const std::string name =
        "Back up the family photos and the music library to the external drive every night before midnight";
    const std::string path = dir.write("Shortcuts/Home/" + name + ".sh", "#!/bin/sh\nexit 0\n");
    ::chmod(path.c_str(), 0755);
    model->update(SD{.id = "time-2",
                     .name = "Night",
                     .shortcutID = "Home/" + name + ".sh",
                     .enabled = true,
                     .type = SD::Timed{.fireDate = Date(0), .type = SD::Timed::RepeatType::day,
                                       .weekdays = std::set<std::int64_t>{1, 2, 3, 4, 5, 6, 7}}});
    for (CGFloat width : {leastWidth, CGFloat(900), CGFloat(1000)}) {
        SCOPED_TRACE(width);
        openWindow(width, [](MainScreenViewController& main) { main.editShortcut("time-2"); });
        auto shown = std::dynamic_pointer_cast<ShortcutConfigureForm>(form());
        ASSERT_TRUE(shown);
        auto element = std::dynamic_pointer_cast<FormDropDown>(shown->shortcutElement());
        ASSERT_TRUE(element);
        ASSERT_TRUE(waitFor([&] { return element->selectedName() == name; })) << "the shortcut list did not load";
        settle();
        ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
        const NSPopUpButton& button = *element->popupButton();
        ASSERT_LT(button.frame().width(), NSFont::menuFont(0).widthOfString(name)) << "the name fits";

        const Shot picture = shot(*window);
        const std::string file = testOutputFolder() + "long-shortcut-name-" + std::to_string(int(width)) + ".png";
        writeScreenshot(*window, file);
        // Inside the border, clear of its stroke and its rounded corners.
        const ScreenRect place = pixelRect(button);
        const int right = place.x + place.width;
        const TitleEnding ending = readTitleEnding([&](int x, int y) { return picture.at(x, y); }, place.x + 4,
                                                   right - 4, place.y + 3, place.y + place.height - 3, right - 22);
        EXPECT_TRUE(ending.endsWithEllipsis()) << file << ": " << ending;
        EXPECT_TRUE(ending.arrowsAlone()) << file << ": " << ending;
    }
}

}  // namespace
