#pragma once

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ElementTestSupport.h"
#include "FormViewFactory.h"
#include "FormViewRenderer.h"
#include "NSButton.h"
#include "NSTextField.h"
#include "SourceDir.h"
#include "NSTextView.h"

// A form whose row layout the test picks.
class LayoutForm : public Form {
public:
    LayoutForm(std::optional<std::string> title, Layout layout, CGFloat ratio = 0.6)
        : Form(std::move(title), 500, ratio, FormViewFactory::shared()), layout_(layout) {}
    Layout layout() const override { return layout_; }

private:
    Layout layout_;
};

// An accessory with a fixed-size view.
class TestDetail : public FormDetailElement {
public:
    TestDetail() { button_->setTitle("?"); }
    std::shared_ptr<NSView> view() override { return button_; }
    bool enabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    const std::string& toolTip() const override { return toolTip_; }
    void setToolTip(std::string toolTip) override { toolTip_ = std::move(toolTip); }
    bool hasChanges() const override { return false; }
    void setHasChanges(bool) override {}
    const ValueChanged& valueChanged() const override { return valueChanged_; }
    void setValueChanged(ValueChanged handler) override { valueChanged_ = std::move(handler); }

    std::shared_ptr<NSButton> button_ = std::make_shared<NSButton>();

private:
    bool enabled_ = true;
    std::string toolTip_;
    ValueChanged valueChanged_;
};

// A text dump of a laid-out tree: class, frame in window coordinates (y
// down from the content's top), hidden flag and text, two levels deep.
inline std::string dumpTree(const NSView& root, int depth = 2) {
    std::ostringstream out;
    auto number = [](CGFloat v) {
        // Hundredths: baseline offsets put some frames at .x5, where rounding
        // to tenths would tip either way with the last bit of the solution.
        std::ostringstream s;
        s << std::round(v * 100) / 100;
        return s.str();
    };
    auto visit = [&](auto& self, const NSView& view, int level) -> void {
        std::string name = view.description();
        name = name.substr(0, name.find(" ("));
        CGRect frame = view.convertTo(view.bounds(), nullptr);
        CGFloat contentHeight = view.window() ? view.window()->contentView()->frame().size.height : 0;
        out << std::string(level * 2, ' ') << name << " [" << number(frame.minX()) << " "
            << number(contentHeight - frame.maxY()) << " " << number(frame.width()) << " "
            << number(frame.height()) << "]";
        if (view.isHidden()) out << " hidden";
        if (auto* field = dynamic_cast<const NSTextField*>(&view)) {
            out << " \"" << field->stringValue() << "\"";
        } else if (auto* button = dynamic_cast<const NSButton*>(&view)) {
            out << " \"" << button->title() << "\"";
        } else if (auto* text = dynamic_cast<const NSTextView*>(&view)) {
            out << " \"" << text->string() << "\"";
        }
        out << "\n";
        if (level + 1 >= depth) return;
        for (const auto& subview : view.subviews()) self(self, *subview, level + 1);
    };
    for (const auto& subview : root.subviews()) visit(visit, *subview, 0);
    return out.str();
}

// Compares `text` with the golden file of that name; CADENSOR_UPDATE_GOLDEN=1
// writes the file instead.
inline void expectGolden(const std::string& name, const std::string& text) {
    const std::string path = sourceDir() + "/Tests/Fendral/Elements/golden/" + name + ".txt";
    if (const char* update = std::getenv("CADENSOR_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(path) << text;
        return;
    }
    std::ifstream in(path);
    ASSERT_TRUE(in) << "no golden file " << path << "; run with CADENSOR_UPDATE_GOLDEN=1";
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str()) << "golden " << path;
}
