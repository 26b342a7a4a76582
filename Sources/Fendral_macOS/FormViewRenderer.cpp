/*
 * Rebuilds a form's views inside the host view whenever the form asks for a render. render picks
 * the elements to show, takes down the host's constraints, subviews and key-view links, then
 * builds the header: either as rows (normal mode) or pinned above a scroll view whose document
 * becomes the rows' container (sticky mode). After the header, it lays out the rows with labels
 * beside or above their inputs, restores the scroll offset and relinks the key-view loop. rows()
 * is the list both layouts walk. It joins titleElements_, made by the header step, with
 * renderedElements_, made by the filtering loop, so both steps must run before any row layout.
 */
#include "FormViewRenderer.h"

#include "FlippedViews.h"
#include "FormButton.h"
#include "FormCheckBox.h"
#include "FormElementSeparator.h"
#include "FormElementState.h"
#include "FormRadioButton.h"
#include "FormResource.h"
#include "FormSeparator.h"
#include "FormTitle.h"

namespace {

using enum NSLayoutConstraint::Orientation;

// True for Kind or any class derived from it; a null pointer gives false, so the first element of
// render's loop can be tested against a null previous.
template <class Kind>
bool is(const FormElement* element) {
    return dynamic_cast<const Kind*>(element) != nullptr;
}
template <class Kind>
bool is(const FormElementPtr& element) {
    return is<Kind>(element.get());
}

// Takes the vector by value so a braced list of constraints can be passed straight in.
void activate(std::vector<NSLayoutConstraintPtr> constraints) { NSLayoutConstraint::activate(constraints); }

// Below a label's resistance to being squeezed (defaultHigh): a row moves
// down for a wrapped label rather than cutting its lines.
constexpr NSLayoutPriority wrappedLabelGivesWay = NSLayoutConstraint::Priority::defaultHigh - 1;

}  // namespace

// 0 is normal and 1 is sticky headers; any other stored value gives none.
std::optional<FormViewRenderer::RenderMode> FormViewRenderer::renderModeFromRawValue(long rawValue) {
    switch (rawValue) {
        case 0:
            return RenderMode::normal;
        case 1:
            return RenderMode::stickyHeaders;
        default:
            return std::nullopt;
    }
}

// The scroll view is made once and reattached on each sticky render, so its offset outlives the
// rebuild.
FormViewRenderer::FormViewRenderer(std::shared_ptr<NSView> view, RenderMode mode, bool showBackNavigation)
    : mode_(mode),
      view_(std::move(view)),
      showBackNavigation_(showBackNavigation),
      scrollView_(std::make_shared<NSScrollView>()) {}

FormViewRenderer::~FormViewRenderer() = default;

void FormViewRenderer::render(Form& form) {
    // The flag is cleared before building, so a second call does nothing until the form sets it
    // again.
    if (!form.needsRender()) return;
    form.setNeedsRender(false);

    // The offset is read before the teardown below. Any notices reset it to the top, where they
    // come first in the list.
    CGPoint scrollPosition = scrollView_->contentView()->bounds().origin;
    std::vector<FormElementPtr> elements = form.noticeElements();
    if (!form.noticeElements().empty()) scrollPosition = CGPoint(0, 0);
    elements.insert(elements.end(), form.elements().begin(), form.elements().end());

    // Disabling happens before the skips, so a disabled form also disables elements that end up
    // hidden or collapsed. It disables each element's detail too.
    renderedElements_.clear();
    FormElement* previous = nullptr;
    for (const auto& element : elements) {
        if (!element) continue;
        if (!form.enabled()) {
            element->setEnabled(false);
            if (auto detail = element->detailElement()) detail->setEnabled(false);
        }
        // In sticky mode the default button is never a row; placeHeaderButtons may show its push
        // button in the header instead.
        if (mode_ == RenderMode::stickyHeaders && form.defaultButton() &&
            element.get() == static_cast<FormElement*>(form.defaultButton().get())) {
            continue;
        }
        // previous is the last kept element, so runs of separators collapse to one even across
        // hidden elements: separator, hidden field, separator keeps only the first.
        if (is<FormElementSeparator>(element) && is<FormElementSeparator>(previous)) continue;
        if (element->isHidden()) continue;
        renderedElements_.push_back(element);
        previous = element.get();
    }

    // Old key-view links go first, then the host's own constraints, then every subview. The
    // subview list is copied before the loop because removing a view changes it.
    unlinkKeyViews();
    NSLayoutConstraint::deactivate(view_->constraints());
    view_->removeConstraints(view_->constraints());
    for (auto subviews = view_->subviews(); const auto& subview : subviews) subview->removeFromSuperview();

    // With no form elements the host is left empty: no header, no rows and no key-view loop.
    if (form.elements().empty()) return;

    // In normal mode the rows go straight into the host; in sticky mode they go into the scroll
    // view's document.
    std::shared_ptr<NSView> container = view_;
    if (mode_ == RenderMode::stickyHeaders) {
        container = renderStickyHeader(form);
    } else {
        renderHeader(form);
    }
    if (form.layout() == Form::Layout::topHeaders) {
        renderTopHeaderRows(container);
    } else {
        renderLeftHeaderRows(form, container);
    }
    // The saved offset is applied only after the new layout's constraints are in place.
    scrollView_->contentView()->scroll(scrollPosition);
    updateKeyViewLoop();
}

// The form's own title wins; without one, the localized back title is used only when back
// navigation is shown.
std::optional<std::string> FormViewRenderer::titleText(const Form& form) const {
    if (form.title()) return form.title();
    if (showBackNavigation_) return FormResource::localizedString("FormBackTitle");
    return std::nullopt;
}

// Only builds elements; rows() puts them before the form's rows, so the row layout places them.
// Without a title, a transparent separator still holds the top gap.
void FormViewRenderer::renderHeader(Form& form) {
    titleElements_.clear();
    auto text = titleText(form);
    if (!text) {
        auto gap = FormBase::make<FormSeparator>();
        gap->setIsTransparent(true);
        titleElements_.push_back(gap);
        return;
    }
    auto title = FormBase::make<FormTitle>(FormTitle::TitleType::title, showBackNavigation_);
    title->setText(*text);
    title->setBackButtonHandler(backButtonHandler_);
    titleElements_.push_back(title);
    if (form.subtitle()) {
        auto subtitle = FormBase::make<FormTitle>(FormTitle::TitleType::subtitle, false);
        subtitle->setText(*form.subtitle());
        titleElements_.push_back(subtitle);
    }
    titleElements_.push_back(FormBase::make<FormSeparator>());
}

// The header views go straight into the host, not into rows. The scroll view then sits under the
// separator, or elementTopPadding_ below the host's top when there is no title. A subtitle,
// separator and buttons appear only with a title.
std::shared_ptr<NSView> FormViewRenderer::renderStickyHeader(Form& form) {
    titleElements_.clear();
    std::shared_ptr<NSView> separatorView;
    if (auto text = titleText(form)) {
        auto title = FormBase::make<FormTitle>(FormTitle::TitleType::title, showBackNavigation_);
        title->setText(*text);
        title->setBackButtonHandler(backButtonHandler_);
        titleElements_.push_back(title);
        auto titleView = title->view();
        titleView->setTranslatesAutoresizingMaskIntoConstraints(false);
        view_->addSubview(titleView);
        activate({titleView->topAnchor().constraintEqualTo(view_->topAnchor(), 16),
                  titleView->leftAnchor().constraintEqualTo(view_->leftAnchor(), edgePadding_)});
        auto lastHeaderView = titleView;

        if (form.subtitle()) {
            auto subtitle = FormBase::make<FormTitle>(FormTitle::TitleType::subtitle, false);
            subtitle->setText(*form.subtitle());
            auto subtitleView = subtitle->view();
            subtitleView->setTranslatesAutoresizingMaskIntoConstraints(false);
            view_->addSubview(subtitleView);
            activate({subtitleView->topAnchor().constraintEqualTo(titleView->bottomAnchor()),
                      subtitleView->leftAnchor().constraintEqualTo(view_->leftAnchor(), edgePadding_)});
            titleElements_.push_back(subtitle);
            lastHeaderView = subtitleView;
        }

        auto separator = FormBase::make<FormSeparator>();
        separatorView = separator->view();
        view_->addSubview(separatorView);
        // Inset by labelInputSpacing_ rather than edgePadding_, like the separator rows of both
        // row layouts.
        activate({separatorView->topAnchor().constraintEqualTo(lastHeaderView->bottomAnchor(), elementTopPadding_),
                  separatorView->leftAnchor().constraintEqualTo(view_->leftAnchor(), labelInputSpacing_),
                  separatorView->rightAnchor().constraintEqualTo(view_->rightAnchor(), -labelInputSpacing_)});
        titleElements_.push_back(separator);

        placeHeaderButtons(form, *title);
    }

    // Detaching first makes re-adding the same scroll view each render harmless. Its old
    // constraints lived on the host and were removed in render.
    scrollView_->removeFromSuperview();
    view_->addSubview(scrollView_);
    scrollView_->setHasVerticalScroller(true);
    scrollView_->setHasHorizontalScroller(false);
    scrollView_->setBorderType(NSScrollView::BorderType::noBorder);
    scrollView_->setDrawsBackground(false);
    scrollView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    activate({separatorView ? scrollView_->topAnchor().constraintEqualTo(separatorView->bottomAnchor())
                            : scrollView_->topAnchor().constraintEqualTo(view_->topAnchor(), elementTopPadding_),
              scrollView_->leftAnchor().constraintEqualTo(view_->leftAnchor()),
              scrollView_->widthAnchor().constraintEqualTo(view_->widthAnchor()),
              scrollView_->bottomAnchor().constraintEqualTo(view_->bottomAnchor())});

    // A fresh document view each render. Tying its width to the scroll view's keeps rows at the
    // visible width, so only vertical scrolling is needed.
    auto document = std::make_shared<FlippedView>();
    document->setTranslatesAutoresizingMaskIntoConstraints(false);
    scrollView_->setDocumentView(document);
    activate({document->widthAnchor().constraintEqualTo(scrollView_->widthAnchor())});
    return document;
}

// Does nothing unless both the default and cancel buttons are FormButtons. It chains views from
// the right edge leftward: default button, cancel button, the default button's note, then the
// title's right edge. Hugging at 1000 keeps the buttons and note at their natural width, so the
// title takes any slack.
void FormViewRenderer::placeHeaderButtons(Form& form, FormTitle& title) {
    auto defaultButton = std::dynamic_pointer_cast<FormButton>(form.defaultButton());
    auto cancelButton = std::dynamic_pointer_cast<FormButton>(form.cancelButton());
    if (!defaultButton || !cancelButton) return;
    auto defaultPush = defaultButton->button();
    auto cancelPush = cancelButton->button();
    defaultPush->setTranslatesAutoresizingMaskIntoConstraints(false);
    cancelPush->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Added left to right, as Tab takes the controls outside the form's
    // key-view loop in the order of the view tree.
    view_->addSubview(cancelPush);
    view_->addSubview(defaultPush);
    activate({defaultPush->centerYAnchor().constraintEqualTo(title.textField()->centerYAnchor()),
              defaultPush->rightAnchor().constraintEqualTo(view_->rightAnchor(), -edgePadding_)});
    defaultPush->setContentHuggingPriority(1000, horizontal);
    activate({cancelPush->centerYAnchor().constraintEqualTo(defaultPush->centerYAnchor()),
              cancelPush->rightAnchor().constraintEqualTo(defaultPush->leftAnchor(), -labelInputSpacing_)});
    cancelPush->setContentHuggingPriority(1000, horizontal);
    // The default button's note (why it is disabled) between the title and
    // the buttons; empty, it takes no room.
    auto note = defaultButton->noteLabel();
    note->setTranslatesAutoresizingMaskIntoConstraints(false);
    view_->addSubview(note);
    activate({note->centerYAnchor().constraintEqualTo(defaultPush->centerYAnchor()),
              note->rightAnchor().constraintEqualTo(cancelPush->leftAnchor(), -labelInputSpacing_)});
    note->setContentHuggingPriority(1000, horizontal);
    activate({title.view()->rightAnchor().constraintEqualTo(note->leftAnchor())});
}

// In sticky mode the title elements are already laid out in the host, so only the form's rows are
// returned.
std::vector<FormElementPtr> FormViewRenderer::rows() const {
    if (mode_ == RenderMode::stickyHeaders) return renderedElements_;
    std::vector<FormElementPtr> rows = titleElements_;
    rows.insert(rows.end(), renderedElements_.begin(), renderedElements_.end());
    return rows;
}

// Compression resistance 249 sits below the 250 that placeDetail gives inputs and details, so a
// squeezed row cuts its label first. Left-header rows later switch beside-input labels to
// wrapping.
std::shared_ptr<NSTextField> FormViewRenderer::makeLabel(const std::string& text, NSTextAlignment alignment) const {
    auto label = std::make_shared<NSTextField>();
    label->setStringValue(text);
    label->setEditable(false);
    label->setSelectable(false);
    label->setBezeled(false);
    label->setDrawsBackground(false);
    label->setMaximumNumberOfLines(1);
    label->setLineBreakMode(NSLineBreakByTruncatingTail);
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    label->setContentCompressionResistancePriority(250 - 1, horizontal);
    label->setAlignment(alignment);
    return label;
}

// The detail sits at the container's right edge, centred on its input, and the input's right edge
// stops labelInputSpacing_ before it. The detail hugs at 1000, so the input is what stretches.
void FormViewRenderer::placeDetail(const std::shared_ptr<FormDetailElement>& detail,
                                   const std::shared_ptr<NSView>& input, const std::shared_ptr<NSView>& container) {
    auto detailView = detail->view();
    container->addSubview(detailView);
    detailView->setTranslatesAutoresizingMaskIntoConstraints(false);
    activate({detailView->centerYAnchor().constraintEqualTo(input->centerYAnchor()),
              detailView->rightAnchor().constraintEqualTo(container->rightAnchor(), -edgePadding_)});
    detailView->setContentCompressionResistancePriority(250, horizontal);
    detailView->setContentCompressionResistancePriority(250, vertical);
    detailView->setContentHuggingPriority(1000, horizontal);
    detailView->setContentHuggingPriority(1000, vertical);
    input->setContentCompressionResistancePriority(250, horizontal);
    activate({input->rightAnchor().constraintEqualTo(detailView->leftAnchor(), -labelInputSpacing_)});
}

// Every row gets a label subview; separators and full-width rows (titles, state elements, or an
// input ratio of 1 or more) just hide theirs.
void FormViewRenderer::renderLeftHeaderRows(Form& form, const std::shared_ptr<NSView>& container) {
    std::shared_ptr<NSView> previousView;
    // The previous row's label when it has text: it may wrap below its input.
    std::shared_ptr<NSView> previousLabel;
    for (const auto& element : rows()) {
        const bool isSeparator = is<FormSeparator>(element);
        const bool fullWidth =
            is<FormTitle>(element) || is<FormElementState>(element) || form.inputSizeRatio() >= 1.0;

        auto label = makeLabel(element->label(), NSTextAlignment::right);
        label->setHidden(fullWidth || isSeparator);
        container->addSubview(label);

        auto input = element->view();
        input->setTranslatesAutoresizingMaskIntoConstraints(false);
        container->addSubview(input);

        // A preferred 8-point gap at 749, a required 8-point minimum from the previous input, and
        // a required 4 points below the previous label. If that label ends 30 points below its
        // input, this input starts 34 points below that input instead of 8.
        if (previousView && previousLabel) {
            // Right below the input as usual, but clear of a label that
            // took more lines than its input is high: a label may hang into
            // half the gap (a one-line label beside smaller text does).
            auto snug = input->topAnchor().constraintEqualTo(previousView->bottomAnchor(), elementTopPadding_);
            snug->setPriority(wrappedLabelGivesWay);
            activate({snug,
                      input->topAnchor().constraintGreaterThanOrEqualTo(previousView->bottomAnchor(), elementTopPadding_),
                      input->topAnchor().constraintGreaterThanOrEqualTo(previousLabel->bottomAnchor(),
                                                                         elementTopPadding_ / 2)});
        } else if (previousView) {
            activate({input->topAnchor().constraintEqualTo(previousView->bottomAnchor(), elementTopPadding_)});
        } else {
            // The first row starts 16 points down when it is a title, else elementTopPadding_ (8).
            CGFloat top = is<FormTitle>(element) ? 16 : elementTopPadding_;
            activate({input->topAnchor().constraintEqualTo(container->topAnchor(), top)});
        }
        // Cleared for every row; only a labelled beside-input row sets it again, so only such a
        // label can push the next row down.
        previousLabel = nullptr;

        auto detail = element->detailElement();
        if (isSeparator) {
            activate({input->leftAnchor().constraintEqualTo(container->leftAnchor(), labelInputSpacing_),
                      input->rightAnchor().constraintEqualTo(container->rightAnchor(), -labelInputSpacing_)});
        } else if (fullWidth) {
            activate({input->leftAnchor().constraintEqualTo(container->leftAnchor(), edgePadding_)});
            if (detail) {
                placeDetail(detail, input, container);
            } else {
                activate({input->rightAnchor().constraintEqualTo(container->rightAnchor(), -edgePadding_)});
            }
        } else {
            // The input and its detail share the ratio's part of the width together. With a
            // container of 500, a ratio of 0.6 and a detail 40 wide, the input is 300 − (40 + 10)
            // = 250. The label column is then 500 − 20 − 300 − 10 = 170.
            if (detail) {
                CGFloat detailWidth = detail->view()->intrinsicContentSize().width;
                activate({input->widthAnchor().constraintEqualToMultiplier(
                    container->widthAnchor(), form.inputSizeRatio(), -(detailWidth + labelInputSpacing_))});
                placeDetail(detail, input, container);
            } else {
                activate({input->widthAnchor().constraintEqualToMultiplier(container->widthAnchor(),
                                                                           form.inputSizeRatio()),
                          input->rightAnchor().constraintEqualTo(container->rightAnchor(), -edgePadding_)});
            }
            // The label's column is what the inputs leave: at the form's
            // least width a label longer than it wraps between words
            // instead of losing its end.
            label->setMaximumNumberOfLines(0);
            label->setLineBreakMode(NSLineBreakMode::byWordWrapping);
            activate({label->firstBaselineAnchor().constraintEqualTo(input->firstBaselineAnchor()),
                      label->leftAnchor().constraintEqualTo(container->leftAnchor(), edgePadding_),
                      label->rightAnchor().constraintEqualTo(input->leftAnchor(), -labelInputSpacing_)});
            if (!element->label().empty()) previousLabel = label;
        }
        previousView = input;
    }
    // With no rows, the container gets no bottom constraint.
    if (!previousView) return;

    container->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The container's bottom follows the same rule as a row's top: 20 below the last input by
    // preference, but at least 10 below a wrapped last label.
    if (previousLabel) {
        auto snug = container->bottomAnchor().constraintEqualTo(previousView->bottomAnchor(), 20);
        snug->setPriority(wrappedLabelGivesWay);
        activate({snug, container->bottomAnchor().constraintGreaterThanOrEqualTo(previousView->bottomAnchor(), 20),
                  container->bottomAnchor().constraintGreaterThanOrEqualTo(previousLabel->bottomAnchor(), 10)});
    } else {
        activate({container->bottomAnchor().constraintEqualTo(previousView->bottomAnchor(), 20)});
    }
    // In sticky mode the container is the scroll document. At priority 249 it is at least as tall
    // as the scroll view, yet it yields to any stronger constraint.
    if (auto* scroll = container->enclosingScrollView()) {
        auto minimum = container->heightAnchor().constraintGreaterThanOrEqualToMultiplier(
            scroll->sharedView()->heightAnchor(), 1);
        minimum->setPriority(249);
        minimum->setActive(true);
    }
}

// A label goes above its input only when it has text and the row is not a separator, title or
// state element. It sits 8 points after a separator and 16 after anything else. An input sits 4
// below its own label, else elementTopPadding_ × factor below the last view.
void FormViewRenderer::renderTopHeaderRows(const std::shared_ptr<NSView>& container) {
    std::shared_ptr<NSView> lastView;
    FormElementPtr previous;
    for (const auto& element : rows()) {
        auto label = makeLabel(element->label(), NSTextAlignment::left);
        const bool structural =
            is<FormSeparator>(element) || is<FormTitle>(element) || is<FormElementState>(element);
        const bool labelHidden = structural || element->label().empty();
        label->setHidden(labelHidden);
        container->addSubview(label);
        if (!labelHidden) {
            if (lastView) {
                CGFloat gap = is<FormSeparator>(previous) ? elementTopPadding_ : 16;
                activate({label->topAnchor().constraintEqualTo(lastView->bottomAnchor(), gap)});
            } else {
                activate({label->topAnchor().constraintEqualTo(container->topAnchor(), elementTopPadding_)});
            }
            activate({label->leftAnchor().constraintEqualTo(container->leftAnchor(), edgePadding_),
                      label->rightAnchor().constraintEqualTo(container->rightAnchor(), -edgePadding_)});
            lastView = label;
        }

        auto input = element->view();
        input->setTranslatesAutoresizingMaskIntoConstraints(false);
        container->addSubview(input);

        // The first matching case wins. A first-row title is 16 from the top. A row after a title
        // gets 4, even when it is another title. A title after anything else gets 16. Radio after
        // radio, or a row after a separator or checkbox, gets 8. Any other unlabelled row gets 16,
        // and a labelled one 8.
        CGFloat factor = 1;
        if (!previous) {
            factor = is<FormTitle>(element) ? 2 : 1;
        } else if (is<FormTitle>(previous)) {
            factor = 0.5;
        } else if (is<FormTitle>(element)) {
            factor = 2;
        } else if (is<FormRadioButton>(previous) && is<FormRadioButton>(element)) {
            factor = 1;
        } else if (is<FormSeparator>(previous) || is<FormCheckBox>(previous)) {
            factor = 1;
        } else if (labelHidden) {
            factor = 2;
        }

        // lastView equals label only when this row's label was just placed above its input.
        if (lastView && lastView == label) {
            activate({input->topAnchor().constraintEqualTo(label->bottomAnchor(), 4)});
        } else if (lastView) {
            activate({input->topAnchor().constraintEqualTo(lastView->bottomAnchor(), elementTopPadding_ * factor)});
        } else {
            activate({input->topAnchor().constraintEqualTo(container->topAnchor(), elementTopPadding_ * factor)});
        }

        if (is<FormSeparator>(element)) {
            activate({input->leftAnchor().constraintEqualTo(container->leftAnchor(), labelInputSpacing_),
                      input->rightAnchor().constraintEqualTo(container->rightAnchor(), -labelInputSpacing_)});
        } else {
            activate({input->leftAnchor().constraintEqualTo(container->leftAnchor(), edgePadding_)});
            if (auto detail = element->detailElement()) {
                placeDetail(detail, input, container);
            } else {
                activate({input->rightAnchor().constraintEqualTo(container->rightAnchor(), -edgePadding_)});
            }
        }
        lastView = input;
        previous = element;
    }
    // With no rows, the container gets no bottom constraint.
    if (!lastView) return;
    container->setTranslatesAutoresizingMaskIntoConstraints(false);
    activate({container->bottomAnchor().constraintEqualTo(lastView->bottomAnchor(), 20)});
}

// Weak references let views freed since the last render go without being kept alive. The host's
// link is cleared only if it still points at the view this renderer set.
void FormViewRenderer::unlinkKeyViews() {
    for (const auto& weak : linkedKeyViews_) {
        if (auto keyView = weak.lock()) keyView->setNextKeyView(nullptr);
    }
    linkedKeyViews_.clear();
    // A link the owner gave the host stays; only the one made here goes.
    if (auto linked = hostNextKeyView_.lock(); linked && view_->nextKeyView() == linked.get()) {
        view_->setNextKeyView(nullptr);
    }
    hostNextKeyView_.reset();
}

// Links the key views in row order, each to the next, and the last back to the host. Title
// elements and header buttons are not in the loop. The host is pointed at the first key view only
// when it has no next key view; an owner's existing link stays, though the loop still ends at the
// host. With no key views nothing is linked.
void FormViewRenderer::updateKeyViewLoop() {
    unlinkKeyViews();
    std::vector<std::shared_ptr<NSView>> keyViews;
    for (const auto& element : renderedElements_) {
        auto views = element->keyViews();
        keyViews.insert(keyViews.end(), views.begin(), views.end());
    }
    if (keyViews.empty()) return;

    std::shared_ptr<NSView> before;
    for (const auto& keyView : keyViews) {
        if (!view_->nextKeyView()) {
            view_->setNextKeyView(keyView);
            hostNextKeyView_ = keyView;
        }
        if (before) before->setNextKeyView(keyView);
        linkedKeyViews_.push_back(keyView);
        before = keyView;
    }
    before->setNextKeyView(view_);
}
