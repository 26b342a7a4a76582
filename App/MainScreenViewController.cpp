/*
 * Runs the main window's split view: the trigger list as a sidebar on the left and one detail pane
 * on the right, which is swapped whole for the empty selection, the preferences form or a
 * trigger's configure form. The list's buttons reach the controller through handlers that hold it
 * weakly, and each action looks its trigger up again by id in the model before editing, deleting,
 * copying or running it. Services bundles the model, the run closure and what the forms need.
 * viewSwitchedHandler tells the owner which screen now shows.
 */
#include "MainScreenViewController.h"

#include <algorithm>

#include "CanonicalText.h"
#include "EmptyStateViews.h"
#include "NSLayoutConstraint.h"
#include "ProcessInfo.h"
#include "World.h"

namespace {

// Lower bounds in points: with 250 for the list and 300 for the detail pane, the split needs at
// least 550 of the window's width.
constexpr CGFloat sidebarMinimumThickness = 250;
constexpr CGFloat detailMinimumThickness = 300;

// A list handler that reaches the controller only while it exists.
template <class... Args>
std::function<void(Args...)> weakHandler(const std::shared_ptr<MainScreenViewController>& controller,
                                         void (MainScreenViewController::*member)(Args...)) {
    // Only a weak reference is captured, so a list handler neither keeps the controller alive nor
    // calls into it once it is gone.
    std::weak_ptr<MainScreenViewController> weak = controller;
    return [weak, member](Args... args) {
        if (auto strong = weak.lock()) ((*strong).*member)(args...);
    };
}

}  // namespace

MainScreenViewController::Services MainScreenViewController::Services::shared() {
    return of(World::shared());
}

MainScreenViewController::Services MainScreenViewController::Services::of(World& world) {
    const auto& daemon = world.shortcutDaemon();
    // The run closure holds the daemon weakly: once the daemon is released, a run request does
    // nothing.
    std::weak_ptr<ShortcutDaemon> weakDaemon = daemon;
    PreferencesForm::Services preferences;
    preferences.model = world.model();
    preferences.preventSleepHelper = world.preventSleepHelper();
    return {
        .model = world.model(),
        .run =
            [weakDaemon](const ShortcutData& shortcut) {
                if (auto strong = weakDaemon.lock()) strong->run(shortcut);
            },
        .formServices = {.shortcutRunner = daemon->shortcutRunner,
                         .model = world.model(),
                         .deviceConnectionObserver = daemon->deviceConnectionObserver,
                         .timeObserver = daemon->timeObserver},
        .preferencesServices = std::move(preferences),
    };
}

std::shared_ptr<MainScreenViewController> MainScreenViewController::make(Services services) {
    return std::shared_ptr<MainScreenViewController>(new MainScreenViewController(std::move(services)));
}

MainScreenViewController::MainScreenViewController(Services services)
    : services_(std::move(services)), shortcutListViewController_(ShortcutListViewController::make(services_.model)) {}

void MainScreenViewController::viewDidLoad() {
    NSSplitViewController::viewDidLoad();
    const auto& split = splitView();
    split->setVertical(true);
    split->setDividerStyle(NSSplitView::DividerStyle::thin);

    // The handlers come before the sidebar is added; connectListHandlers calls shared_from_this,
    // which needs a controller made through make().
    connectListHandlers();

    leftItem_ = NSSplitViewItem::sidebarWithViewController(shortcutListViewController_);
    leftItem_->setAllowsFullHeightLayout(true);
    leftItem_->setCanCollapse(false);
    // One above the detail pane's: a window resize goes to the detail pane.
    leftItem_->setHoldingPriority(NSLayoutConstraint::Priority::defaultLow + 1);
    leftItem_->setCollapseBehavior(NSSplitViewItem::CollapseBehavior::useConstraints);
    leftItem_->setMinimumThickness(sidebarMinimumThickness);
    addSplitViewItem(leftItem_);

    setDetailViewController(std::make_shared<EmptySelectionViewController>());
}

void MainScreenViewController::setDetailViewController(std::shared_ptr<NSViewController> controller) {
    // Loading the view puts in the first detail pane; this one replaces it.
    loadViewIfNeeded();
    // One detail item at a time: the old one leaves the split before the new one is added.
    if (rightItem_) removeSplitViewItem(rightItem_);
    rightItem_ = NSSplitViewItem::make(std::move(controller));
    rightItem_->setCanCollapse(false);
    rightItem_->setHoldingPriority(NSLayoutConstraint::Priority::defaultLow);
    rightItem_->setCollapseBehavior(NSSplitViewItem::CollapseBehavior::preferResizingSiblingsWithFixedSplitView);
    rightItem_->setMinimumThickness(detailMinimumThickness);
    addSplitViewItem(rightItem_);
}

// newShortcut takes no id; every other handler gets the row's id, which its action looks up in the
// model again.
void MainScreenViewController::connectListHandlers() {
    auto self = std::static_pointer_cast<MainScreenViewController>(shared_from_this());
    auto& list = *shortcutListViewController_;
    list.newShortcutClickedHandler = weakHandler(self, &MainScreenViewController::newShortcut);
    list.editShortcutClickedHandler = weakHandler(self, &MainScreenViewController::editShortcut);
    list.deleteShortcutClickedHandler = weakHandler(self, &MainScreenViewController::deleteShortcut);
    list.duplicateShortcutClickedHandler = weakHandler(self, &MainScreenViewController::duplicateShortcut);
    list.playShortcutClickedHandler = weakHandler(self, &MainScreenViewController::playShortcut);
    std::weak_ptr<MainScreenViewController> weak = self;
    list.hasUnsavedEditsHandler = [weak] {
        auto strong = weak.lock();
        return strong && strong->hasUnsavedEdits();
    };
}

void MainScreenViewController::host(std::shared_ptr<Form> form, CloseAction closeAction) {
    // A kind whose form this build does not have: the pane stays.
    if (!form) return;
    auto controller = FormViewController::make(std::move(form));
    controller->setHasStickyHeaders(true);
    controller->setNeedsEffectView(false);
    // Only trigger forms get closeForm registered; the preferences form is hosted with none, so
    // its close event reaches nothing here.
    if (closeAction == CloseAction::closeForm) {
        controller->insertTarget(
            std::static_pointer_cast<MainScreenViewController>(shared_from_this()),
            [](MainScreenViewController& target, FormViewController&, const std::any&) { target.closeForm(); },
            FormViewControllerEvent::close, 0);
    }
    setDetailViewController(std::move(controller));
}

// Clearing the list's selection keeps the sidebar in step with the empty pane.
void MainScreenViewController::showEmptySelection() {
    setDetailViewController(std::make_shared<EmptySelectionViewController>());
    shortcutListViewController_->clearSelection();
}

void MainScreenViewController::showPreferences(bool show) {
    if (show) {
        host(std::make_shared<PreferencesForm>(services_.preferencesServices), CloseAction::none);
        shortcutListViewController_->clearSelection();
    } else {
        showEmptySelection();
    }
    if (viewSwitchedHandler) viewSwitchedHandler(show);
}

const ShortcutData* MainScreenViewController::find(const std::string& id) const {
    if (!services_.model) return nullptr;
    const auto& shortcuts = services_.model->data.shortcuts;
    // Ids are matched with canonicallyEqual, not ==; the pointer returned points into the model's
    // vector and holds only until that vector changes.
    auto found = std::find_if(shortcuts.begin(), shortcuts.end(),
                              [&](const ShortcutData& shortcut) { return canonicallyEqual(shortcut.id, id); });
    return found == shortcuts.end() ? nullptr : &*found;
}

bool MainScreenViewController::performCommand(const Selector& selector) {
    // Only Esc is handled here; with no trigger form in the pane, false passes it on.
    if (selector != "cancelOperation:") return NSSplitViewController::performCommand(selector);
    auto host = rightItem_ ? std::dynamic_pointer_cast<FormViewController>(rightItem_->viewController()) : nullptr;
    // Only a trigger form's host has this controller's close registered.
    if (!host || host->numberOfTargets(FormViewControllerEvent::close) == 0) return false;
    host->cancelOperation();
    return true;
}

bool MainScreenViewController::hasUnsavedEdits() const {
    auto host = rightItem_ ? std::dynamic_pointer_cast<FormViewController>(rightItem_->viewController()) : nullptr;
    // Only a configure form counts: the preferences form or the empty pane never report unsaved
    // edits.
    auto form = host ? std::dynamic_pointer_cast<ShortcutConfigureForm>(host->form()) : nullptr;
    return form && form->hasChanges();
}

void MainScreenViewController::closeForm() {
    showEmptySelection();
    // Whether or not the form saved: the model's own delay puts the
    // listeners 0.5 s after this.
    if (services_.model) services_.model->notifyDataUpdated();
}

void MainScreenViewController::newShortcut() {
    // Every new trigger starts as an application trigger; the form's kind
    // drop-down switches to another kind's form.
    host(makeConfigureForm(ShortcutType::Kind::app, std::nullopt, services_.formServices), CloseAction::closeForm);
    // The new trigger's form belongs to no row: a row stays free to open.
    shortcutListViewController_->clearSelection();
    if (viewSwitchedHandler) viewSwitchedHandler(false);
}

void MainScreenViewController::editShortcut(const std::string& id) {
    const ShortcutData* shortcut = find(id);
    // An id no longer in the model leaves the pane as it is.
    if (!shortcut) return;
    // Always from the stored record, never from an earlier unsaved edit.
    auto form = makeConfigureForm(shortcut->type.kind(), *shortcut, services_.formServices);
    // A kind without a form gives null here, and the pane stays.
    if (!form) return;
    host(std::move(form), CloseAction::closeForm);
    if (viewSwitchedHandler) viewSwitchedHandler(false);
}

void MainScreenViewController::deleteShortcut(const std::string& id) {
    const ShortcutData* shortcut = find(id);
    if (!shortcut) return;
    // The id is copied first because erasing from the vector invalidates the pointer find
    // returned; every record canonically equal to it is removed, not just the first.
    const std::string found = shortcut->id;
    std::erase_if(services_.model->data.shortcuts,
                  [&](const ShortcutData& other) { return canonicallyEqual(other.id, found); });
    services_.model->notifyDataUpdated();
    showEmptySelection();
    if (viewSwitchedHandler) viewSwitchedHandler(false);
}

void MainScreenViewController::duplicateShortcut(const std::string& id) {
    const ShortcutData* shortcut = find(id);
    if (!shortcut) return;
    ShortcutData copy = *shortcut;
    // A fresh unique id keeps the copy apart from the original, and lastRun is cleared so the copy
    // starts as never run; a trigger named Lock becomes Lock Copy.
    copy.id = ProcessInfo::processInfo().globallyUniqueString();
    copy.name += " Copy";
    copy.lastRun.reset();
    services_.model->update(std::move(copy));
    showEmptySelection();
    if (viewSwitchedHandler) viewSwitchedHandler(false);
}

void MainScreenViewController::playShortcut(const std::string& id) {
    const ShortcutData* shortcut = find(id);
    // Nothing runs when the id is unknown or no run closure was supplied.
    if (!shortcut || !services_.run) return;
    // A copy: the run records its time in the model's list.
    services_.run(ShortcutData(*shortcut));
}
