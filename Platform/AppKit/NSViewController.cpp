/*
 * Builds a controller's view on first request and passes show and hide notices down a tree of
 * child controllers. Each controller steps through hidden, appearing, shown and disappearing, so a
 * repeated or out-of-order transition call does nothing. Each child is held strongly in its
 * parent's list and links back to the parent weakly.
 */
#include "NSViewController.h"

#include "AppKitInternal.h"
#include "NSWindow.h"

#include <algorithm>

NSViewController::~NSViewController() = default;

const std::shared_ptr<NSView>& NSViewController::view() {
    // loading_ makes a view() call from inside loadView return the still-empty view_ instead of
    // loading again; viewDidLoad runs after the flag drops and view_ is set, so it can call view()
    // freely.
    if (!view_ && !loading_) {
        loading_ = true;
        loadView();
        loading_ = false;
        if (!view_) {
            appkit::log("loadView made no view; using an empty one");
            view_ = std::make_shared<NSView>();
        }
        viewDidLoad();
    }
    return view_;
}

void NSViewController::setView(const std::shared_ptr<NSView>& view) { view_ = view; }

void NSViewController::loadView() { view_ = std::make_shared<NSView>(); }

void NSViewController::beginAppearanceTransition(bool appearing) {
    const Appearance from = appearing ? Appearance::hidden : Appearance::shown;
    // Only a hidden controller can start appearing and only a shown one can start disappearing;
    // for example, begin(true) while shown returns at once.
    if (appearance_ != from) return;
    appearance_ = appearing ? Appearance::appearing : Appearance::disappearing;
    auto keep = shared_from_this();
    if (appearing) {
        viewWillAppear();
    } else {
        viewWillDisappear();
    }
    // The loop runs over a copy, so a callback that adds or removes children cannot invalidate it.
    // Children without a loaded view are skipped here, and their own state check then makes
    // endAppearanceTransition skip them too.
    const auto children = children_;
    for (const auto& child : children) {
        if (child->isViewLoaded()) child->beginAppearanceTransition(appearing);
    }
}

void NSViewController::endAppearanceTransition(bool appearing) {
    const Appearance from = appearing ? Appearance::appearing : Appearance::disappearing;
    if (appearance_ != from) return;
    appearance_ = appearing ? Appearance::shown : Appearance::hidden;
    auto keep = shared_from_this();
    if (appearing) {
        viewDidAppear();
    } else {
        viewDidDisappear();
    }
    const auto children = children_;
    for (const auto& child : children) child->endAppearanceTransition(appearing);
}

void NSViewController::addChild(const std::shared_ptr<NSViewController>& child) {
    if (!child || child.get() == this) return;
    // Holds the child alive while it leaves its old parent, whose list may own its last reference;
    // re-adding a child to the same parent moves it to the end.
    auto keep = child;
    child->removeFromParent();
    children_.push_back(child);
    child->parent_ = std::static_pointer_cast<NSViewController>(shared_from_this());
}

void NSViewController::removeFromParent() {
    auto parent = parent_.lock();
    parent_.reset();
    if (!parent) return;
    auto& list = parent->children_;
    list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& c) { return c.get() == this; }),
               list.end());
}

NSResponder* NSViewController::nextResponder() const {
    // Reads view_ without loading it; with no view and no explicit next responder, the chain ends
    // here.
    if (NSResponder* explicitNext = NSResponder::nextResponder()) return explicitNext;
    if (!view_) return nullptr;
    if (NSView* superview = view_->superview()) return superview;
    return view_->window();
}
