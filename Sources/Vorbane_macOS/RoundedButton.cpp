/*
 * Draws a borderless button by itself and reports which part of it was clicked. Each setter stores
 * its field and calls redisplay(). draw() then rebuilds the tinted side images, the shadow, the
 * rounded fill and the title from the current state. Those states are hover, on, highlighted and
 * enabled. intrinsicContentSize() measures the same strings that draw() paints, and both update
 * the shared currentMinTitleWidth_. A press is recorded in mouseDown and resolved in mouseUp
 * through finishClick(). When the click opens the button's own menu, the middle click is reported
 * from menuDidClose() instead.
 */
#include "RoundedButton.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "CALayer.h"
#include "DispatchQueue.h"
#include "Drawing.h"
#include "InterfaceStyleHelper.h"
#include "MarkdownParser.h"
#include "NSBezierPath.h"
#include "NSMenuItem.h"

namespace {

// Alpha given to the fill and the title colour while the button is highlighted.
constexpr CGFloat kPressedAlpha = 0.7;
constexpr CGFloat kSubtitleAlpha = 0.8;
// How far outside a side image a click still counts as on it.
constexpr CGFloat kSideImageSlop = 8;

// Name the indicator is registered under; addMenuItem() fetches it by this name for the right
// image.
constexpr const char* kMenuIndicatorName = "ButtonDownSmall";

// The small downward triangle that marks a button with a menu, given to the
// application's images unless it brings its own.
void supplyMenuIndicator() {
    // Runs on every construction through configure(), so an image already registered under the
    // name is kept, whether the application brought it or an earlier button made it.
    if (NSImage::named(kMenuIndicatorName)) return;
    // A 9 by 5 template image: the path joins the two minY corners to the middle of maxY and fills
    // it black, so tinting can recolour it later.
    auto image = NSImage::make(CGSize(9, 5), true, [](CGRect rect) {
        NSBezierPath path;
        path.move(CGPoint(rect.minX(), rect.minY()));
        path.line(CGPoint(rect.maxX(), rect.minY()));
        path.line(CGPoint(rect.midX(), rect.maxY()));
        path.close();
        NSColor::black().setFill();
        path.fill();
        return true;
    });
    image->setTemplate(true);
    NSImage::registerNamed(kMenuIndicatorName, image);
}

}  // namespace

// The constructor is protected so every button lives in a shared_ptr, which addMenuItem() and
// finishClick() (shared_from_this) and menuDidClose() (weak_from_this) depend on.
std::shared_ptr<RoundedButton> RoundedButton::make() {
    return std::shared_ptr<RoundedButton>(new RoundedButton());
}

RoundedButton::RoundedButton()
    : NSButton(CGRect::zero),
      leftView_(std::make_shared<NSImageView>()),
      rightView_(std::make_shared<NSImageView>()),
      disabledButtonColor_(NSColor::colorWithRGBHex(0x848484, 1)) {
    // configure() is virtual, but called from the constructor it runs this class's version, never
    // a subclass override.
    configure();
}

RoundedButton::~RoundedButton() {
    if (trackingArea_) removeTrackingArea(trackingArea_);
}

// Installs an empty menu so the menu calls below find one, and applies the normal type's insets
// and font; both side views stay hidden until an image is set.
void RoundedButton::configure() {
    supplyMenuIndicator();
    setBordered(false);
    setTitle("");
    setButtonType(ButtonType::momentaryPushIn);
    setMenu(std::make_shared<NSMenu>());
    setType(RoundedButtonType::normal);
    leftView_->setHidden(true);
    rightView_->setHidden(true);
    addSubview(leftView_);
    addSubview(rightView_);
}

// MARK: Fields with effects

void RoundedButton::setHasShadow(bool hasShadow) {
    // Turning the shadow on makes the view layer-backed; turning it off removes the shadow but
    // leaves the view layer-backed.
    hasShadow_ = hasShadow;
    if (hasShadow) {
        setWantsLayer(true);
        if (layer()) applyShadow(*layer());
    } else if (layer()) {
        removeShadow(*layer());
    }
}

void RoundedButton::setLeftImage(std::shared_ptr<NSImage> image) {
    leftImage_ = std::move(image);
    updateSideImageView(*leftView_, leftImage_);
}

void RoundedButton::setRightImage(std::shared_ptr<NSImage> image) {
    rightImage_ = std::move(image);
    updateSideImageView(*rightView_, rightImage_);
}

// The untinted image sets the view's frame size; updateImages() then swaps in the tinted copy. A
// null image hides the view, so layout() skips it.
void RoundedButton::updateSideImageView(NSImageView& view, const std::shared_ptr<NSImage>& image) {
    view.setImage(image);
    const CGSize size = view.image() ? view.image()->size() : CGSize(0, 0);
    view.setFrameSize(size);
    view.setHidden(!image);
    redisplay();
    setNeedsLayout(true);
    updateImages();
}

void RoundedButton::setFilledTitleColor(const NSColor& color) {
    filledTitleColor_ = color;
    redisplay();
}

void RoundedButton::setTitleColor(const NSColor& color) {
    titleColor_ = color;
    redisplay();
}

void RoundedButton::setDisabledTitleAlpha(CGFloat alpha) {
    disabledTitleAlpha_ = alpha;
    redisplay();
}

void RoundedButton::setButtonColor(const NSColor& color) {
    buttonColor_ = color;
    redisplay();
}

void RoundedButton::setDisabledButtonColor(const NSColor& color) {
    disabledButtonColor_ = color;
    redisplay();
}

void RoundedButton::setBezel(BezelType bezel) {
    bezel_ = bezel;
    redisplay();
}

void RoundedButton::setCornerRadius(CGFloat radius) {
    cornerRadius_ = radius;
    redisplay();
}

void RoundedButton::setType(RoundedButtonType type) {
    type_ = type;
    applyTypeMetrics();
}

// Overwrites any insets set through setTitleInsets(). For example, normal gives 8 top, 24 left, 8
// bottom and 24 right with a 12-point system font. The menu's font follows the button's.
void RoundedButton::applyTypeMetrics() {
    switch (type_) {
        case RoundedButtonType::tiny:
            titleInsets_ = NSEdgeInsets{0, 4, 0, 4};
            setFont(NSFont::systemFont(11));
            break;
        case RoundedButtonType::small:
            titleInsets_ = NSEdgeInsets{2, 8, 2, 8};
            setFont(NSFont::systemFont(11));
            break;
        case RoundedButtonType::normal:
            titleInsets_ = NSEdgeInsets{8, 24, 8, 24};
            setFont(NSFont::systemFont(12));
            break;
        case RoundedButtonType::large:
            titleInsets_ = NSEdgeInsets{18, 48, 18, 48};
            setFont(NSFont::systemFont(17, NSFont::Weight::bold));
            break;
    }
    if (menu()) menu()->setFont(font());
    redisplay();
}

void RoundedButton::setSubtitle(std::string subtitle) {
    subtitle_ = std::move(subtitle);
    // A subtitle switches drawing back to title(), dropping any attributed title's own styling.
    hasPlainTitle_ = true;
    redisplay();
}

void RoundedButton::setIsOn(bool on) {
    isOn_ = on;
    redisplay();
    updateImages();
}

void RoundedButton::setTitle(std::string title) {
    NSButton::setTitle(std::move(title));
    hasPlainTitle_ = true;
    redisplay();
}

void RoundedButton::setAttributedTitle(const NSAttributedString& title) {
    NSButton::setAttributedTitle(title);
    hasPlainTitle_ = false;
    redisplay();
}

// MARK: Menu

void RoundedButton::addMenuItem(const std::string& title, long tag) {
    if (menu()) {
        // The item's action targets this button, found through shared_from_this(), so the button
        // must come from make().
        auto item = std::make_shared<NSMenuItem>(title, NSMenuItem::Action{}, "");
        item->setTag(tag);
        auto self = std::static_pointer_cast<RoundedButton>(shared_from_this());
        item->setAction(self, &RoundedButton::menuItemClicked);
        menu()->addItem(item);
    }
    // Runs even without a menu; the indicator goes in only when no right image is set, so a custom
    // one stays.
    if (!rightImage_) setRightImage(NSImage::named(kMenuIndicatorName));
}

void RoundedButton::addMenuSeparator() {
    if (menu()) menu()->addItem(NSMenuItem::separatorItem());
}

void RoundedButton::removeAllMenuItems() {
    if (menu()) menu()->removeAllItems();
    // Clears any right image, including a custom one, not only the indicator.
    setRightImage(nullptr);
}

void RoundedButton::selectMenuItem(long tag) {
    if (!menu()) return;
    // Only retitles the button: no handler is called, and an unknown tag leaves the title as it
    // was.
    if (NSMenuItem* item = menu()->itemWithTag(tag)) setTitle(item->title());
}

void RoundedButton::showMenu() {
    if (!menu() || menu()->numberOfItems() == 0) return;
    // Pops up at x 0, 4 points beyond the button's height; an empty or absent menu shows nothing.
    menu()->popUp(nullptr, CGPoint(0, frame().size.height + 4), this);
}

void RoundedButton::menuItemClicked(NSMenuItem* item) {
    if (!item) return;
    isMouseOver_ = false;
    updateImages();
    setTitle(item->title());
    // Reported as a middle click carrying the item's tag, which tells it apart from a plain middle
    // click's -1.
    if (clickedHandler_) clickedHandler_(*this, ClickType::middle, item->tag());
}

void RoundedButton::menuDidClose(NSMenu& closed) {
    // Only a close of this button's own menu, after finishClick() left a middle click pending,
    // reports anything.
    if (!middleClickPending_ || &closed != menu().get()) return;
    middleClickPending_ = false;
    // The chosen item's action follows the close; the middle click is
    // reported after it, as when the menu ran modally.
    std::weak_ptr<NSResponder> weak = weak_from_this();
    // Posted to the main queue so the click comes after the chosen item's action. A button
    // destroyed before the block runs reports nothing.
    DispatchQueue::main().async([weak] {
        auto self = std::static_pointer_cast<RoundedButton>(weak.lock());
        if (!self) return;
        if (self->clickedHandler_) self->clickedHandler_(*self, ClickType::middle, -1);
        self->redisplay();
    });
}

void RoundedButton::resetMinWidth() { currentMinTitleWidth_ = 0; }

// MARK: Images

void RoundedButton::updateImages() {
    // Side images take the same colour as the title: filledTitleColor_ while hovered or on,
    // titleColor_ otherwise.
    const NSColor color = isFilledState() ? filledTitleColor_ : titleColor_;
    leftView_->setImage(leftImage_ ? tinted(leftImage_, color) : nullptr);
    rightView_->setImage(rightImage_ ? tinted(rightImage_, color) : nullptr);
}

void RoundedButton::layout() {
    NSButton::layout();
    const CGRect bounds = this->bounds();
    if (!leftView_->isHidden()) {
        const CGRect own = leftView_->bounds();
        // Centred vertically at the left inset; the right view mirrors it. With bounds 200 by 40,
        // a 9 by 5 image and a 24-point right inset, that gives x 200 - 9 - 24 = 167 and y 20 -
        // 2.5 = 17.5.
        leftView_->setFrameOrigin(CGPoint(titleInsets_.left, bounds.size.height / 2 - own.size.height / 2));
    }
    if (!rightView_->isHidden()) {
        const CGRect own = rightView_->bounds();
        rightView_->setFrameOrigin(CGPoint(bounds.size.width - own.size.width - titleInsets_.right,
                                           bounds.size.height / 2 - own.size.height / 2));
    }
}

// MARK: Title

NSAttributedString RoundedButton::makeAttributedTitle(bool forSubtitle) const {
    // Without a font the result is an empty string, which measures and draws as nothing.
    if (!font()) return NSAttributedString();
    NSParagraphStyle paragraph;
    paragraph.alignment = NSTextAlignment::center;
    paragraph.lineBreakMode = NSLineBreakMode::byTruncatingMiddle;
    NSAttributes attributes{{NSAttributedStringKey::paragraphStyle, paragraph}};

    std::string text;
    NSFont titleFont = *font();
    if (forSubtitle) {
        text = subtitle_;
        // A subtitle uses 0.8 of the title's size in semibold; 12 points becomes 9.6.
        titleFont = NSFont::systemFont(font()->pointSize() * 0.8, NSFont::Weight::semibold);
    } else if (!hasPlainTitle_) {
        // An attributed title keeps its own colours.
        attributes[NSAttributedStringKey::font] = *font();
        // Only the font and the paragraph style are laid over it; the state alphas below never
        // reach an attributed title.
        NSMutableAttributedString copy(attributedTitle());
        copy.addAttributes(attributes, NSRange{0, copy.length()});
        return copy;
    } else {
        text = title();
    }

    NSColor color = isFilledState() ? filledTitleColor_ : titleColor_;
    // Applied in order: disabled, then subtitle, then highlighted.
    if (!isEnabled()) color = color.withAlphaComponent(disabledTitleAlpha_);
    if (forSubtitle) color = color.withAlphaComponent(kSubtitleAlpha);
    if (isHighlighted()) color = color.withAlphaComponent(kPressedAlpha);

    if (!parseMarkdown_) {
        attributes[NSAttributedStringKey::foregroundColor] = color;
        attributes[NSAttributedStringKey::font] = titleFont;
        return NSAttributedString(text, attributes);
    }
    MarkdownParser parser(text, titleFont, color, {});
    NSMutableAttributedString parsed(parser.parse());
    // The parser gives the runs their fonts and colours, so centring and truncation are added over
    // the whole result afterwards.
    parsed.addAttribute(NSAttributedStringKey::paragraphStyle, paragraph, NSRange{0, parsed.length()});
    return parsed;
}

CGSize RoundedButton::measure(const NSAttributedString& text) {
    constexpr CGFloat largest = std::numeric_limits<CGFloat>::max();
    // An unbounded size keeps the text on one line; the height and width are rounded up, so 57.3
    // becomes 58.
    const CGRect rect = text.boundingRect(CGSize(largest, largest), NSStringDrawingTruncatesLastVisibleLine);
    return CGSize(std::ceil(rect.size.width), std::ceil(rect.size.height));
}

CGFloat RoundedButton::minWidthFor(CGFloat measuredWidth) const {
    // While maintainMinWidth_ is on the width only grows: 80 then 60 yields 80. With it off this
    // returns 0 and resets the stored width.
    const CGFloat minimum = maintainMinWidth_ ? std::max(currentMinTitleWidth_, measuredWidth) : 0;
    currentMinTitleWidth_ = minimum;
    return minimum;
}

CGSize RoundedButton::intrinsicContentSize() const {
    const CGSize titleSize = measure(makeAttributedTitle(false));
    // Example for the normal type: a 58 by 15 title with the 9-point indicator and spacing 5 gives
    // width 58 + 24 + 24 + 9 + 5 = 120 and height 15 + 8 + 8 = 31.
    CGFloat width = std::max(titleSize.width, minWidthFor(titleSize.width));
    CGFloat height = titleSize.height;
    if (!subtitle_.empty()) {
        const CGSize subtitleSize = measure(makeAttributedTitle(true));
        const CGFloat minimum = minWidthFor(subtitleSize.width);
        width = std::max(width, std::max(subtitleSize.width, minimum));
        height = std::max(titleSize.height, subtitleSize.height);
    }
    width += titleInsets_.left + titleInsets_.right;
    if (rightImage_) width += rightImage_->size().width + contentSpacing_;
    if (leftImage_) width += leftImage_->size().width + contentSpacing_;
    height += titleInsets_.top + titleInsets_.bottom;
    return CGSize(width, height);
}

// Its only effect is the measurement's update of currentMinTitleWidth_.
void RoundedButton::sizeToFit() { (void)intrinsicContentSize(); }

// MARK: Drawing

void RoundedButton::draw(CGRect) {
    updateImages();
    if (hasShadow_) {
        setWantsLayer(true);
        if (layer()) applyShadow(*layer());
    }
    const CGRect bounds = this->bounds();
    NSColor fill = isEnabled() ? buttonColor_ : disabledButtonColor_;
    if (isHighlighted()) fill = fill.withAlphaComponent(kPressedAlpha);
    fill.set();

    // The default -1 makes a capsule: the radius is half the height.
    const CGFloat radius = cornerRadius_ < 0 ? bounds.size.height / 2 : cornerRadius_;
    NSBezierPath path = NSBezierPath::roundedRect(bounds, radius, radius);
    // BezelType::none never fills, and mouseOverFill fills only while hovered or on; the colour is
    // set either way.
    const bool fills = bezel_ == BezelType::filled || (bezel_ == BezelType::mouseOverFill && isFilledState());
    if (fills) path.fill();

    // The text area starts after the left image and its spacing and loses the right image's width
    // as well.
    CGFloat x = titleInsets_.left;
    CGFloat width = bounds.size.width - titleInsets_.left - titleInsets_.right;
    if (rightImage_) width -= rightImage_->size().width + contentSpacing_;
    if (leftImage_) {
        width -= leftImage_->size().width + contentSpacing_;
        x += leftImage_->size().width + contentSpacing_;
    }

    const NSAttributedString titleText = makeAttributedTitle(false);
    const CGSize titleSize = measure(titleText);
    minWidthFor(titleSize.width);
    const CGFloat h = bounds.size.height;
    if (!subtitle_.empty()) {
        const NSAttributedString subtitleText = makeAttributedTitle(true);
        const CGSize subtitleSize = measure(subtitleText);
        minWidthFor(subtitleSize.width);
        // With a subtitle, the title's band ends at half the height and the subtitle's begins 2
        // points past it.
        titleText.draw(CGRect(x, h / 2 - titleSize.height, width, titleSize.height));
        subtitleText.draw(CGRect(x, h / 2 + 2, width, subtitleSize.height));
    } else {
        titleText.draw(CGRect(x, h / 2 - titleSize.height / 2, width, titleSize.height));
    }
}

// MARK: Pointer

void RoundedButton::updateTrackingAreas() {
    NSButton::updateTrackingAreas();
    // The area is rebuilt on every call so it always matches the current bounds.
    if (trackingArea_) removeTrackingArea(trackingArea_);
    auto options = NSTrackingArea::Options::mouseEnteredAndExited | NSTrackingArea::Options::activeAlways;
    // A new area knows nothing of the pointer: while it is over the button
    // the area starts inside, or the exit would never come and the hover
    // look would stay.
    if (isMouseOver_) options = options | NSTrackingArea::Options::assumeInside;
    trackingArea_ = std::make_shared<NSTrackingArea>(bounds(), options, weak_from_this());
    addTrackingArea(trackingArea_);
}

void RoundedButton::mouseEntered(NSEvent& event) {
    NSButton::mouseEntered(event);
    isMouseOver_ = true;
    updateImages();
    redisplay();
}

void RoundedButton::mouseExited(NSEvent& event) {
    NSButton::mouseExited(event);
    isMouseOver_ = false;
    updateImages();
    redisplay();
}

// The platform's button tracks the press inside mouseDown until the
// release; here the press ends in mouseUp, so the zone is reported there,
// from where the press began.
void RoundedButton::mouseDown(NSEvent& event) {
    // Kept in view coordinates, so finishClick() can compare it with the side views' frames.
    pressLocation_ = convertFrom(event.locationInWindow(), nullptr);
    NSButton::mouseDown(event);
}

void RoundedButton::mouseUp(NSEvent& event) {
    NSButton::mouseUp(event);
    auto location = pressLocation_;
    // Cleared before use, so a mouseUp with no recorded press reports nothing.
    pressLocation_.reset();
    if (location) finishClick(*location);
}

void RoundedButton::finishClick(CGPoint downLocation) {
    // A disabled button reports nothing, and with fullWidthMenuAction_ set every click just opens
    // the menu.
    if (!isEnabled()) return;
    if (fullWidthMenuAction_) {
        showMenu();
        return;
    }
    const CGFloat x = downLocation.x;
    ClickType zone;
    // The left image wins any overlap. For example, a 16-point image at inset 24 ends at 40, so
    // presses left of 48 count as left.
    if (leftImage_ && x < leftView_->frame().origin.x + leftView_->frame().size.width + kSideImageSlop) {
        zone = ClickType::left;
    } else if (rightImage_ && rightView_->frame().origin.x - kSideImageSlop < x) {
        zone = ClickType::right;
    } else {
        if (menu() && menu()->numberOfItems() > 0) {
            menu()->setDelegate(std::static_pointer_cast<RoundedButton>(shared_from_this()));
            middleClickPending_ = true;
            showMenu();
            // A menu that is still tracking has not returned its choice; a popUp that came back
            // after closing is reported here instead.
            if (menu()->isTracking()) return;  // reported when the menu closes
            middleClickPending_ = false;
        }
        zone = ClickType::middle;
    }
    if (clickedHandler_) clickedHandler_(*this, zone, -1);
    redisplay();
}
