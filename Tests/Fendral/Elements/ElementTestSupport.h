#pragma once

#include <map>
#include <memory>

#include "AppKitTestSupport.h"
#include "Form.h"
#include "FormBase.h"

// A window to put an element's view in, and a form whose render requests
// are counted, for the element tests.
class ElementTest : public AppKitTest {
protected:
    struct RenderCounter {
        int count = 0;
    };

    ElementTest() {
        form->addTarget(counter, [](RenderCounter& c, Form&, const std::any&) { ++c.count; },
                        Form::Event::internalNeedsRender);
    }

    // Puts the view into the window's content at the top-left, `width` wide,
    // and lays the window out.
    void show(const std::shared_ptr<NSView>& view, CGFloat width = 300) {
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        auto content = window->contentView();
        content->addSubview(view);
        NSLayoutConstraint::activate({view->leftAnchor().constraintEqualTo(content->leftAnchor(), 20),
                                      view->topAnchor().constraintEqualTo(content->topAnchor(), 20),
                                      view->widthAnchor().constraintEqualToConstant(width)});
        window->layoutIfNeeded();
    }
    int renders() const { return counter->count; }

    std::shared_ptr<NSWindow> window = makeWindow(400, 300);
    std::shared_ptr<Form> form = std::make_shared<Form>("Test", 400, 0.6, nullptr);
    std::shared_ptr<RenderCounter> counter = std::make_shared<RenderCounter>();
};

// Counts the element's valueChanged calls and what the element showed then.
struct ChangeRecorder {
    int calls = 0;
    bool hadChangesAtCall = false;
    template <class Element>
    void attach(Element& element) {
        element.setValueChanged([this](FormElement& e) {
            ++calls;
            hadChangesAtCall = e.hasChanges();
        });
    }
};
