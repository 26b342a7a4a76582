#pragma once

#include "Geometry.h"
#include "NSResponder.h"
#include "NSView.h"

#include <any>
#include <memory>
#include <string>
#include <vector>

// Manages one view: loads it on first use (loadView, then viewDidLoad) and
// hears when its window shows or hides it.
//
// Owned through std::shared_ptr. The controller holds its view strongly; the
// view does not know its controller. Children are held strongly by their
// parent, which they know weakly.
class NSViewController : public NSResponder {
public:
    NSViewController() = default;
    ~NSViewController() override;

    // Loads the view the first time (loadView, then viewDidLoad).
    const std::shared_ptr<NSView>& view();
    // Setting a view counts as loading it; viewDidLoad is not called.
    void setView(const std::shared_ptr<NSView>& view);
    bool isViewLoaded() const { return view_ != nullptr; }
    void loadViewIfNeeded() { (void)view(); }

    // Makes the root view; a plain empty view by default.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}
    virtual void viewDidLayout() {}

    // The window calls these as it shows or hides the view, and a container
    // as it adds or removes a child while it is shown: this controller hears
    // viewWillAppear (or viewWillDisappear), then its children with a loaded
    // view do, as the toolkit passes appearance down. Repeats are ignored.
    void beginAppearanceTransition(bool appearing);
    void endAppearanceTransition(bool appearing);
    // Between the end of an appearance and the start of a disappearance.
    bool isShown() const { return appearance_ == Appearance::shown; }

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const std::any& representedObject() const { return representedObject_; }
    virtual void setRepresentedObject(std::any object) { representedObject_ = std::move(object); }
    CGSize preferredContentSize() const { return preferredContentSize_; }
    void setPreferredContentSize(CGSize size) { preferredContentSize_ = size; }

    const std::vector<std::shared_ptr<NSViewController>>& children() const { return children_; }
    std::shared_ptr<NSViewController> parent() const { return parent_.lock(); }
    // A child that has another parent leaves it first.
    void addChild(const std::shared_ptr<NSViewController>& child);
    void removeFromParent();

    // The view's next responder is its controller, whose next responder is
    // the view's superview (or window): call after the view is in place.
    NSResponder* nextResponder() const override;

private:
    enum class Appearance { hidden, appearing, shown, disappearing };

    std::shared_ptr<NSView> view_;
    Appearance appearance_ = Appearance::hidden;
    bool loading_ = false;
    std::string title_;
    std::any representedObject_;
    CGSize preferredContentSize_;
    std::vector<std::shared_ptr<NSViewController>> children_;
    std::weak_ptr<NSViewController> parent_;
};

using NSViewControllerPtr = std::shared_ptr<NSViewController>;
