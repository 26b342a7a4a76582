#pragma once

#include "Geometry.h"
#include "NSImage.h"
#include "NSView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CGContext;
class NSToolbar;
class NSWindow;

// One item of a toolbar: an image with a label, or a view of its own.
class NSToolbarItem : public std::enable_shared_from_this<NSToolbarItem> {
public:
    using Identifier = std::string;
    using Action = std::function<void(NSToolbarItem* sender)>;

    explicit NSToolbarItem(Identifier itemIdentifier) : identifier_(std::move(itemIdentifier)) {}
    static std::shared_ptr<NSToolbarItem> make(Identifier itemIdentifier) {
        return std::make_shared<NSToolbarItem>(std::move(itemIdentifier));
    }

    const Identifier& itemIdentifier() const { return identifier_; }
    const std::string& label() const { return label_; }
    void setLabel(std::string label) { label_ = std::move(label); }
    const std::string& paletteLabel() const { return paletteLabel_.empty() ? label_ : paletteLabel_; }
    void setPaletteLabel(std::string label) { paletteLabel_ = std::move(label); }
    const std::optional<std::string>& toolTip() const { return toolTip_; }
    void setToolTip(std::optional<std::string> toolTip) { toolTip_ = std::move(toolTip); }
    const std::shared_ptr<NSImage>& image() const { return image_; }
    void setImage(std::shared_ptr<NSImage> image) { image_ = std::move(image); }
    // A view item shows this view in place of the image.
    const std::shared_ptr<NSView>& view() const { return view_; }
    void setView(std::shared_ptr<NSView> view) { view_ = std::move(view); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }

    // Held weakly: once set, the action only runs while the target lives.
    std::shared_ptr<void> target() const { return target_.lock(); }
    void setTarget(const std::weak_ptr<void>& target) {
        target_ = target;
        hasTarget_ = true;
    }
    void setAction(Action action) { action_ = std::move(action); }
    // Runs the action; false when there is none, the item is disabled or
    // its target is gone.
    bool sendAction();

    // The toolbar holding the item; null when none.
    NSToolbar* toolbar() const { return toolbar_; }

private:
    friend class NSToolbar;
    Identifier identifier_;
    std::string label_;
    std::string paletteLabel_;
    std::optional<std::string> toolTip_;
    std::shared_ptr<NSImage> image_;
    std::shared_ptr<NSView> view_;
    bool enabled_ = true;
    long tag_ = 0;
    std::weak_ptr<void> target_;
    bool hasTarget_ = false;
    Action action_;
    NSToolbar* toolbar_ = nullptr;
};

// Supplies a toolbar's items. Held weakly.
class NSToolbarDelegate {
public:
    virtual ~NSToolbarDelegate() = default;
    virtual std::vector<NSToolbarItem::Identifier> toolbarDefaultItemIdentifiers(NSToolbar& toolbar) = 0;
    virtual std::vector<NSToolbarItem::Identifier> toolbarAllowedItemIdentifiers(NSToolbar& toolbar) {
        return toolbarDefaultItemIdentifiers(toolbar);
    }
    // Items that show as selected when clicked; none by default.
    virtual std::vector<NSToolbarItem::Identifier> toolbarSelectableItemIdentifiers(NSToolbar& toolbar) {
        (void)toolbar;
        return {};
    }
    // Null for identifiers it does not know (they are left out).
    virtual std::shared_ptr<NSToolbarItem> toolbar(NSToolbar& toolbar, const NSToolbarItem::Identifier& itemForItemIdentifier,
                                                   bool willBeInsertedIntoToolbar) = 0;
};

// A window's toolbar, drawn in the title area: the window's title and
// subtitle on the left, the items on the right, the selected one marked.
// Clicks in the title area reach the item under the pointer: a selectable
// item becomes the selected one, then its action runs.
class NSToolbar : public std::enable_shared_from_this<NSToolbar> {
public:
    // Raw values as on the platform.
    enum class DisplayMode { default_ = 0, iconAndLabel = 1, iconOnly = 2, labelOnly = 3 };
    enum class SizeMode { default_ = 0, regular = 1, small = 2 };

    // Height of the title area of a window with a toolbar.
    static constexpr CGFloat titleAreaHeight = 52;

    NSToolbar() = default;
    explicit NSToolbar(std::string identifier) : identifier_(std::move(identifier)) {}
    ~NSToolbar();

    const std::string& identifier() const { return identifier_; }
    DisplayMode displayMode() const { return displayMode_; }
    void setDisplayMode(DisplayMode mode) { displayMode_ = mode; }
    SizeMode sizeMode() const { return sizeMode_; }
    void setSizeMode(SizeMode mode) { sizeMode_ = mode; }
    bool isVisible() const { return visible_; }
    void setVisible(bool visible) { visible_ = visible; }

    std::shared_ptr<NSToolbarDelegate> delegate() const { return delegate_.lock(); }
    // Fills an empty toolbar with the delegate's default items.
    void setDelegate(const std::weak_ptr<NSToolbarDelegate>& delegate);

    const std::vector<std::shared_ptr<NSToolbarItem>>& items() const { return items_; }
    // Asks the delegate for the item; identifiers it does not allow, or for
    // which it gives no item, are ignored (logged).
    void insertItem(const NSToolbarItem::Identifier& withItemIdentifier, std::size_t at);
    void removeItem(std::size_t at);

    const std::optional<NSToolbarItem::Identifier>& selectedItemIdentifier() const { return selected_; }
    void setSelectedItemIdentifier(std::optional<NSToolbarItem::Identifier> identifier);
    bool isSelectable(const NSToolbarItem::Identifier& identifier);

    // Where each item is in a title area of the given width (flipped:
    // y down from the title area's top), in item order.
    std::vector<CGRect> itemRects(CGFloat width) const;
    // A click at `point` of the title area (same coordinates); true when it
    // reached an enabled item.
    bool clickAt(CGPoint point, CGFloat width);
    // Draws the title area into `context`, whose user space has its origin
    // at the area's bottom-left corner, y up.
    void drawTitleArea(CGContext& context, CGFloat width, const std::string& title, const std::string& subtitle);

private:
    CGSize itemSize(const NSToolbarItem& item) const;

    std::string identifier_;
    DisplayMode displayMode_ = DisplayMode::default_;
    SizeMode sizeMode_ = SizeMode::default_;
    bool visible_ = true;
    std::weak_ptr<NSToolbarDelegate> delegate_;
    std::vector<std::shared_ptr<NSToolbarItem>> items_;
    std::optional<NSToolbarItem::Identifier> selected_;
};
