#pragma once

#include "NSView.h"

#include <limits>
#include <map>
#include <memory>
#include <vector>

// Lays its arranged subviews out in a row or a column with constraints of
// its own (rebuilt whenever the arrangement or a setting changes).
//
// Along the orientation: `spacing` between neighbours (negative overlaps),
// custom spacing after single views, `edgeInsets` at the ends, and the
// distribution:
//  - fill, fillEqually (equal sizes), fillProportionally (sizes in the
//    ratio of the intrinsic sizes): the views fill the stack edge to edge;
//  - equalSpacing, equalCentering: views at their natural size, the gaps
//    (or the distances between centres) equal, at least `spacing`;
//  - gravityAreas (the default): views at their natural size packed at the
//    leading (top) end; an alignment along the orientation (trailing, right,
//    centerX for a row; bottom, centerY for a column) packs them there.
// Across it: the alignment (top, bottom, centerY, firstBaseline,
// lastBaseline for a row; leading, trailing, left, right, centerX for a
// column; width or height to fill) with the stack hugging its tallest
// (widest) view at huggingPriority and never clipping one below
// clippingResistancePriority.
//
// Views that cannot all have their natural sizes along the orientation
// share the shortfall (or the spare room they take) in proportion to them,
// unless their priorities say otherwise: a given size always gives the same
// layout.
//
// Hidden arranged views take no space while detachesHiddenViews is true
// (the default); they stay subviews. Equal spacing, equal centering and
// centred gravity measure their gaps with hidden spacer views kept behind
// the arranged ones (subviews, never arranged).
class NSStackView : public NSView {
public:
    // Raw values as on the platform.
    enum class Distribution {
        gravityAreas = -1,
        fill = 0,
        fillEqually = 1,
        fillProportionally = 2,
        equalSpacing = 3,
        equalCentering = 4,
    };

    static constexpr CGFloat useDefaultSpacing = std::numeric_limits<CGFloat>::max();
    static constexpr CGFloat defaultSpacing = 8;

    NSStackView();
    explicit NSStackView(CGRect frame);
    ~NSStackView() override;
    // The platform's init(views:).
    static std::shared_ptr<NSStackView> stackViewWithViews(const std::vector<std::shared_ptr<NSView>>& views);

    NSUserInterfaceLayoutOrientation orientation() const { return orientation_; }
    // An alignment that does not fit the new orientation becomes its centre.
    void setOrientation(NSUserInterfaceLayoutOrientation orientation);
    NSLayoutAttribute alignment() const { return alignment_; }
    void setAlignment(NSLayoutAttribute alignment);
    Distribution distribution() const { return distribution_; }
    void setDistribution(Distribution distribution);
    CGFloat spacing() const { return spacing_; }
    void setSpacing(CGFloat spacing);
    NSEdgeInsets edgeInsets() const { return edgeInsets_; }
    void setEdgeInsets(NSEdgeInsets insets);
    // useDefaultSpacing removes a custom spacing.
    void setCustomSpacing(CGFloat spacing, const NSView* after);
    CGFloat customSpacing(const NSView* after) const;
    bool detachesHiddenViews() const { return detachesHiddenViews_; }
    void setDetachesHiddenViews(bool detaches);

    NSLayoutPriority huggingPriority(NSUserInterfaceLayoutOrientation forOrientation) const;
    void setHuggingPriority(NSLayoutPriority priority, NSUserInterfaceLayoutOrientation forOrientation);
    NSLayoutPriority clippingResistancePriority(NSUserInterfaceLayoutOrientation forOrientation) const;
    void setClippingResistancePriority(NSLayoutPriority priority, NSUserInterfaceLayoutOrientation forOrientation);

    const std::vector<std::shared_ptr<NSView>>& arrangedSubviews() const { return arranged_; }
    // Also a subview (added when it is not one), placed by the stack.
    void addArrangedSubview(const std::shared_ptr<NSView>& view);
    // `index` past the end appends.
    void insertArrangedSubview(const std::shared_ptr<NSView>& view, std::size_t at);
    // Stays a subview, as on the platform; removeFromSuperview takes it out
    // of both.
    void removeArrangedSubview(const NSView* view);
    // Arranged views that take space now.
    std::vector<NSView*> visibleArrangedSubviews() const;

    bool isFlipped() const override { return true; }
    bool clipsToBounds() const override { return true; }
    void updateConstraints() override;
    NSView* viewForFirstBaselineLayout() override;
    NSView* viewForLastBaselineLayout() override;
    void willRemoveSubview(NSView* subview) override;

protected:
    void subviewDidChangeHidden(NSView* subview) override;
    void subviewDidInvalidateIntrinsicContentSize(NSView* subview) override;

private:
    void arrangementChanged();
    bool isHorizontal() const { return orientation_ == NSUserInterfaceLayoutOrientation::horizontal; }
    // `count` hidden spacers, made or dropped as needed.
    std::vector<std::shared_ptr<NSView>> spacers(std::size_t count);

    NSUserInterfaceLayoutOrientation orientation_ = NSUserInterfaceLayoutOrientation::horizontal;
    NSLayoutAttribute alignment_ = NSLayoutAttribute::centerY;
    Distribution distribution_ = Distribution::gravityAreas;
    CGFloat spacing_ = defaultSpacing;
    NSEdgeInsets edgeInsets_;
    std::map<const NSView*, CGFloat> customSpacing_;
    bool detachesHiddenViews_ = true;
    NSLayoutPriority stackHugging_[2] = {250, 250};
    NSLayoutPriority clippingResistance_[2] = {1000, 1000};
    std::vector<std::shared_ptr<NSView>> arranged_;
    std::vector<NSLayoutConstraintPtr> arrangement_;
    std::vector<std::shared_ptr<NSView>> spacers_;
    // Along the orientation, as last arranged.
    std::map<const NSView*, CGFloat> naturalSizes_;
};

using NSStackViewDistribution = NSStackView::Distribution;
inline constexpr NSStackViewDistribution NSStackViewDistributionGravityAreas = NSStackViewDistribution::gravityAreas;
inline constexpr NSStackViewDistribution NSStackViewDistributionFill = NSStackViewDistribution::fill;
inline constexpr NSStackViewDistribution NSStackViewDistributionFillEqually = NSStackViewDistribution::fillEqually;
inline constexpr NSStackViewDistribution NSStackViewDistributionFillProportionally =
    NSStackViewDistribution::fillProportionally;
inline constexpr NSStackViewDistribution NSStackViewDistributionEqualSpacing = NSStackViewDistribution::equalSpacing;
inline constexpr NSStackViewDistribution NSStackViewDistributionEqualCentering =
    NSStackViewDistribution::equalCentering;
