#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "NSAttributedString.h"
#include "NSButton.h"
#include "NSImageView.h"
#include "NSMenu.h"
#include "NSTrackingArea.h"

// A borderless push button that draws itself: a rounded fill, a centred
// title (plain, attributed or Markdown) with an optional second line, and
// optional images at both ends. It looks different while the pointer is
// over it, while pressed, while on and while disabled, can carry a pop-up
// menu, and tells `clickedHandler` which zone was clicked (left image,
// right image, middle) or which menu item was chosen.
//
// Owned by std::shared_ptr (make it with make()); its menu items and the
// menu's delegate hold it weakly. Main thread only.
class RoundedButton : public NSButton, public NSMenuDelegate {
public:
    enum class RoundedButtonType { tiny = 0, small = 1, normal = 2, large = 3 };
    enum class BezelType { filled = 0, mouseOverFill = 1, none = 2 };
    enum class ClickType { left = 0, right = 1, middle = 2 };
    using ClickedHandler = std::function<void(RoundedButton& button, ClickType click, long tag)>;

    static std::shared_ptr<RoundedButton> make();
    ~RoundedButton() override;

    CGFloat contentSpacing() const { return contentSpacing_; }
    void setContentSpacing(CGFloat spacing) { contentSpacing_ = spacing; }
    NSEdgeInsets titleInsets() const { return titleInsets_; }
    void setTitleInsets(NSEdgeInsets insets) { titleInsets_ = insets; }
    const std::shared_ptr<NSTrackingArea>& trackingArea() const { return trackingArea_; }
    CGFloat currentMinTitleWidth() const { return currentMinTitleWidth_; }
    void setCurrentMinTitleWidth(CGFloat width) { currentMinTitleWidth_ = width; }
    const ClickedHandler& clickedHandler() const { return clickedHandler_; }
    void setClickedHandler(ClickedHandler handler) { clickedHandler_ = std::move(handler); }
    bool hasShadow() const { return hasShadow_; }
    void setHasShadow(bool hasShadow);
    bool isMouseOver() const { return isMouseOver_; }
    void setIsMouseOver(bool over) { isMouseOver_ = over; }
    const std::shared_ptr<NSImageView>& leftView() const { return leftView_; }
    const std::shared_ptr<NSImage>& leftImage() const { return leftImage_; }
    void setLeftImage(std::shared_ptr<NSImage> image);
    const std::shared_ptr<NSImageView>& rightView() const { return rightView_; }
    const std::shared_ptr<NSImage>& rightImage() const { return rightImage_; }
    void setRightImage(std::shared_ptr<NSImage> image);

    // Menu.
    virtual void selectMenuItem(long tag);
    virtual void resetMinWidth();
    virtual void removeAllMenuItems();
    virtual void addMenuSeparator();
    virtual void addMenuItem(const std::string& title, long tag);

    bool maintainMinWidth() const { return maintainMinWidth_; }
    void setMaintainMinWidth(bool value) { maintainMinWidth_ = value; }
    bool fullWidthMenuAction() const { return fullWidthMenuAction_; }
    void setFullWidthMenuAction(bool value) { fullWidthMenuAction_ = value; }
    const NSColor& filledTitleColor() const { return filledTitleColor_; }
    void setFilledTitleColor(const NSColor& color);
    const NSColor& titleColor() const { return titleColor_; }
    void setTitleColor(const NSColor& color);
    CGFloat disabledTitleAlpha() const { return disabledTitleAlpha_; }
    void setDisabledTitleAlpha(CGFloat alpha);
    const NSColor& buttonColor() const { return buttonColor_; }
    void setButtonColor(const NSColor& color);
    const NSColor& disabledButtonColor() const { return disabledButtonColor_; }
    void setDisabledButtonColor(const NSColor& color);
    BezelType bezel() const { return bezel_; }
    void setBezel(BezelType bezel);
    // Negative: half the bounds height (a capsule).
    CGFloat cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(CGFloat radius);
    RoundedButtonType type() const { return type_; }
    // Applies the type's insets and font.
    void setType(RoundedButtonType type);
    // Drawn like hover: the pointer is over it or it is on.
    bool isFilledState() const { return isMouseOver_ || isOn_; }
    bool hasPlainTitle() const { return hasPlainTitle_; }
    void setHasPlainTitle(bool value) { hasPlainTitle_ = value; }
    const std::string& subtitle() const { return subtitle_; }
    // Also switches back to the plain title.
    void setSubtitle(std::string subtitle);
    bool isOn() const { return isOn_; }
    void setIsOn(bool on);
    bool parseMarkdown() const { return parseMarkdown_; }
    void setParseMarkdown(bool value) { parseMarkdown_ = value; }

    // The title (or subtitle) as drawn now: font, colour for the state and a
    // centred paragraph that truncates in the middle.
    virtual NSAttributedString makeAttributedTitle(bool forSubtitle) const;
    virtual void configure();
    virtual void menuItemClicked(NSMenuItem* item);
    virtual void showMenu();
    virtual void updateImages();

    // The base button's title, stored there; setting it makes the title
    // plain (or attributed) again and redisplays.
    void setTitle(std::string title);
    void setAttributedTitle(const NSAttributedString& title);

    void updateTrackingAreas() override;
    void mouseEntered(NSEvent& event) override;
    void mouseExited(NSEvent& event) override;
    void mouseDown(NSEvent& event) override;
    void mouseUp(NSEvent& event) override;
    void draw(CGRect dirtyRect) override;
    void layout() override;
    CGSize intrinsicContentSize() const override;
    // The toolkit keeps a view's bounds size equal to its frame size, so
    // fitting only measures; the frame stays as it is.
    void sizeToFit();

    void menuDidClose(NSMenu& menu) override;

protected:
    RoundedButton();

private:
    void applyTypeMetrics();
    void updateSideImageView(NSImageView& view, const std::shared_ptr<NSImage>& image);
    // Measured size, whole points up.
    static CGSize measure(const NSAttributedString& text);
    // Widest measured width while maintainMinWidth is on (0 otherwise).
    CGFloat minWidthFor(CGFloat measuredWidth) const;
    void redisplay() { setNeedsDisplay(true); }
    void finishClick(CGPoint downLocation);

    CGFloat contentSpacing_ = 5;
    NSEdgeInsets titleInsets_{0, 0, 0, 0};
    std::shared_ptr<NSTrackingArea> trackingArea_;
    mutable CGFloat currentMinTitleWidth_ = 0;
    ClickedHandler clickedHandler_;
    bool hasShadow_ = false;
    bool isMouseOver_ = false;
    std::shared_ptr<NSImageView> leftView_;
    std::shared_ptr<NSImage> leftImage_;
    std::shared_ptr<NSImageView> rightView_;
    std::shared_ptr<NSImage> rightImage_;
    bool maintainMinWidth_ = false;
    bool fullWidthMenuAction_ = false;
    NSColor filledTitleColor_ = NSColor::white();
    NSColor titleColor_ = NSColor::white();
    CGFloat disabledTitleAlpha_ = 0.5;
    // White titles need a face they read on, in either appearance.
    NSColor buttonColor_ = NSColor::selectedContentBackgroundColor();
    NSColor disabledButtonColor_;
    BezelType bezel_ = BezelType::filled;
    CGFloat cornerRadius_ = -1;
    RoundedButtonType type_ = RoundedButtonType::normal;
    bool hasPlainTitle_ = true;
    std::string subtitle_;
    bool isOn_ = false;
    bool parseMarkdown_ = false;

    // Where the press began, reported when the press ends.
    std::optional<CGPoint> pressLocation_;
    // A middle click waits for its menu to close before it is reported.
    bool middleClickPending_ = false;
};
