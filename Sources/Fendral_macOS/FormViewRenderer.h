#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Form.h"
#include "FormElement.h"
#include "NSScrollView.h"
#include "NSTextField.h"
#include "NSView.h"

class FormTitle;

// Turns a form into views laid out with constraints inside a host view.
// Every render that the form asks for (needsRender) empties the host view
// and builds the whole layout again: a header made of its own title and
// separator elements, the rows in the form's layout (labels left of or
// above their inputs), the scroll position kept across renders, and the
// rows' focusable views chained into a key-view loop.
//
// Owned by its host (one per host view, for the host's life). It holds the
// host view, its scroll view and the elements of the last render strongly;
// it registers no callbacks of its own (the title row's back button calls
// the owner's handler, which the owner makes hold itself weakly). Main
// thread only.
class FormViewRenderer {
public:
    enum class RenderMode { normal = 0, stickyHeaders = 1 };
    using BackButtonHandler = std::function<void()>;

    // None for a raw value outside the enumeration.
    static std::optional<RenderMode> renderModeFromRawValue(long rawValue);

    FormViewRenderer(std::shared_ptr<NSView> view, RenderMode mode, bool showBackNavigation);
    virtual ~FormViewRenderer();
    FormViewRenderer(const FormViewRenderer&) = delete;
    FormViewRenderer& operator=(const FormViewRenderer&) = delete;

    RenderMode mode() const { return mode_; }
    const std::shared_ptr<NSView>& view() const { return view_; }
    bool showBackNavigation() const { return showBackNavigation_; }
    virtual const BackButtonHandler& backButtonHandler() const { return backButtonHandler_; }
    virtual void setBackButtonHandler(BackButtonHandler handler) { backButtonHandler_ = std::move(handler); }
    const std::shared_ptr<NSScrollView>& scrollView() const { return scrollView_; }
    CGFloat edgePadding() const { return edgePadding_; }
    CGFloat elementTopPadding() const { return elementTopPadding_; }
    CGFloat labelInputSpacing() const { return labelInputSpacing_; }
    const std::vector<FormElementPtr>& renderedElements() const { return renderedElements_; }
    const std::vector<FormElementPtr>& titleElements() const { return titleElements_; }

    // Does nothing unless the form's needsRender is true.
    virtual void render(Form& form);
    // Chains the key views of renderedElements into a loop through the host.
    virtual void updateKeyViewLoop();
    // Normal mode: makes the header elements (the first rows).
    virtual void renderHeader(Form& form);
    // Sticky mode: lays the header out at the top of the host view and
    // returns the scrolling view the rows go into.
    virtual std::shared_ptr<NSView> renderStickyHeader(Form& form);
    virtual void renderLeftHeaderRows(Form& form, const std::shared_ptr<NSView>& container);
    void renderTopHeaderRows(const std::shared_ptr<NSView>& container);

private:
    std::optional<std::string> titleText(const Form& form) const;
    std::shared_ptr<NSTextField> makeLabel(const std::string& text, NSTextAlignment alignment) const;
    std::vector<FormElementPtr> rows() const;
    void placeDetail(const std::shared_ptr<FormDetailElement>& detail, const std::shared_ptr<NSView>& input,
                     const std::shared_ptr<NSView>& container);
    // Sticky mode: the form's default and cancel push buttons beside the title.
    void placeHeaderButtons(Form& form, FormTitle& title);
    // Takes back the key-view links the last render made.
    void unlinkKeyViews();

    RenderMode mode_;
    std::shared_ptr<NSView> view_;
    bool showBackNavigation_;
    BackButtonHandler backButtonHandler_;
    std::shared_ptr<NSScrollView> scrollView_;
    CGFloat edgePadding_ = 20;
    CGFloat elementTopPadding_ = 8;
    CGFloat labelInputSpacing_ = 10;
    std::vector<FormElementPtr> renderedElements_;
    std::vector<FormElementPtr> titleElements_;
    // What updateKeyViewLoop linked, so that the next render can undo it.
    std::vector<std::weak_ptr<NSView>> linkedKeyViews_;
    std::weak_ptr<NSView> hostNextKeyView_;
};
