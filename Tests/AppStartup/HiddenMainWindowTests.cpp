// A login start keeps the main window hidden; its content, made as the
// application delegate makes it, must set up no fonts until it first shows,
// and then make views only for the list rows it shows.
#include <string>

#include "AppKitTestSupport.h"
#include "CountingFontMetrics.h"
#include "EmptyStateViews.h"
#include "MainScreenViewController.h"
#include "ModelSamples.h"
#include "NSWindowPresenter.h"
#include "StatusMenu.h"

using namespace samples;

namespace {

class HiddenMainWindowTest : public AppKitTest {
protected:
    HiddenMainWindowTest() {
        for (int i = 0; i < 1000; ++i) {
            ShortcutData shortcut = trigger("T" + std::to_string(i),
                                            i % 2 ? ShortcutType(SD::Workspace{.event = SD::Workspace::Event::wake})
                                                  : ShortcutType(SD::Camera{.event = SD::Camera::Event::on}));
            shortcut.name = "Trigger " + std::to_string(i);
            model->data.shortcuts.push_back(shortcut);
        }
    }

    // The window and its content as the application delegate makes them.
    void makeMainWindow() {
        using Style = NSWindow::StyleMask;
        window = std::make_shared<NSWindow>(CGRect(0, 0, 900, 600),
                                            Style::titled | Style::closable | Style::miniaturizable | Style::resizable);
        window->setTitle("Cadensor");
        toolbar->setDelegate(toolbarController);
        window->setToolbar(toolbar);
        MainScreenViewController::Services services;
        services.model = model;
        services.formServices.model = model;
        services.preferencesServices.model = model;
        mainScreen = MainScreenViewController::make(services);
        window->setContentViewController(mainScreen);
        mainScreen->setDetailViewController(std::make_shared<EmptySelectionViewController>());
    }

    std::size_t rowViews() const { return mainScreen->shortcutListViewController()->tableView()->subviews().size(); }

    TestRunLoop loop;
    std::shared_ptr<CountingFontMetrics> fonts = std::make_shared<CountingFontMetrics>();
    ScopedFontMetricsProvider counting{fonts};
    ScopedWindowPresenter presenter{std::make_shared<PNGWindowPresenter>()};
    std::shared_ptr<ShortcutModel> model =
        std::make_shared<ShortcutModel>(URL::fileURLWithPath("/nonexistent/Cadensor", true));
    std::shared_ptr<NSToolbar> toolbar = std::make_shared<NSToolbar>();
    std::shared_ptr<MainToolbarController> toolbarController =
        std::make_shared<MainToolbarController>(std::weak_ptr<MainWindowScreens>());
    std::shared_ptr<NSWindow> window;
    std::shared_ptr<MainScreenViewController> mainScreen;
};

TEST_F(HiddenMainWindowTest, MeasuresNoTextUntilItFirstShowsAndThenMakesOnlyTheShownRows) {
    makeMainWindow();
    // The list follows a model change while hidden.
    model->notifyDataUpdated();
    loop->advance(ShortcutModel::notificationDelay);
    EXPECT_EQ(mainScreen->shortcutListViewController()->tableData().size(), 1002u);
    EXPECT_EQ(fonts->asked, 0);

    window->makeKeyAndOrderFront();
    ASSERT_NE(PNGWindowPresenter::picture(*window), nullptr);
    EXPECT_GT(fonts->asked, 0);
    // About 600 points of list in rows of 32 and 44 points.
    EXPECT_GT(rowViews(), 5u);
    EXPECT_LT(rowViews(), 25u);
}

}  // namespace
