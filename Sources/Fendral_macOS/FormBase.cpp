/*
 * Implements the state shared by all element kinds: each element gets a process-unique id, setup
 * runs at most once, hiding asks the form to render again only when the flag changes, and user
 * edits are reported.
 */
#include "FormBase.h"

#include "ProcessInfo.h"

FormBase::FormBase() : id_(ProcessInfo::processInfo().globallyUniqueString()) {}

void FormBase::runSetupOnce() {
    if (didSetup_) return;
    didSetup_ = true;
    setup();
}

void FormBase::setHidden(bool isHidden) {
    bool changed = isHidden != isHidden_;
    isHidden_ = isHidden;
    // The view is hidden even when the flag did not change; only the render request depends on a
    // change.
    if (auto root = view()) root->setHidden(isHidden);
    if (changed) requestRender();
}

void FormBase::requestRender() {
    if (auto owner = form()) owner->setNeedsRender(true);
}

void FormBase::reportUserChange() {
    setHasChanges(true);
    // The handler may replace itself; call a copy.
    if (auto handler = valueChanged()) handler(*this);
}
