#pragma once

#include "NSColor.h"
#include "NSLayoutConstraint.h"
#include "NSView.h"
#include "NSViewController.h"

#include <memory>
#include <optional>
#include <vector>

class NSSplitView;

// Told about divider moves and asked for limits. Held weakly.
class NSSplitViewDelegate {
public:
    virtual ~NSSplitViewDelegate() = default;
    virtual void splitViewDidResizeSubviews(NSSplitView& splitView) { (void)splitView; }
};

// Panes side by side (vertical, the default) or on top of each other, with
// dividers between them.
//
// The split view places its arranged subviews by their frames in layout():
// each pane keeps its size while its minimum allows; when the split view
// changes size the change goes to the pane with the lowest holding priority
// (the last of equals), and shrinking takes from the next ones in that order
// once a pane is at its minimum. A pane's minimum is its own, or a larger
// required width (or height) constraint its view puts on itself. The split
// view asks for at least the sum of the minimums and dividers with a
// required width (or height) constraint, so a window cannot be made smaller
// than its panes allow.
class NSSplitView : public NSView {
public:
    // Raw values as on the platform.
    enum class DividerStyle { thick = 1, thin = 2, paneSplitter = 3 };

    struct Pane {
        CGFloat minimumThickness = 0;
        // 0 means no maximum.
        CGFloat maximumThickness = 0;
        NSLayoutPriority holdingPriority = NSLayoutConstraint::Priority::defaultLow;
        bool collapsed = false;
    };

    NSSplitView();
    explicit NSSplitView(CGRect frame);

    bool isVertical() const { return vertical_; }
    void setVertical(bool vertical);
    DividerStyle dividerStyle() const { return dividerStyle_; }
    void setDividerStyle(DividerStyle style);
    // 1 for thin, 9 for thick and pane-splitter dividers.
    CGFloat dividerThickness() const;
    NSColor dividerColor() const;

    std::shared_ptr<NSSplitViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<NSSplitViewDelegate>& delegate) { delegate_ = delegate; }

    // The panes, leading to trailing; every one is also a subview.
    const std::vector<std::shared_ptr<NSView>>& arrangedSubviews() const { return arranged_; }
    void addArrangedSubview(const std::shared_ptr<NSView>& view);
    void insertArrangedSubview(const std::shared_ptr<NSView>& view, std::size_t at);
    // Also removes it from the split view.
    void removeArrangedSubview(const NSView* view);

    // Limits and priority of a pane; out-of-range indexes are ignored.
    Pane pane(std::size_t index) const;
    void setPane(std::size_t index, const Pane& pane);
    bool isSubviewCollapsed(const NSView* view) const;
    void setSubviewCollapsed(const NSView* view, bool collapsed);

    // The trailing edge of pane `index`, kept within the panes' limits.
    void setPosition(CGFloat position, std::size_t ofDividerAt);
    // Where divider `index` is (along the split axis); null when none.
    std::optional<CGRect> dividerRect(std::size_t index) const;
    // Laid-out thickness of every pane (0 for collapsed ones).
    std::vector<CGFloat> paneThicknesses() const;
    // The smallest thickness along the split axis that the panes allow.
    CGFloat minimumThickness() const;
    // Puts the panes' frames in place now.
    void adjustSubviews();

    bool isFlipped() const override { return true; }
    void updateConstraints() override;
    void layout() override;
    void draw(CGRect dirtyRect) override;
    void mouseDown(NSEvent& event) override;
    void mouseDragged(NSEvent& event) override;
    void mouseUp(NSEvent& event) override;
    void willRemoveSubview(NSView* subview) override;

private:
    struct Entry {
        Pane pane;
        CGFloat thickness = -1;  // -1: not placed yet
    };
    CGFloat length() const;
    CGFloat along(CGSize size) const { return vertical_ ? size.width : size.height; }
    void updateMinimumConstraint();
    // The pane's minimum thickness, or a larger required one its view sets
    // on itself.
    CGFloat paneMinimum(std::size_t index) const;
    void distribute(CGFloat available);
    std::optional<std::size_t> dividerAt(CGPoint point) const;

    bool vertical_ = true;
    DividerStyle dividerStyle_ = DividerStyle::thick;
    std::weak_ptr<NSSplitViewDelegate> delegate_;
    std::vector<std::shared_ptr<NSView>> arranged_;
    std::vector<Entry> entries_;
    NSLayoutConstraintPtr minimumConstraint_;
    std::optional<std::size_t> draggedDivider_;
    bool removing_ = false;
};

// One pane of a split view controller: its view controller and the pane's
// limits and collapse behaviour.
class NSSplitViewItem {
public:
    // Raw values as on the platform.
    enum class Behavior { default_ = 0, sidebar = 1, contentList = 2, inspector = 3 };
    enum class CollapseBehavior {
        default_ = 0,
        preferResizingSplitViewWithFixedSiblings = 1,
        preferResizingSiblingsWithFixedSplitView = 2,
        useConstraints = 3,
    };

    explicit NSSplitViewItem(std::shared_ptr<NSViewController> viewController,
                             Behavior behavior = Behavior::default_);
    static std::shared_ptr<NSSplitViewItem> make(std::shared_ptr<NSViewController> viewController) {
        return std::make_shared<NSSplitViewItem>(std::move(viewController));
    }
    // A sidebar: can collapse, minimum thickness 140 until set.
    static std::shared_ptr<NSSplitViewItem> sidebarWithViewController(std::shared_ptr<NSViewController> viewController);

    const std::shared_ptr<NSViewController>& viewController() const { return viewController_; }
    Behavior behavior() const { return behavior_; }

    bool canCollapse() const { return canCollapse_; }
    void setCanCollapse(bool value) { canCollapse_ = value; }
    bool isCollapsed() const { return collapsed_; }
    // Refused (logged) for items that cannot collapse.
    void setCollapsed(bool collapsed);
    CollapseBehavior collapseBehavior() const { return collapseBehavior_; }
    void setCollapseBehavior(CollapseBehavior value) { collapseBehavior_ = value; }
    NSLayoutPriority holdingPriority() const { return holdingPriority_; }
    void setHoldingPriority(NSLayoutPriority priority);
    CGFloat minimumThickness() const { return minimumThickness_; }
    void setMinimumThickness(CGFloat thickness);
    CGFloat maximumThickness() const { return maximumThickness_; }
    void setMaximumThickness(CGFloat thickness);
    bool allowsFullHeightLayout() const { return allowsFullHeightLayout_; }
    void setAllowsFullHeightLayout(bool value) { allowsFullHeightLayout_ = value; }

private:
    friend class NSSplitViewController;
    void apply();

    std::shared_ptr<NSViewController> viewController_;
    Behavior behavior_;
    bool canCollapse_ = false;
    bool collapsed_ = false;
    CollapseBehavior collapseBehavior_ = CollapseBehavior::default_;
    NSLayoutPriority holdingPriority_ = NSLayoutConstraint::Priority::defaultLow;
    CGFloat minimumThickness_ = 0;
    CGFloat maximumThickness_ = 0;
    bool allowsFullHeightLayout_ = false;
    // The split view the item's pane is in, while it is.
    std::weak_ptr<NSSplitView> splitView_;
};

// A view controller whose view is a split view with one pane per item.
class NSSplitViewController : public NSViewController {
public:
    NSSplitViewController();

    // Loads the view when needed.
    const std::shared_ptr<NSSplitView>& splitView();
    const std::vector<std::shared_ptr<NSSplitViewItem>>& splitViewItems() const { return items_; }
    void addSplitViewItem(const std::shared_ptr<NSSplitViewItem>& item);
    void insertSplitViewItem(const std::shared_ptr<NSSplitViewItem>& item, std::size_t at);
    // Takes its pane out and lets go of the item's controller.
    void removeSplitViewItem(const std::shared_ptr<NSSplitViewItem>& item);
    std::shared_ptr<NSSplitViewItem> splitViewItemForViewController(const NSViewController* controller) const;

    void loadView() override;

private:
    std::shared_ptr<NSSplitView> splitView_;
    std::vector<std::shared_ptr<NSSplitViewItem>> items_;
};
