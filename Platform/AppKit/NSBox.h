#pragma once

#include "NSColor.h"
#include "NSFont.h"
#include "NSView.h"

#include <memory>
#include <string>

// A box around a content view, with an optional title, or a separator line.
// The content view is placed inside the border and below the title by
// constraints the box keeps itself.
class NSBox : public NSView {
public:
    // Raw values as on the platform.
    enum class BoxType { primary = 0, secondary = 1, separator = 2, oldStyle = 3, custom = 4 };
    enum class TitlePosition {
        noTitle = 0,
        aboveTop = 1,
        atTop = 2,
        belowTop = 3,
        aboveBottom = 4,
        atBottom = 5,
        belowBottom = 6,
    };

    NSBox();
    explicit NSBox(CGRect frame);

    BoxType boxType() const { return boxType_; }
    void setBoxType(BoxType type);
    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    TitlePosition titlePosition() const { return titlePosition_; }
    void setTitlePosition(TitlePosition position);
    const NSFont& titleFont() const { return titleFont_; }
    void setTitleFont(const NSFont& font);
    // Null removes the content; the new view is placed by the box.
    const std::shared_ptr<NSView>& contentView() const { return contentView_; }
    void setContentView(const std::shared_ptr<NSView>& view);
    CGSize contentViewMargins() const { return contentViewMargins_; }
    void setContentViewMargins(CGSize margins);

    // Custom boxes only, as on the platform.
    CGFloat borderWidth() const { return borderWidth_; }
    void setBorderWidth(CGFloat width);
    const NSColor& borderColor() const { return borderColor_; }
    void setBorderColor(const NSColor& color);
    const NSColor& fillColor() const { return fillColor_; }
    void setFillColor(const NSColor& color);
    CGFloat cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(CGFloat radius);
    bool isTransparent() const { return transparent_; }
    void setTransparent(bool transparent);

    // The rectangle the border encloses, and the one the title takes.
    CGRect borderRect() const;
    CGRect titleRect() const;
    // A separator is horizontal unless its frame is taller than wide.
    bool isVerticalSeparator() const;

    bool isFlipped() const override { return true; }
    CGSize intrinsicContentSize() const override;
    void updateConstraints() override;
    void setFrameSize(CGSize size) override;
    void draw(CGRect dirtyRect) override;

private:
    bool showsTitle() const;
    CGFloat titleHeight() const;
    NSEdgeInsets contentInsets() const;
    void contentGeometryChanged();

    BoxType boxType_ = BoxType::primary;
    std::string title_ = "Title";
    TitlePosition titlePosition_ = TitlePosition::atTop;
    NSFont titleFont_ = NSFont::systemFont(NSFont::smallSystemFontSize);
    std::shared_ptr<NSView> contentView_;
    CGSize contentViewMargins_{5, 5};
    CGFloat borderWidth_ = 1;
    NSColor borderColor_;
    NSColor fillColor_ = NSColor::clear();
    CGFloat cornerRadius_ = 0;
    bool transparent_ = false;
    std::vector<NSLayoutConstraintPtr> contentConstraints_;
};

using NSBoxType = NSBox::BoxType;
inline constexpr NSBoxType NSBoxPrimary = NSBoxType::primary;
inline constexpr NSBoxType NSBoxSeparator = NSBoxType::separator;
inline constexpr NSBoxType NSBoxCustom = NSBoxType::custom;
