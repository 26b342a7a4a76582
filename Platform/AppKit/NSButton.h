#pragma once

#include "NSColor.h"
#include "NSControl.h"
#include "NSEvent.h"
#include "NSImage.h"

#include <memory>
#include <optional>
#include <string>

// A button of any of the platform's types.
//
// A click (mouse down and up inside, performClick, Space while it is first
// responder, its key equivalent) first moves the state of toggling types
// (pushOnPushOff, toggle, switch, radio, onOff) to the next state and then
// sends the action, so the action sees the new state. A disabled button
// does nothing. Radio buttons with the same action name in the same
// superview form a group: clicking one turns the others off.
class NSButton : public NSControl {
public:
    // Raw values as on the platform.
    enum class ButtonType {
        momentaryLight = 0,
        pushOnPushOff = 1,
        toggle = 2,
        switch_ = 3,
        radio = 4,
        momentaryChange = 5,
        onOff = 6,
        momentaryPushIn = 7,
        accelerator = 8,
        multiLevelAccelerator = 9,
    };
    enum class BezelStyle {
        rounded = 1,
        regularSquare = 2,
        disclosure = 5,
        shadowlessSquare = 6,
        circular = 7,
        texturedSquare = 8,
        helpButton = 9,
        smallSquare = 10,
        texturedRounded = 11,
        roundRect = 12,
        recessed = 13,
        roundedDisclosure = 14,
        inline_ = 15,
    };

    // A momentary push button with a rounded bezel and the title "Button".
    NSButton();
    explicit NSButton(CGRect frame);

    // The platform's convenience initializers.
    static std::shared_ptr<NSButton> buttonWithTitle(std::string title, const std::weak_ptr<void>& target = {},
                                                     Action action = {});
    static std::shared_ptr<NSButton> buttonWithImage(std::shared_ptr<NSImage> image,
                                                     const std::weak_ptr<void>& target = {}, Action action = {});
    static std::shared_ptr<NSButton> checkboxWithTitle(std::string title, const std::weak_ptr<void>& target = {},
                                                       Action action = {});
    static std::shared_ptr<NSButton> radioButtonWithTitle(std::string title, const std::weak_ptr<void>& target = {},
                                                          Action action = {});

    ButtonType buttonType() const { return buttonType_; }
    // Switch and radio types draw a box or circle before the title and lose
    // the bezel; the others keep the bezel style.
    void setButtonType(ButtonType type);
    BezelStyle bezelStyle() const { return bezelStyle_; }
    void setBezelStyle(BezelStyle style);
    bool isBordered() const { return bordered_; }
    void setBordered(bool bordered);
    // Transparent buttons draw nothing but still take clicks.
    bool isTransparent() const { return transparent_; }
    void setTransparent(bool transparent);

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    // The title as attributed text (the plain title in the button's font
    // unless one was set).
    NSAttributedString attributedTitle() const;
    void setAttributedTitle(const NSAttributedString& title);
    const std::string& alternateTitle() const { return alternateTitle_; }
    void setAlternateTitle(std::string title) { alternateTitle_ = std::move(title); }
    const std::shared_ptr<NSImage>& image() const { return image_; }
    void setImage(std::shared_ptr<NSImage> image);
    const std::shared_ptr<NSImage>& alternateImage() const { return alternateImage_; }
    void setAlternateImage(std::shared_ptr<NSImage> image) { alternateImage_ = std::move(image); }
    ImagePosition imagePosition() const { return imagePosition_; }
    void setImagePosition(ImagePosition position);
    const std::optional<NSColor>& contentTintColor() const { return contentTintColor_; }
    void setContentTintColor(std::optional<NSColor> color);

    StateValue state() const { return state_; }
    // Mixed becomes on unless allowsMixedState.
    void setState(StateValue state);
    bool allowsMixedState() const { return allowsMixedState_; }
    void setAllowsMixedState(bool allows);
    // on -> off -> (mixed ->) on
    void setNextState();

    // A key (with keyEquivalentModifierMask) that clicks the button.
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string key);
    NSEvent::ModifierFlags keyEquivalentModifierMask() const { return keyEquivalentModifierMask_; }
    void setKeyEquivalentModifierMask(NSEvent::ModifierFlags mask) { keyEquivalentModifierMask_ = mask; }
    bool hasDestructiveAction() const { return hasDestructiveAction_; }
    void setHasDestructiveAction(bool value);
    int maxAcceleratorLevel() const { return maxAcceleratorLevel_; }
    void setMaxAcceleratorLevel(int level) { maxAcceleratorLevel_ = level < 1 ? 1 : level; }

    NSButtonCell* cell() const { return static_cast<NSButtonCell*>(NSControl::cell()); }
    // Whether the window's default button cell is this button's.
    bool isDefaultButton() const;
    bool isToggling() const;

    // "1", "0" or "-1" for the state; setting one sets the state.
    std::string stringValue() const override;
    void setStringValue(std::string value) override;

    void performClick(NSResponder* sender = nullptr) override;
    void mouseDown(NSEvent& event) override;
    void mouseUp(NSEvent& event) override;
    void mouseDragged(NSEvent& event) override;
    // Space clicks the button.
    void keyDown(NSEvent& event) override;
    bool performKeyEquivalent(NSEvent& event) override;
    // Only with full keyboard access, like the platform.
    bool acceptsFirstResponder() const override;
    void setEnabled(bool enabled) override;

    CGSize intrinsicContentSize() const override;
    void invalidateIntrinsicContentSize() override;
    CGFloat firstBaselineOffsetFromTop() const override;
    CGFloat lastBaselineOffsetFromBottom() const override;
    void draw(CGRect dirtyRect) override;
    // The focus ring, also on transparent buttons (a drop-down's overlay);
    // a check box's or radio button's goes around its mark only, clear of
    // the title or of a label set beside it.
    void drawOverSubviews(CGRect dirtyRect) override;

protected:
    bool becomesFirstResponderOnMouseDown() const override { return false; }

private:
    bool hasCheckMark() const { return buttonType_ == ButtonType::switch_ || buttonType_ == ButtonType::radio; }
    bool drawsBezel() const { return bordered_ && !hasCheckMark(); }
    // Where the box or circle of a check box or radio button is drawn.
    CGRect markRect() const;
    // The room a borderless title set at a side keeps from that edge, so
    // that the focus ring, drawn along the bounds, leaves it clear.
    CGFloat sideTitleInset() const;
    CGFloat titleLineHeight() const;
    CGFloat contentHeight() const;
    CGSize computeIntrinsicContentSize() const;
    void turnOffRadioSiblings();
    void click();

    ButtonType buttonType_ = ButtonType::momentaryPushIn;
    BezelStyle bezelStyle_ = BezelStyle::rounded;
    bool bordered_ = true;
    bool transparent_ = false;
    std::string title_ = "Button";
    std::optional<NSAttributedString> attributedTitle_;
    std::string alternateTitle_;
    std::shared_ptr<NSImage> image_;
    std::shared_ptr<NSImage> alternateImage_;
    ImagePosition imagePosition_ = ImagePosition::noImage;
    std::optional<NSColor> contentTintColor_;
    StateValue state_ = StateValue::off;
    bool allowsMixedState_ = false;
    std::string keyEquivalent_;
    NSEvent::ModifierFlags keyEquivalentModifierMask_;
    bool hasDestructiveAction_ = false;
    int maxAcceleratorLevel_ = 1;
    bool tracking_ = false;
    mutable std::optional<CGSize> intrinsicCache_;
    mutable const void* cacheProvider_ = nullptr;
};

using NSButtonType = NSButton::ButtonType;
using NSBezelStyle = NSButton::BezelStyle;
inline constexpr NSButtonType NSButtonTypeMomentaryLight = NSButtonType::momentaryLight;
inline constexpr NSButtonType NSButtonTypePushOnPushOff = NSButtonType::pushOnPushOff;
inline constexpr NSButtonType NSButtonTypeToggle = NSButtonType::toggle;
inline constexpr NSButtonType NSButtonTypeSwitch = NSButtonType::switch_;
inline constexpr NSButtonType NSButtonTypeRadio = NSButtonType::radio;
inline constexpr NSButtonType NSButtonTypeMomentaryChange = NSButtonType::momentaryChange;
inline constexpr NSButtonType NSButtonTypeOnOff = NSButtonType::onOff;
inline constexpr NSButtonType NSButtonTypeMomentaryPushIn = NSButtonType::momentaryPushIn;
inline constexpr NSButtonType NSButtonTypeAccelerator = NSButtonType::accelerator;
inline constexpr NSButtonType NSButtonTypeMultiLevelAccelerator = NSButtonType::multiLevelAccelerator;
inline constexpr NSBezelStyle NSBezelStyleRounded = NSBezelStyle::rounded;
inline constexpr NSBezelStyle NSBezelStyleRegularSquare = NSBezelStyle::regularSquare;
inline constexpr NSBezelStyle NSBezelStyleRecessed = NSBezelStyle::recessed;
inline constexpr NSBezelStyle NSBezelStyleInline = NSBezelStyle::inline_;
inline constexpr NSBezelStyle NSBezelStyleTexturedRounded = NSBezelStyle::texturedRounded;
inline constexpr NSBezelStyle NSBezelStyleRoundRect = NSBezelStyle::roundRect;
inline constexpr NSBezelStyle NSBezelStyleSmallSquare = NSBezelStyle::smallSquare;
inline constexpr NSBezelStyle NSBezelStyleHelpButton = NSBezelStyle::helpButton;
inline constexpr NSBezelStyle NSBezelStyleCircular = NSBezelStyle::circular;
