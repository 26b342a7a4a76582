#pragma once

#include "NSColor.h"
#include "NSView.h"

// Raw values as on the platform.
enum class NSTableViewSelectionHighlightStyle { none = -1, regular = 0, sourceList = 1 };

// The view behind one row of a table, holding the row's cell views. It
// draws the row's background and, while the row is selected, the
// selection: in the accent colour while emphasized (the table has the
// keyboard focus in the key window), in grey otherwise.
class NSTableRowView : public NSView {
public:
    NSTableRowView();
    explicit NSTableRowView(CGRect frame);

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    virtual bool isEmphasized() const { return emphasized_; }
    virtual void setEmphasized(bool emphasized);
    bool isGroupRowStyle() const { return groupRowStyle_; }
    void setGroupRowStyle(bool groupRowStyle);
    NSTableViewSelectionHighlightStyle selectionHighlightStyle() const { return selectionHighlightStyle_; }
    void setSelectionHighlightStyle(NSTableViewSelectionHighlightStyle style);
    // Clear unless set.
    const NSColor& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const NSColor& color);

    bool isFlipped() const override { return true; }
    void draw(CGRect dirtyRect) override;
    virtual void drawBackground(CGRect dirtyRect);
    virtual void drawSelection(CGRect dirtyRect);

private:
    bool selected_ = false;
    bool emphasized_ = false;
    bool groupRowStyle_ = false;
    NSTableViewSelectionHighlightStyle selectionHighlightStyle_ = NSTableViewSelectionHighlightStyle::regular;
    NSColor backgroundColor_ = NSColor::clear();
};
