#pragma once

#include "NSAttributedString.h"
#include "Formatter.h"
#include "NSCell.h"
#include "NSFont.h"
#include "NSView.h"

#include <any>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>

// A view that sends an action to a target when the user operates it.
//
// Target-action: the action is a function called with the control; the
// target is held weakly and, once set, the action is only sent while the
// target lives. setAction(target, &Class::method) binds a member function
// with a weak target in one step. An action without a target is a plain
// function and always runs.
class NSControl : public NSView {
public:
    using Action = std::function<void(NSControl* sender)>;

    // Raw values as on the platform.
    enum class StateValue { mixed = -1, off = 0, on = 1 };
    enum class ControlSize { regular = 0, small = 1, mini = 2, large = 3 };
    enum class ImagePosition {
        noImage = 0,
        imageOnly = 1,
        imageLeft = 2,
        imageRight = 3,
        imageBelow = 4,
        imageAbove = 5,
        imageOverlaps = 6,
        imageLeading = 7,
        imageTrailing = 8,
    };

    ~NSControl() override;

    // MARK: Target and action

    std::shared_ptr<void> target() const { return target_.lock(); }
    void setTarget(const std::weak_ptr<void>& target);
    const Action& action() const { return action_; }
    // `name` identifies the action (radio buttons group by it).
    void setAction(Action action, Selector name = {});
    template <class T, class Owner, class Sender>
    void setAction(const std::shared_ptr<T>& target, void (Owner::*method)(Sender*)) {
        static_assert(std::is_base_of_v<Owner, T>, "the method must belong to the target's class");
        std::weak_ptr<T> weakTarget = target;
        setTarget(target);
        Selector name = std::string(typeid(Owner).name()) + "#";
        char bytes[sizeof(method)];
        std::memcpy(bytes, &method, sizeof(method));
        for (char byte : bytes) name += std::to_string(static_cast<unsigned char>(byte)) + ".";
        setAction(
            [weakTarget, method](NSControl* sender) {
                auto strong = weakTarget.lock();
                auto* typedSender = dynamic_cast<Sender*>(sender);
                if (strong && typedSender) ((*strong).*method)(typedSender);
            },
            std::move(name));
    }
    const Selector& actionName() const { return actionName_; }
    // Sends the action; false when there is none or its target is gone.
    virtual bool sendAction();

    // MARK: State

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool continuous) { continuous_ = continuous; }
    bool refusesFirstResponder() const { return refusesFirstResponder_; }
    void setRefusesFirstResponder(bool refuses) { refusesFirstResponder_ = refuses; }

    // MARK: Value

    virtual std::string stringValue() const { return stringValue_; }
    virtual void setStringValue(std::string value);
    // Leading numbers of the string value; 0 when it has none.
    int intValue() const;
    void setIntValue(int value);
    long integerValue() const;
    void setIntegerValue(long value);
    double doubleValue() const;
    void setDoubleValue(double value);
    // The string value; setting one takes a string, a number or a bool.
    std::any objectValue() const;
    void setObjectValue(const std::any& value);
    virtual NSAttributedString attributedStringValue() const;
    virtual void setAttributedStringValue(const NSAttributedString& value);

    // The formatter the owner gave the control; kept for the owner, which
    // reads and writes the value through it.
    const std::shared_ptr<Formatter>& formatter() const { return formatter_; }
    void setFormatter(std::shared_ptr<Formatter> formatter) { formatter_ = std::move(formatter); }

    // MARK: Appearance

    // None means the system font of the control size.
    const std::optional<NSFont>& font() const { return font_; }
    void setFont(std::optional<NSFont> font);
    NSTextAlignment alignment() const { return alignment_; }
    void setAlignment(NSTextAlignment alignment);
    ControlSize controlSize() const { return controlSize_; }
    void setControlSize(ControlSize size);
    NSLineBreakMode lineBreakMode() const { return cell_->lineBreakMode(); }
    void setLineBreakMode(NSLineBreakMode mode) { cell_->setLineBreakMode(mode); }
    NSCell* cell() const { return cell_.get(); }

    // Resizes the frame to the intrinsic size (the fitting size in a
    // dimension without one).
    void sizeToFit();

    // Simulates a click: what a mouse down and up inside would do.
    virtual void performClick(NSResponder* sender = nullptr);

    bool isFlipped() const override { return true; }
    // Enabled and not refusing.
    bool acceptsFirstResponder() const override;

    static CGFloat systemFontSize(ControlSize forControlSize);

protected:
    NSControl(CGRect frame, std::unique_ptr<NSCell> cell);
    // The font used for drawing and measuring.
    NSFont effectiveFont() const;
    // Text settings changed (font, alignment, ...): size and display.
    virtual void textAttributesChanged();

private:
    friend class NSCell;
    std::unique_ptr<NSCell> cell_;
    std::weak_ptr<void> target_;
    bool hasTarget_ = false;
    Action action_;
    Selector actionName_;
    bool enabled_ = true;
    bool highlighted_ = false;
    bool continuous_ = false;
    bool refusesFirstResponder_ = false;
    std::string stringValue_;
    std::optional<NSFont> font_;
    std::shared_ptr<Formatter> formatter_;
    NSTextAlignment alignment_ = NSTextAlignment::natural;
    ControlSize controlSize_ = ControlSize::regular;
};

using NSControlStateValue = NSControl::StateValue;
inline constexpr NSControl::StateValue NSControlStateValueOn = NSControl::StateValue::on;
inline constexpr NSControl::StateValue NSControlStateValueOff = NSControl::StateValue::off;
inline constexpr NSControl::StateValue NSControlStateValueMixed = NSControl::StateValue::mixed;
using NSCellImagePosition = NSControl::ImagePosition;
inline constexpr NSCellImagePosition NSNoImage = NSCellImagePosition::noImage;
inline constexpr NSCellImagePosition NSImageOnly = NSCellImagePosition::imageOnly;
inline constexpr NSCellImagePosition NSImageLeft = NSCellImagePosition::imageLeft;
inline constexpr NSCellImagePosition NSImageRight = NSCellImagePosition::imageRight;
inline constexpr NSCellImagePosition NSImageBelow = NSCellImagePosition::imageBelow;
inline constexpr NSCellImagePosition NSImageAbove = NSCellImagePosition::imageAbove;
inline constexpr NSCellImagePosition NSImageOverlaps = NSCellImagePosition::imageOverlaps;
inline constexpr NSCellImagePosition NSImageLeading = NSCellImagePosition::imageLeading;
inline constexpr NSCellImagePosition NSImageTrailing = NSCellImagePosition::imageTrailing;
inline constexpr NSLineBreakMode NSLineBreakByWordWrapping = NSLineBreakMode::byWordWrapping;
inline constexpr NSLineBreakMode NSLineBreakByCharWrapping = NSLineBreakMode::byCharWrapping;
inline constexpr NSLineBreakMode NSLineBreakByClipping = NSLineBreakMode::byClipping;
inline constexpr NSLineBreakMode NSLineBreakByTruncatingHead = NSLineBreakMode::byTruncatingHead;
inline constexpr NSLineBreakMode NSLineBreakByTruncatingTail = NSLineBreakMode::byTruncatingTail;
inline constexpr NSLineBreakMode NSLineBreakByTruncatingMiddle = NSLineBreakMode::byTruncatingMiddle;
