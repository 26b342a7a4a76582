#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "Calendar.h"
#include "DateSupport.h"
#include "FormButton.h"
#include "FormButtonSelection.h"
#include "FormCheckBox.h"
#include "FormDatePicker.h"
#include "FormFromToDatePicker.h"
#include "FormsTestSupport.h"
#include "LiveFormSupport.h"
#include "MainScreenViewController.h"
#include "PreferencesForm.h"
#include "NSWindowPresenter.h"
#include "ShortcutConfigureAppForm.h"
#include "ShortcutConfigureEventForms.h"
#include "ShortcutConfigureTimeForm.h"
#include "ShortcutsLibrary.h"
#include "TempDir.h"
#include "TextLayout.h"
#include "TitleEnding.h"

// The trigger screen of the main window on the managed desktop, at the
// sizes a person drags it to, with text measured as it is drawn: what shows
// of the forms' controls, and what typing into them stores.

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
        // Hourly between 9:00 and 17:00 in Berlin: the form shows the
        // Between row.
        model->update(SD{.id = "time-2",
                         .name = "Stretch",
                         .shortcutID = "Home/Backup.sh",
                         .enabled = true,
                         .type = SD::Timed{.fireDate = wallDate(1, 2026, 1, 5),
                                           .type = SD::Timed::RepeatType::hour,
                                           .multiplier = 1,
                                           .weekdays = std::set<std::int64_t>{1, 2, 3, 4, 5, 6, 7},
                                           .fromTime = wallDate(1, 2026, 1, 5, 9, 0),
                                           .toTime = wallDate(1, 2026, 1, 5, 17, 0)}});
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

    enum class Field { from, to };
    enum class Part { hour, minute };
    // One of the time form's Between fields.
    NSDatePicker& betweenField(Field field) {
        auto& time = dynamic_cast<ShortcutConfigureTimeForm&>(*form());
        auto& range = dynamic_cast<FormFromToDatePicker&>(*time.fromToElement());
        auto& element = dynamic_cast<FormDatePicker&>(field == Field::from ? *range.fromPicker() : *range.toPicker());
        return element.datePicker()->timePicker();
    }
    // The middle of the hour or the minute digits as the field draws them
    // ("9:05 AM"), on the screen.
    xcb_point_t partOnScreen(NSDatePicker& field, Part part) {
        const std::string text = field.stringValue();
        const std::size_t colon = text.find(':');
        const NSFont font = field.font().value_or(NSFont::systemFont(NSControl::systemFontSize(field.controlSize())));
        const CGFloat x = part == Part::hour ? font.widthOfString(text.substr(0, colon)) / 2
                                             : font.widthOfString(text.substr(0, colon + 1)) +
                                                   font.widthOfString(text.substr(colon + 1, 2)) / 2;
        const CGPoint at = field.convertTo(CGPoint(NSDatePicker::textInset + x, field.bounds().midY()), nullptr);
        return onScreen(*window, at);
    }
    // The wall time of day of a stored time, "HH:MM"; "none" when absent.
    static std::string timeOfDay(const std::optional<Date>& date) {
        if (!date) return "none";
        using C = Calendar::Component;
        const DateComponents parts = Calendar::autoupdatingCurrent().dateComponents({C::hour, C::minute}, *date);
        char text[8];
        std::snprintf(text, sizeof text, "%02d:%02d", int(parts.hour.value_or(-1)), int(parts.minute.value_or(-1)));
        return text;
    }
    // The window of the time trigger `id` as `data` holds it: "HH:MM-HH:MM".
    static std::string storedWindow(const CadensorData& data, const std::string& id) {
        for (const auto& shortcut : data.shortcuts) {
            const auto* timed = shortcut.id == id ? shortcut.type.as<SD::Timed>() : nullptr;
            if (timed) return timeOfDay(timed->fromTime) + "-" + timeOfDay(timed->toTime);
        }
        return "no trigger";
    }
    // As the data file holds it, read as the program reads it at start.
    std::string savedWindow(const std::string& id) {
        ShortcutModel reader(model->dataDirectory());
        if (reader.load() != ShortcutModel::LoadResult::loaded) return "no file";
        return storedWindow(reader.data, id);
    }

    // The trigger of that name as the data file holds it.
    std::optional<SD> savedTrigger(const std::string& name) {
        ShortcutModel reader(model->dataDirectory());
        if (reader.load() != ShortcutModel::LoadResult::loaded) return std::nullopt;
        for (const auto& shortcut : reader.data.shortcuts)
            if (shortcut.name == name) return shortcut;
        return std::nullopt;
    }
    bool listed(const std::string& name) {
        const auto& rows = screen->shortcutListViewController()->tableData();
        return std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.name == name; });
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

namespace {

// The shown text field that says `text`, anywhere under `view`.
NSTextField* shownLabel(NSView& view, const std::string& text) {
    if (view.isHidden()) return nullptr;
    if (auto* field = dynamic_cast<NSTextField*>(&view); field && field->stringValue() == text) return field;
    for (const auto& sub : view.subviews())
        if (auto* found = shownLabel(*sub, text)) return found;
    return nullptr;
}

}  // namespace

// At the window's least width, with the fonts the desktop draws with, the
// label beside a row of choice buttons shows its whole text: laid out in
// its frame's width, every word fits and every line lies within its frame,
// and it covers no other view of its form.
TEST_F(LiveMainWindowFormTest, AtTheLeastWidthTheLabelsBesideTheChoicesShowTheirWholeText) {
    struct Case {
        const char* key;
        ShortcutType type;
    };
    const std::vector<Case> cases = {
        {"ShortcutAppEvent", SD::App{.event = SD::App::Event::launched, .bundleID = "editor", .name = "Text Editor"}},
        {"ShortcutWorkspaceEvent", SD::Workspace{.event = SD::Workspace::Event::wake}},
        {"ShortcutWiFiEvent", SD::WiFiConnection{.event = SD::WiFiConnection::Event::connected, .ssid = "Home"}},
        {"ShortcutScreenLockSelection", SD::ScreenLockStatus{.locked = true}},
        {"ShortcutDeviceConnectionEvent",
         SD::DeviceConnection{.deviceID = "1234-5678", .deviceName = "Keyboard", .onConnected = true}},
        {"ShortcutCameraEventLabel", SD::Camera{.event = SD::Camera::Event::on}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string id = std::string("choice-") + c.key;
        model->update(SD{.id = id, .name = "Choice", .shortcutID = "Home/Backup.sh", .enabled = true, .type = c.type});
        openWindow(leastWidth, [&](MainScreenViewController& main) { main.editShortcut(id); });
        if (HasFatalFailure()) return;
        ASSERT_TRUE(form());
        writeScreenshot(*window, testOutputFolder() + "choice-label-" + c.key + "-720.png");
        const std::string text = localized(c.key);
        NSTextField* label = shownLabel(*window->contentView(), text);
        ASSERT_TRUE(label) << "no label says " << text;
        const CGRect frame = windowFrame(*label);
        // Laid out as the label lays out its text: inside its 2-point
        // margins, broken only between words.
        TextLayout::Options options;
        options.width = frame.width() - 4;
        options.lineBreakMode = NSLineBreakMode::byWordWrapping;
        const TextLayout layout(label->attributedStringValue(), options);
        ASSERT_FALSE(layout.lines().empty());
        for (const auto& line : layout.lines()) {
            EXPECT_LE(line.width, frame.width() - 4 + 0.5) << "a word is wider than the label";
            EXPECT_FALSE(line.truncated);
        }
        EXPECT_LE(layout.usedRect().height(), frame.height() + 0.5)
            << text << " needs " << layout.lines().size() << " lines, " << layout.usedRect().height()
            << " points; the label is " << frame.height() << " high and " << frame.width() << " wide";
        for (const auto& other : label->superview()->subviews()) {
            if (other.get() == label || other->isHidden()) continue;
            const CGRect overlap = frame.intersection(windowFrame(*other));
            EXPECT_TRUE(overlap.isNull() || overlap.isEmpty()) << "the label covers a view at " << overlap.minY();
        }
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

// Three times the form is opened, the two fields typed into seven times
// and Done clicked. The entries start from every state a field can be in:
// the first after the form opened, after a click in the hour or the minute
// part, after an entry in that part or in the other field, and typing on
// without a click. The click comes as a tool sends it, the keys at once
// behind it, or is held by the window manager until the keys have reached
// the window (as it is while the window manager focuses and raises the
// window): the keys still belong to the part clicked.
TEST_F(LiveMainWindowFormTest, EveryTypedTimeIsTakenAsTypedWhateverTheFieldsStateBefore) {
    enum class Click { held, quick, none };
    struct Entry {
        Field field;
        Click click;
        Part part;
        const char* keys;
        const char* shows;
    };
    struct Round {
        std::vector<Entry> entries;
        const char* stored;
    };
    using enum Field;
    using enum Part;
    const std::vector<Round> rounds = {
        {{{from, Click::held, minute, "52", "9:52\u202FAM"},
          {from, Click::held, minute, "50", "9:50\u202FAM"},
          {to, Click::held, hour, "4", "4:00\u202FPM"},
          {to, Click::none, minute, "37", "4:37\u202FPM"},
          {from, Click::quick, hour, "11", "11:50\u202FAM"},
          {from, Click::held, minute, "05", "11:05\u202FAM"},
          {to, Click::quick, minute, "59", "4:59\u202FPM"}},
         "11:05-16:59"},
        {{{to, Click::held, minute, "15", "4:15\u202FPM"},
          {to, Click::quick, minute, "16", "4:16\u202FPM"},
          {to, Click::held, hour, "6", "6:16\u202FPM"},
          {from, Click::held, hour, "8", "8:05\u202FAM"},
          {from, Click::none, minute, "45", "8:45\u202FAM"},
          {from, Click::quick, hour, "10", "10:45\u202FAM"},
          {to, Click::held, minute, "02", "6:02\u202FPM"}},
         "10:45-18:02"},
        {{{from, Click::held, hour, "7", "7:45\u202FAM"},
          {from, Click::none, minute, "30", "7:30\u202FAM"},
          {to, Click::quick, hour, "9", "9:02\u202FPM"},
          {to, Click::none, minute, "48", "9:48\u202FPM"},
          {from, Click::held, minute, "50", "7:50\u202FAM"},
          {from, Click::quick, minute, "52", "7:52\u202FAM"},
          {to, Click::held, minute, "00", "9:00\u202FPM"}},
         "07:52-21:00"},
    };
    ScopedCalendarSettings calendar("Europe/Berlin", "en_US");
    int entered = 0;
    for (const auto& round : rounds) {
        // The first time in a new window, then as a click on its row shows it.
        if (!window) {
            openWindow(900, [](MainScreenViewController& main) { main.editShortcut("time-2"); });
        } else {
            screen->editShortcut("time-2");
            settle();
            ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
        }
        if (HasFatalFailure()) return;
        ASSERT_TRUE(std::dynamic_pointer_cast<ShortcutConfigureTimeForm>(form())) << "the time form did not open";
        for (const auto& entry : round.entries) {
            ++entered;
            SCOPED_TRACE("entry " + std::to_string(entered) + ": " + entry.keys + " into the " +
                         (entry.field == from ? "first" : "second") + " field");
            NSDatePicker& field = betweenField(entry.field);
            const std::string before = field.stringValue();
            switch (entry.click) {
                case Click::held:
                    ASSERT_NO_FATAL_FAILURE(holdClicks());
                    clickScreen(partOnScreen(field, entry.part));
                    typeBurst(entry.keys);
                    endHoldingClicks(HeldClick::handOn);
                    break;
                case Click::quick:
                    clickScreen(partOnScreen(field, entry.part));
                    typeBurst(entry.keys);
                    break;
                case Click::none:
                    typeBurst(entry.keys);
                    break;
            }
            ASSERT_TRUE(waitFor([&] { return field.stringValue() == entry.shows; }))
                << "shows " << field.stringValue() << " (before: " << before << "), the other field "
                << betweenField(entry.field == from ? to : from).stringValue();
            ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
            if (entered % 7 == 1) {
                writeScreenshot(*window, testOutputFolder() + "between-entry-" + std::to_string(entered) + ".png");
            }
        }
        auto& done = dynamic_cast<FormButton&>(*dynamic_cast<ShortcutConfigureForm&>(*form()).doneButton());
        ASSERT_TRUE(done.enabled());
        clickView(*done.button());
        ASSERT_TRUE(waitFor([&] { return storedWindow(model->data, "time-2") == round.stored; }))
            << "stored " << storedWindow(model->data, "time-2");
        loop_->advance(ShortcutModel::saveDelay);
        ASSERT_TRUE(waitFor([&] { return savedWindow("time-2") == round.stored; }))
            << "saved " << savedWindow("time-2");
    }
}

// A new trigger from the list's add button, its name typed fast and Return
// pressed or Done clicked at once: the keys and the press reach the window
// before the name field's report is due (the loop's clock stands still
// until the trigger is stored). The press takes the name as typed: the
// trigger is stored, written to the data file and listed.
TEST_F(LiveMainWindowFormTest, ANameTypedFastAndDonePressedAtOnceIsSaved) {
    enum class Press { returnKey, doneClick };
    struct Case {
        const char* name;
        Press press;
    };
    const Case cases[] = {{"Night", Press::returnKey}, {"Dawn", Press::doneClick}};
    constexpr std::uint32_t returnKey = 0xff0d;
    // The drop-downs' lists fit on the server's screen.
    useServerScreens();
    if (HasFatalFailure()) return;
    openWindow(900, [](MainScreenViewController&) {});
    if (HasFatalFailure()) return;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.press == Press::returnKey ? "Return" : "a click on Done");
        clickView(*screen->shortcutListViewController()->addButton());
        ASSERT_TRUE(waitFor([&] { return std::dynamic_pointer_cast<ShortcutConfigureForm>(form()) != nullptr; }))
            << "the add button showed no form";
        settle();
        ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
        chooseOnScreen(*std::dynamic_pointer_cast<ShortcutConfigureForm>(form())->typeElement(),
                       localized("ShortcutTypeWorkspace"));
        if (HasFatalFailure()) return;
        std::shared_ptr<ShortcutConfigureForm> trigger;
        ASSERT_TRUE(waitFor([&] {
            trigger = std::dynamic_pointer_cast<ShortcutConfigureWorkspaceForm>(form());
            return trigger && trigger->shortcutElement()->itemCount() > 2;
        })) << "the sleep form did not show its shortcuts";
        settle();
        ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
        chooseOnScreen(*trigger->shortcutElement(), "Backup");
        if (HasFatalFailure()) return;
        settle();
        auto& name = dynamic_cast<FormTextInput&>(*trigger->nameElement());
        auto& done = dynamic_cast<FormButton&>(*trigger->doneButton());
        ASSERT_FALSE(done.enabled()) << "Done is on before a name is typed";
        ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
        clickView(*name.textInput());
        ASSERT_TRUE(waitFor([&] { return name.textInput()->currentEditor() != nullptr; }));

        typeBurst(c.name);
        if (c.press == Press::returnKey) {
            pressKeysym(returnKey);
        } else {
            clickView(*done.button());
        }
        ASSERT_TRUE(waitFor([&] {
            return std::any_of(model->data.shortcuts.begin(), model->data.shortcuts.end(),
                               [&](const SD& shortcut) { return shortcut.name == c.name; });
        })) << "not stored; the field shows \""
            << name.textInput()->stringValue() << "\", Done is " << (done.enabled() ? "on" : "off");
        EXPECT_NE(form(), trigger) << "the form stayed open";

        loop_->advance(ShortcutModel::saveDelay);
        std::optional<SD> saved;
        ASSERT_TRUE(waitFor([&] { return (saved = savedTrigger(c.name)).has_value(); }))
            << "the data file does not hold " << c.name;
        EXPECT_EQ(saved->shortcutID, "Home/Backup.sh");
        EXPECT_TRUE(saved->type.as<SD::Workspace>()) << "not a sleep trigger";
        loop_->advance(ShortcutModel::notificationDelay);
        EXPECT_TRUE(waitFor([&] { return listed(c.name); })) << c.name << " is not listed";
        settle();
        ASSERT_TRUE(waitUntilShown(*window)) << differingPixels(*window) << " pixels differ";
        writeScreenshot(*window, testOutputFolder() + "saved-at-once-" + c.name + ".png");
    }
}

// A name holding a tab and a line break (a hand edit of data.cadn) shows
// them as spaces on the field's one line, and the caret stands where typing
// goes: clicked into at its end, the caret's column (found as the column a
// press of Left takes it from) is where the letter then typed shows. The
// name is stored as it was, with the letter added.
TEST_F(LiveMainWindowFormTest, InANameWithATabAndALineBreakTheCaretStandsWhereTypingGoes) {
    constexpr std::uint32_t leftKey = 0xff51, endKey = 0xff57;
    const std::string stored = "Tea\tfor\ntwo";
    model->update(SD{.id = "odd-name",
                     .name = stored,
                     .shortcutID = "Home/Backup.sh",
                     .enabled = true,
                     .type = SD::Workspace{.event = SD::Workspace::Event::wake}});
    openWindow(900, [](MainScreenViewController& main) { main.editShortcut("odd-name"); });
    if (HasFatalFailure()) return;
    auto trigger = std::dynamic_pointer_cast<ShortcutConfigureForm>(form());
    ASSERT_TRUE(trigger) << "the form did not open";
    auto& name = dynamic_cast<FormTextInput&>(*trigger->nameElement());
    NSTextField& field = *name.textInput();
    ASSERT_EQ(field.stringValue(), stored);

    const ScreenRect place = pixelRect(field);
    const ScreenRect inside{place.x + 3, place.y + 3, place.width - 6, place.height - 6};
    const Shot shown = shot(*window);
    const std::uint32_t face = shown.at(inside.x + inside.width - 2, inside.y + inside.height / 2);
    const auto shownInk = inkBox(shown, inside, face);
    ASSERT_TRUE(shownInk) << "the field shows no text";

    clickView(field);
    ASSERT_TRUE(waitFor([&] { return field.currentEditor() != nullptr; }));
    pressKeysym(endKey);
    takeInput();
    // Drawn in parts while editing, the focus ring's corner may differ from
    // a whole drawing in a pixel's shade.
    const auto drawn = [&] { return waitFor([&] { return differingPixels(*window) <= 4; }); };
    ASSERT_TRUE(drawn()) << differingPixels(*window) << " pixels differ";
    const Shot atEnd = shot(*window);
    const auto editedInk = inkBox(atEnd, inside, face);
    ASSERT_TRUE(editedInk);
    EXPECT_NEAR(editedInk->x, shownInk->x, 1) << "the text moved when editing began";

    // Where the caret stands: the rightmost column that a press of Left
    // changes (the caret leaves it).
    pressKeysym(leftKey);
    takeInput();
    ASSERT_TRUE(drawn()) << differingPixels(*window) << " pixels differ";
    const Shot leftOnce = shot(*window);
    int caret = -1;
    for (const auto& point : changedPixels(atEnd, leftOnce, inside)) caret = std::max(caret, int(point.x));
    ASSERT_GE(caret, 0) << "Left moved no caret";
    pressKeysym(endKey);
    takeInput();
    ASSERT_TRUE(drawn()) << differingPixels(*window) << " pixels differ";

    // The letter typed there: its ink, left of the caret's new place.
    typeText("W");
    ASSERT_TRUE(waitFor([&] { return field.stringValue() == stored + "W"; })) << field.stringValue();
    ASSERT_TRUE(drawn()) << differingPixels(*window) << " pixels differ";
    const Shot typed = shot(*window);
    writeScreenshot(*window, testOutputFolder() + "caret-after-tab-and-line-break.png");
    int letter = INT_MAX;
    for (const auto& point : changedPixels(atEnd, typed, inside)) {
        const std::uint32_t now = typed.at(point.x, point.y);
        if (colourDistance(now, face) > 96 && colourDistance(atEnd.at(point.x, point.y), face) <= 96)
            letter = std::min(letter, int(point.x));
    }
    ASSERT_NE(letter, INT_MAX) << "the letter shows nowhere";
    EXPECT_LE(std::abs(letter - caret), 2) << "the caret stood at x " << caret << ", the letter shows at x " << letter;
    // Showing it changed nothing stored.
    ASSERT_EQ(model->data.shortcuts.size(), 4u);
    EXPECT_EQ(model->data.shortcuts.back().name, stored);
}

}  // namespace
