#pragma once

#include "Geometry.h"

#include <string>

class NSTableView;

// One column of a table: an identifier that the delegate's cell views are
// made for, a header title and a width. The table's last visible column
// takes the width the others leave.
//
// Owned through std::shared_ptr by its table.
class NSTableColumn {
public:
    static constexpr CGFloat defaultWidth = 100;

    explicit NSTableColumn(std::string identifier);

    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    // The header cell's text (the table draws no header).
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    CGFloat width() const { return width_; }
    // Kept between minWidth and maxWidth.
    void setWidth(CGFloat width);
    CGFloat minWidth() const { return minWidth_; }
    void setMinWidth(CGFloat width);
    CGFloat maxWidth() const { return maxWidth_; }
    void setMaxWidth(CGFloat width);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    // The table holding the column; null when none.
    NSTableView* tableView() const { return tableView_; }

private:
    friend class NSTableView;
    void changed();

    std::string identifier_;
    std::string title_;
    CGFloat width_ = defaultWidth;
    CGFloat minWidth_ = 10;
    CGFloat maxWidth_ = 100000;
    bool hidden_ = false;
    NSTableView* tableView_ = nullptr;
};
