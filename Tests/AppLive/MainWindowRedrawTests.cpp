// The main window on the test's own X server, worked through the pointer and
// the keyboard: after every step the X window shows exactly what a whole
// drawing of the window shows. The presenter draws only what the views said
// changed; a view that changes without saying so leaves a stale picture.
#include <sys/stat.h>
#include <xcb/xcb.h>


#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Appearance.h"
#include "CGContext.h"
#include "DropdownView.h"
#include "EmptyStateViews.h"
#include "FormCheckBox.h"
#include "FormDropDown.h"
#include "FormTextInput.h"
#include "FontMetrics.h"
#include "FormViewController.h"
#include "IOPMAssertion.h"
#include "LiveWindowSupport.h"
#include "LoginItem.h"
#include "MainScreenViewController.h"
#include "ModelSamples.h"
#include "PreferencesForm.h"
#include "PreventSleepHelper.h"
#include "ShortcutConfigureForm.h"
#include "ShortcutRunner.h"
#include "ShortcutsLibrary.h"
#include "StatusMenu.h"
#include "StringExtensions.h"
#include "TempDir.h"
#include "XRandRScreens.h"

namespace {

class StoringLoginItem : public LoginItem {
public:
    bool isEnabled() const override { return enabled; }
    bool setEnabled(bool value) override {
        enabled = value;
        return true;
    }
    bool enabled = false;
};

// What the toolbar switches: the main screen, as the application delegate
// switches it.
class Screens : public MainWindowScreens {
public:
    void showPreferences(bool preferences) override {
        if (auto screen = main.lock()) screen->showPreferences(preferences);
    }
    std::weak_ptr<MainScreenViewController> main;
};

class MainWindowRedrawTest : public LiveWindowTest {
protected:
    void SetUp() override {
        LiveWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        useServerScreens();
        if (HasFatalFailure()) return;

        for (const char* name : {"Lights.sh", "Wake.sh"}) {
            const std::string path = dir.write(std::string("Shortcuts/") + name, "#!/bin/sh\nexit 0\n");
            ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
        }
        // More triggers than the list shows at once.
        for (int i = 0; i < 18; ++i) {
            ShortcutData shortcut = samples::wifi("t" + std::to_string(i), "Trigger " + std::to_string(i));
            shortcut.shortcutID = "Lights.sh";
            model->data.shortcuts.push_back(shortcut);
        }

        // The window as the application delegate builds it.
        auto runner = std::make_shared<ShortcutRunner>(std::make_shared<ShortcutsLibrary>(dir.file("Shortcuts"), dir.path()));
        MainScreenViewController::Services services{
            .model = model, .run = {}, .formServices = {.shortcutRunner = runner, .model = model}, .preferencesServices = {}};
        services.preferencesServices.model = model;
        services.preferencesServices.loginItem = loginItem;
        services.preferencesServices.preventSleepHelper = std::make_shared<PreventSleepHelper>();
        services.preferencesServices.osReleasePath = dir.write("os-release", "PRETTY_NAME=\"Debian GNU/Linux 12\"\n");
        using Style = NSWindow::StyleMask;
        window = std::make_shared<NSWindow>(CGRect(0, 0, 900, 600),
                                            Style::titled | Style::closable | Style::miniaturizable | Style::resizable);
        window->setTitle(localized("AppTitle"));
        window->setSubtitle(localized("AppSubTitle"));
        toolbarController = std::make_shared<MainToolbarController>(screens);
        toolbar->setDisplayMode(NSToolbar::DisplayMode::iconAndLabel);
        toolbar->setDelegate(toolbarController);
        window->setToolbar(toolbar);
        main = MainScreenViewController::make(std::move(services));
        screens->main = main;
        main->viewSwitchedHandler = [this](bool preferences) {
            MainToolbarController::screenSwitched(*toolbar, preferences ? CadenyScreen::preferences : CadenyScreen::trigger);
        };
        window->setContentViewController(main);
        main->setDetailViewController(std::make_shared<EmptySelectionViewController>());
        main->viewSwitchedHandler(false);
        showFocused(*window);
        if (HasFatalFailure()) return;
        settle();
    }

    void TearDown() override {
        if (window) window->orderOut();
    }

    // Until the program has taken the input sent so far, its timers (the
    // form host's drawing, typed text's report) have run and the presenter's
    // drawing has reached the server. Nothing else draws the window.
    void settle() {
        takeInput();
        loop_->runPending();
        connection->sync();
    }

    // The window's content drawn whole, as 0x00RRGGBB values row by row:
    // the window's own drawing, which leaves the presenters' state alone.
    static std::vector<std::uint32_t> wholeDrawing(NSWindow& window, int& width, int& height) {
        window.layoutIfNeeded();
        const CGSize size = window.contentView()->frame().size;
        CGContext context(size, 1, false);
        window.render(context);
        return pixels(context, width, height);
    }

    // The X window shows, to the pixel, what a whole drawing shows now;
    // but where the pop-up `under` (if any) covers it: the server gives the
    // pop-up's pixels there.
    void expectTrue(NSWindow& shown, const std::string& step, NSWindow* under = nullptr) {
        SCOPED_TRACE(step);
        const xcb_window_t id = presenter->xWindow(shown);
        ASSERT_NE(id, XCB_WINDOW_NONE) << "not shown";
        int sw = 0, sh = 0, pw = 0, ph = 0;
        const auto onServer = screenshot(id, sw, sh);
        const auto whole = wholeDrawing(shown, pw, ph);
        // The toolbar's title area is drawn with every drawing; the content
        // is below it.
        const int titleArea = sh - ph;
        ASSERT_EQ(sw, pw);
        ASSERT_GE(titleArea, 0);
        ASSERT_EQ(onServer.size(), std::size_t(sw) * std::size_t(sh));
        ScreenRect covered;
        if (under) {
            const auto place = placeOf(id), popUp = placeOf(presenter->xWindow(*under));
            ASSERT_TRUE(place && popUp);
            covered = {popUp->x - place->x, popUp->y - place->y, popUp->width, popUp->height};
        }
        long count = 0;
        int left = sw, top = sh, right = -1, bottom = -1;
        for (int y = titleArea; y < sh; ++y) {
            // Equal rows, nearly all of them, are passed over whole.
            const std::size_t rowStart = std::size_t(y) * std::size_t(sw);
            const std::uint32_t* drawnRow = whole.data() + (rowStart - std::size_t(titleArea) * std::size_t(sw));
            if (std::memcmp(onServer.data() + rowStart, drawnRow, std::size_t(sw) * sizeof(std::uint32_t)) == 0) continue;
            for (int x = 0; x < sw; ++x) {
                const std::size_t i = rowStart + std::size_t(x);
                if (onServer[i] == whole[i - std::size_t(titleArea) * std::size_t(sw)]) continue;
                if (x >= covered.x && x < covered.x + covered.width && y >= covered.y &&
                    y < covered.y + covered.height) {
                    continue;
                }
                ++count;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        EXPECT_EQ(count, 0) << "stale pixels from (" << left << "," << top << ") to (" << right << "," << bottom
                            << ") of the X window";
    }
    void step(const std::string& name, const std::function<void()>& action) {
        action();
        settle();
        expectTrue(*window, name, openPopUp());
    }
    // The user drags the X window to `width` x `height` pixels (on this
    // server without a window manager the test plays it).
    void resizeXWindow(std::uint32_t width, std::uint32_t height) {
        const std::uint32_t size[] = {width, height};
        xcb_configure_window(client->get(), presenter->xWindow(*window), XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             size);
        ASSERT_TRUE(waitFor([&] { return NSWindowPresenter::presentedSize(*window) == CGSize(width, height); }))
            << "the window did not take the size";
    }
    // A label of the form host's view with `text`, if one shows it.
    static NSTextField* findLabel(NSView& view, const std::string& text) {
        if (auto* field = dynamic_cast<NSTextField*>(&view); field && field->stringValue() == text) return field;
        for (const auto& subview : view.subviews())
            if (NSTextField* found = findLabel(*subview, text)) return found;
        return nullptr;
    }

    // The open drop-down list's window, if one is open.
    NSWindow* openPopUp() {
        auto form = triggerForm();
        auto dropDown = form ? std::dynamic_pointer_cast<FormDropDown>(form->typeElement()) : nullptr;
        auto open = dropDown ? dropDown->openList() : nullptr;
        return open ? open->window() : nullptr;
    }

    // A toolbar item, clicked in the window's title area.
    void clickToolbarItem(CadenyScreen screen) {
        const auto& items = toolbar->items();
        const auto rects = toolbar->itemRects(NSWindowPresenter::presentedSize(*window).width);
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i]->itemIdentifier() != rawValue(screen)) continue;
            const CGFloat height = NSWindowPresenter::presentedSize(*window).height;
            clickScreen(onScreen(*window, CGPoint(rects[i].midX(), height - rects[i].midY())));
            return;
        }
        ADD_FAILURE() << "no toolbar item " << rawValue(screen);
    }

    std::shared_ptr<FormViewController> host() {
        return std::dynamic_pointer_cast<FormViewController>(main->rightItem()->viewController());
    }
    std::shared_ptr<ShortcutConfigureForm> triggerForm() {
        auto shown = host();
        return shown ? std::dynamic_pointer_cast<ShortcutConfigureForm>(shown->form()) : nullptr;
    }
    ShortcutListViewController& list() { return *main->shortcutListViewController(); }
    NSView* rowCell(int row) { return list().tableView()->view(0, row, true); }
    int rowOf(const std::string& name) {
        const auto& rows = list().tableData();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].name == name) return int(i);
        return -1;
    }

    static NSButton* findButton(NSView& view, const std::string& title) {
        if (auto* button = dynamic_cast<NSButton*>(&view); button && button->title() == title) return button;
        for (const auto& subview : view.subviews())
            if (NSButton* found = findButton(*subview, title)) return found;
        return nullptr;
    }

    // Opens the form's kind list, checks the list's window, and picks `kind`.
    void chooseKind(const std::string& kind) {
        auto form = triggerForm();
        ASSERT_TRUE(form);
        auto dropDown = std::dynamic_pointer_cast<FormDropDown>(form->typeElement());
        ASSERT_TRUE(dropDown);
        step("the kind list opens for " + kind, [&] { clickView(*dropDown->overlayButton()); });
        auto open = dropDown->openList();
        ASSERT_TRUE(open && open->window()) << "no list";
        expectTrue(*open->window(), "the kind list for " + kind);
        long row = -1;
        for (long i = 0; i < dropDown->itemCount(); ++i)
            if (dropDown->item(i)->name() == kind) row = i;
        ASSERT_GE(row, 0) << kind;
        NSView* cell = open->tableView()->view(0, int(row), true);
        ASSERT_TRUE(cell);
        step("hovering " + kind + " in the list", [&] { movePointer(onScreen(*cell->window(), centerInWindow(*cell))); });
        expectTrue(*open->window(), "the hovered list");
        step(kind + " chosen", [&] { clickView(*cell); });
        ASSERT_EQ(form->typeElement()->selectedName(), kind) << "the click did not choose";
    }

    TempDir dir;
    ScopedEnv home{"HOME", dir.path()};
    ScopedFontMetricsProvider realFonts{std::make_shared<PangoFontMetricsProvider>()};
    std::shared_ptr<SimulatedAppearance> desktop = std::make_shared<SimulatedAppearance>();
    ScopedAppearanceBackend appearance{desktop};
    // As on a machine without logind: the keep-awake hint says why, in a
    // line longer than the others.
    ScopedPowerAssertionBackend power{std::make_shared<SimulatedPowerAssertions>("systemd-logind is not running")};
    std::shared_ptr<ShortcutModel> model = std::make_shared<ShortcutModel>(URL::fileURLWithPath(dir.file("data"), true));
    std::shared_ptr<StoringLoginItem> loginItem = std::make_shared<StoringLoginItem>();
    std::shared_ptr<Screens> screens = std::make_shared<Screens>();
    std::shared_ptr<NSToolbar> toolbar = std::make_shared<NSToolbar>();
    std::shared_ptr<MainToolbarController> toolbarController;
    std::shared_ptr<MainScreenViewController> main;
    std::shared_ptr<NSWindow> window;
};

TEST_F(MainWindowRedrawTest, AfterEveryStepOfAJourneyTheWindowShowsWhatAWholeDrawingShows) {
    expectTrue(*window, "shown");

    // From the triggers to fresh preferences, then keys only.
    step("the triggers", [&] { clickToolbarItem(CadenyScreen::trigger); });
    step("fresh preferences", [&] { clickToolbarItem(CadenyScreen::preferences); });
    for (int i = 0; i < 2; ++i) step("Tab " + std::to_string(i + 1) + " into them", [&] { pressKeysym(0xff09); });

    // The preferences and each of their switches.
    step("preferences", [&] { clickToolbarItem(CadenyScreen::preferences); });
    auto preferences = std::dynamic_pointer_cast<PreferencesForm>(host() ? host()->form() : nullptr);
    ASSERT_TRUE(preferences) << "the toolbar did not show the preferences";
    const std::vector<std::pair<std::string, std::shared_ptr<FormElement>>> boxes{
        {"start at login", preferences->autoStartElement()},
        {"menu-bar item", preferences->showMenuBarIconElement()},
        {"keep awake", preferences->preventSleepElement()},
        {"debug logging", preferences->openDoubleElement()->leftElement()},
    };
    for (const auto& [name, element] : boxes) {
        auto box = std::dynamic_pointer_cast<FormCheckBox>(element);
        ASSERT_TRUE(box) << name;
        const bool before = box->value();
        step(name + " switched", [&] { clickView(*box->checkBox()); });
        EXPECT_NE(box->value(), before) << name << ": the click did not switch it";
    }
    EXPECT_TRUE(loginItem->enabled);
    for (int i = 0; i < 3; ++i) step("Tab " + std::to_string(i + 1), [&] { pressKeysym(0xff09); });

    // Back to the triggers; a new one of several kinds.
    step("triggers", [&] { clickToolbarItem(CadenyScreen::trigger); });
    ASSERT_TRUE(std::dynamic_pointer_cast<EmptySelectionViewController>(main->rightItem()->viewController()))
        << "the toolbar left the preferences on screen";
    step("a new trigger", [&] { clickView(*list().addButton()); });
    ASSERT_TRUE(triggerForm()) << "the add button showed no form";
    for (const char* kind : {"ShortcutTypeTime", "ShortcutTypeFolder", "ShortcutTypeWorkspace"}) {
        chooseKind(localized(kind));
        if (HasFatalFailure()) return;
    }
    {
        auto dropDown = std::dynamic_pointer_cast<FormDropDown>(triggerForm()->typeElement());
        step("the kind list opens", [&] { clickView(*dropDown->overlayButton()); });
        ASSERT_TRUE(dropDown->openList());
        step("Escape closes it", [&] { pressKeysym(0xff1b); });
        EXPECT_FALSE(dropDown->openList()) << "the list stayed open";
    }
    auto& name = dynamic_cast<FormTextInput&>(*triggerForm()->nameElement());
    step("into the name", [&] { clickView(*name.textInput()); });
    step("typed", [&] { typeText("Night"); });
    NSButton* cancel = findButton(*window->contentView(), "Cancel");
    ASSERT_TRUE(cancel);
    step("cancelled", [&] { clickView(*cancel); });
    ASSERT_FALSE(triggerForm()) << "the form stayed";

    // The list: rows under the pointer, scrolled, light and dark, one deleted.
    for (int row : {1, 4}) {
        NSView* cell = rowCell(row);
        ASSERT_TRUE(cell);
        step("row " + std::to_string(row) + " hovered", [&] { movePointer(onScreen(*window, centerInWindow(*cell))); });
    }
    const xcb_point_t overList = onScreen(*window, centerInWindow(*list().scrollView()));
    for (int notch = 0; notch < 3; ++notch) step("scrolled down", [&] { clickScreen(overList, 5); });
    EXPECT_GT(list().scrollView()->documentVisibleRect().minY(), 0) << "the list did not scroll";
    step("scrolled up", [&] { clickScreen(overList, 4); });
    step("dark", [&] { desktop->setDark(true); });
    EXPECT_EQ(window->effectiveAppearance().name(), NSAppearanceNameDarkAqua);
    step("light", [&] { desktop->setDark(false); });
    const int row = rowOf("Trigger 6");
    ASSERT_GE(row, 0);
    NSView* cell = rowCell(row);
    ASSERT_TRUE(cell);
    step("its row hovered", [&] { movePointer(onScreen(*window, centerInWindow(*cell))); });
    std::vector<NSView*> buttons;
    for (const auto& subview : cell->subviews())
        if (dynamic_cast<NSButton*>(subview.get())) buttons.push_back(subview.get());
    ASSERT_EQ(buttons.size(), 3u) << "play, duplicate and delete";
    step("deleted", [&] { clickView(*buttons[2]); });
    step("the list follows", [&] { loop_->advance(1); });
    EXPECT_EQ(rowOf("Trigger 6"), -1) << "the row stayed";
}

// A trigger form scrolled down in a small window, then the window made large
// enough for all of it in one step: the form shows from its top, with no
// blank space below. Wider, its hints wrap into fewer lines, so the form
// gets shorter only in a later pass of the layout.
TEST_F(MainWindowRedrawTest, AFormScrolledDownShowsFromItsTopOnceTheWindowGrowsToHoldItAll) {
    // At the screen's left edge, so that the screen's width fits.
    const std::uint32_t corner[] = {0, 0};
    xcb_configure_window(client->get(), presenter->xWindow(*window), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, corner);
    step("a new trigger", [&] { clickView(*list().addButton()); });
    ASSERT_TRUE(triggerForm()) << "the add button showed no form";
    chooseKind(localized("ShortcutTypeTime"));
    if (HasFatalFailure()) return;
    auto scrollView = host()->formRenderer()->scrollView();
    for (const std::uint32_t grownHeight : {600u, 652u}) {
        SCOPED_TRACE("grown to 1280x" + std::to_string(grownHeight));
        step("small", [&] { resizeXWindow(720, 300); });
        ASSERT_GT(scrollView->documentView()->frame().height(), scrollView->contentSize().height + 40)
            << "the form fits the small window";
        const xcb_point_t overForm = onScreen(*window, centerInWindow(*scrollView));
        for (int notch = 0; notch < 4; ++notch) step("scrolled down", [&] { clickScreen(overForm, 5); });
        ASSERT_GT(scrollView->documentVisibleRect().minY(), 0) << "the wheel did not scroll the form";

        step("grown", [&] { resizeXWindow(1280, grownHeight); });
        ASSERT_LE(scrollView->documentView()->frame().height(), scrollView->contentSize().height)
            << "the whole form fits now";
        EXPECT_EQ(scrollView->contentView()->bounds().origin.y, 0) << "scrolled past the form's top";
        NSTextField* kind = findLabel(*host()->view(), localized("ShortcutType"));
        ASSERT_TRUE(kind) << "no label of the kind";
        const CGRect shown = scrollView->convertTo(scrollView->bounds(), nullptr);
        EXPECT_TRUE(shown.contains(kind->convertTo(kind->bounds(), nullptr))) << "\"Trigger on\" is out of sight";
    }
    writeScreenshot(*window, testOutputFolder() + "form-grown-after-scrolling.png");
}

}  // namespace
