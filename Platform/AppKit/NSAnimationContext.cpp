/*
 * Keeps a stack of animation groups, innermost last, in one function-local static vector that owns
 * them. beginGrouping pushes a new group that copies its parent's duration, timing function and
 * implicit-animation flag, and endGrouping pops it and posts its completion handler to the main
 * run loop after its duration. runAnimationGroup wraps begin, the caller's changes and end around
 * the same group. NSViewAnimator forwards each property straight to the view, holding it weakly
 * when a shared_ptr owns it and by raw pointer otherwise.
 */
#include "NSAnimationContext.h"

#include <cmath>

#include "NSView.h"
#include "RunLoop.h"

namespace {

// Open groups, innermost last. Groups are owned here until they end.
std::vector<std::unique_ptr<NSAnimationContext>>& openGroups() {
    static std::vector<std::unique_ptr<NSAnimationContext>> groups;
    return groups;
}

}  // namespace

void NSAnimationContext::runAnimationGroup(const Changes& changes, Completion completionHandler) {
    beginGrouping();
    NSAnimationContext& group = current();
    group.setCompletionHandler(std::move(completionHandler));
    if (changes) changes(group);
    endGrouping();
}

void NSAnimationContext::beginGrouping() {
    // The constructor is private, so std::make_unique could not reach it and new is used here.
    auto group = std::unique_ptr<NSAnimationContext>(new NSAnimationContext());
    // A nested group starts with its parent's settings.
    if (!openGroups().empty()) {
        group->duration_ = openGroups().back()->duration_;
        group->timingFunction_ = openGroups().back()->timingFunction_;
        group->allowsImplicitAnimation_ = openGroups().back()->allowsImplicitAnimation_;
    }
    openGroups().push_back(std::move(group));
}

void NSAnimationContext::endGrouping() {
    auto& groups = openGroups();
    // Ending with no open group does nothing.
    if (groups.empty()) return;
    // The group is taken out and popped first; it is destroyed when this returns, after its
    // handler has been moved into the posted work.
    std::unique_ptr<NSAnimationContext> group = std::move(groups.back());
    groups.pop_back();
    if (!group->completionHandler_) return;
    RunLoop::main().postAfter(group->duration_, std::move(group->completionHandler_));
}

NSAnimationContext& NSAnimationContext::current() {
    auto& groups = openGroups();
    if (!groups.empty()) return *groups.back();
    // Outside a group: settings may be read and written, nothing completes.
    static NSAnimationContext outside;
    // Cleared on every call, so a handler set outside any group is dropped by the next current()
    // and never runs.
    outside.completionHandler_ = nullptr;
    return outside;
}

void NSAnimationContext::setDuration(double seconds) {
    // For example -1 or NaN gives 0, so that group's completion is posted with no delay.
    duration_ = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

// MARK: NSViewAnimator

NSViewAnimator NSView::animator() {
    return NSViewAnimator(*this);
}

NSViewAnimator::NSViewAnimator(NSView& view) : weak_(view.sharedView()), raw_(&view) {
    // Decided once at construction: an owned view is reached through the weak pointer and gives
    // null once it is gone.
    owned_ = !weak_.expired();
}

std::shared_ptr<NSView> NSViewAnimator::view() const {
    if (owned_) return weak_.lock();
    // A view that no shared_ptr owns is only used right away, while it lives.
    return std::shared_ptr<NSView>(std::shared_ptr<NSView>(), raw_);
}

void NSViewAnimator::setAlphaValue(CGFloat alpha) {
    if (auto v = view()) v->setAlphaValue(alpha);
}

void NSViewAnimator::setFrame(CGRect frame) {
    if (auto v = view()) v->setFrame(frame);
}

void NSViewAnimator::setFrameOrigin(CGPoint origin) {
    if (auto v = view()) v->setFrameOrigin(origin);
}

void NSViewAnimator::setFrameSize(CGSize size) {
    if (auto v = view()) v->setFrameSize(size);
}

void NSViewAnimator::setBoundsOrigin(CGPoint origin) {
    if (auto v = view()) v->setBoundsOrigin(origin);
}

void NSViewAnimator::setHidden(bool hidden) {
    if (auto v = view()) v->setHidden(hidden);
}
