/*
 * Renders a window holding a pop-up button, a date picker, a colour well and a source-list table,
 * both to PNG files and to an in-memory context. It then reads pixels and cell states to check
 * that the rows, a selection made with the mouse and the pop-up's open menu are drawn. TriggerRows
 * feeds the table eleven rows under three group headers. The fixture's snapshot writes the
 * picture, and pngWidth reads its width back through cairo.
 */
#include <cairo.h>

#include <cstdlib>

#include "AppKitTestSupport.h"
#include "TempDir.h"

namespace {

// Trigger-like rows under group headers, in two columns.
class TriggerRows : public NSTableViewDataSource, public NSTableViewDelegate {
public:
    // group marks a header row: 20 points high instead of 22, drawn as one view across the row,
    // and refused for selection.
    struct Row {
        std::string name;
        std::string detail;
        bool group = false;
    };

    int numberOfRows(NSTableView&) override { return static_cast<int>(rows.size()); }
    bool isGroupRow(NSTableView&, int row) override { return rows[static_cast<std::size_t>(row)].group; }
    bool shouldSelectRow(NSTableView&, int row) override { return !rows[static_cast<std::size_t>(row)].group; }
    std::optional<CGFloat> heightOfRow(NSTableView&, int row) override {
        return rows[static_cast<std::size_t>(row)].group ? std::optional<CGFloat>(20) : std::optional<CGFloat>(22);
    }
    // A null column means the table is asking for the single view of a group row, which gets the
    // identifier 'group' and bold secondary text. Other rows get one label per column. A label
    // comes back from makeView by identifier when one is free, and a new one is made only
    // otherwise.
    std::shared_ptr<NSView> viewFor(NSTableView& table, NSTableColumn* column, int index) override {
        const Row& row = rows[static_cast<std::size_t>(index)];
        const std::string identifier = column ? column->identifier() : "group";
        auto label = std::dynamic_pointer_cast<NSTextField>(table.makeView(identifier, this));
        if (!label) {
            label = NSTextField::labelWithString("");
            label->setIdentifier(identifier);
        }
        if (!column) {
            label->setFont(NSFont::boldSystemFont(NSFont::systemFontSize));
            label->setTextColor(NSColor::secondaryLabelColor());
            label->setStringValue(row.name);
        } else if (column->identifier() == "name") {
            label->setStringValue(row.name);
        } else {
            label->setTextColor(NSColor::secondaryLabelColor());
            label->setStringValue(row.detail);
        }
        return label;
    }

    std::vector<Row> rows = {
        {"Applications", "", true},     {"Open Mail", "Never", false},         {"Quit Music", "Yesterday", false},
        {"Time", "", true},             {"Every morning", "Today 8:00", false}, {"Lunch break", "Today 12:30", false},
        {"Devices", "", true},          {"Keyboard", "Never", false},           {"Headphones", "Monday", false},
        {"Display", "Never", false},    {"Camera", "Never", false},
    };
};

class TableRenderTest : public AppKitTest {
protected:
    // Writes the picture into the test's folder and, when
    // CADENSOR_SNAPSHOT_DIR names a folder, there too, for people to look at.
    static bool snapshot(NSWindow& window, const TempDir& dir, const std::string& name) {
        // Only the write into the test's own folder decides the result; the copy for the snapshot
        // environment variable is made when it is set, and its outcome is ignored.
        if (const char* keep = std::getenv("CADENSOR_SNAPSHOT_DIR")) window.renderPNG(std::string(keep) + "/" + name);
        return window.renderPNG(dir.file(name));
    }
    static int pngWidth(const std::string& path) {
        // cairo returns an error surface rather than null when the file cannot be read, so the
        // status is checked and the surface destroyed either way, with -1 marking a failed read.
        cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
        const int width = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS ? cairo_image_surface_get_width(surface)
                                                                              : -1;
        cairo_surface_destroy(surface);
        return width;
    }
};

TEST_F(TableRenderTest, AWindowWithATableAndPickersRendersItsRowsAndSelection) {
    auto window = makeWindow(360, 260);
    window->setTitle("Triggers");
    auto content = window->contentView();

    auto popup = std::make_shared<NSPopUpButton>(CGRect(12, 224, 150, 24));
    popup->addItems({"All kinds", "Applications", "Time", "Devices"});
    content->addSubview(popup);
    auto picker = std::make_shared<NSDatePicker>(CGRect(170, 224, 120, 24));
    picker->setDatePickerElements(NSDatePicker::ElementFlags::yearMonthDay);
    picker->setDateValue(Date(789296400.0));
    // The time zone and locale are fixed, so the picker's text does not depend on the machine's
    // settings.
    picker->setTimeZone(TimeZone::gmt());
    picker->setLocale(Locale("en_US"));
    content->addSubview(picker);
    auto well = std::make_shared<NSColorWell>(CGRect(300, 224, 44, 24));
    well->setColor(NSColor::systemOrange());
    content->addSubview(well);

    auto scroll = std::make_shared<NSScrollView>(CGRect(12, 12, 336, 204));
    scroll->setBorderType(NSScrollView::BorderType::lineBorder);
    scroll->setHasVerticalScroller(true);
    content->addSubview(scroll);
    auto table = std::make_shared<NSTableView>();
    auto name = std::make_shared<NSTableColumn>("name");
    name->setWidth(180);
    table->addTableColumn(name);
    table->addTableColumn(std::make_shared<NSTableColumn>("detail"));
    table->setHeaderView(nullptr);
    table->setStyle(NSTableView::Style::sourceList);
    table->setSelectionHighlightStyle(NSTableView::SelectionHighlightStyle::sourceList);
    auto rows = std::make_shared<TriggerRows>();
    table->setDataSource(rows);
    table->setDelegate(rows);
    scroll->setDocumentView(table);
    table->reloadData();
    window->makeKeyAndOrderFront();
    window->layoutIfNeeded();

    // The user picks "Every morning" with the mouse.
    const CGRect rowRect = table->rectOfRow(4);
    // Row 4 is 'Every morning'; its middle is converted from table coordinates to window
    // coordinates, nullptr meaning the window.
    click(window, table->convertTo(CGPoint(rowRect.midX(), rowRect.midY()), nullptr));
    ASSERT_EQ(table->selectedRow(), 4);

    TempDir dir;
    ASSERT_TRUE(snapshot(*window, dir, "table-window.png"));
    EXPECT_EQ(pngWidth(dir.file("table-window.png")), 360);
    EXPECT_TRUE(window->lastLayoutConverged());

    CGContext context(CGSize(360, 260));
    window->render(context);
    // Converts a point from the view's coordinates to the window's and reads that pixel from the
    // rendered context, dereferencing the optional it returns.
    auto colorAt = [&](const NSView& view, CGPoint point) {
        return *context.colorAt(view.convertTo(point, nullptr));
    };
    // The selected row carries the accent colour between its text and the
    // second column; the rows around it do not.
    const NSColor accent = NSColor::selectedContentBackgroundColor();
    // x 170 lies inside the 180-point name column but right of the row's text, so it samples the
    // row background, not a glyph.
    const NSColor selected = colorAt(*table, CGPoint(170, rowRect.midY()));
    EXPECT_NEAR(selected.blueComponent(), accent.blueComponent(), 0.02);
    EXPECT_NEAR(selected.redComponent(), accent.redComponent(), 0.02);
    const CGRect above = table->rectOfRow(2);
    // Row 2, 'Quit Music', is not selected; its background's green component above 0.9 tells it
    // from the accent.
    EXPECT_GT(colorAt(*table, CGPoint(170, above.midY())).greenComponent(), 0.9);
    // Its labels draw on the emphasized selection, in white.
    EXPECT_EQ(table->view(0, 4, false)->window(), window.get());
    // The selected row's label is in the window, and its cell's background style is emphasized
    // while row 2's stays normal.
    EXPECT_EQ(static_cast<NSTextField*>(table->view(0, 4, false))->cell()->backgroundStyle(),
              NSBackgroundStyle::emphasized);
    EXPECT_EQ(static_cast<NSTextField*>(table->view(0, 2, false))->cell()->backgroundStyle(),
              NSBackgroundStyle::normal);
    // The colour well shows its colour in the middle.
    EXPECT_NEAR(colorAt(*well, CGPoint(22, 12)).redComponent(), NSColor::systemOrange().redComponent(), 0.02);
    // Eleven rows of 22 and 20 points with 2 between them fit in the clip
    // view except the last ones; every row in sight has its cells.
    EXPECT_NE(table->view(1, 4, false), nullptr);
    // Row 3 is the 'Time' group row, whose single view answers for column 0.
    EXPECT_EQ(static_cast<NSTextField*>(table->view(0, 3, false))->stringValue(), "Time");

    // The pop-up's menu opens in its own window, drawn like the others.
    click(window, *popup);
    NSWindow* menuWindow = popup->menu()->trackingWindow();
    ASSERT_NE(menuWindow, nullptr);
    // mouseMoved takes an owning pointer to the menu's window, so one is recovered from
    // weak_from_this.
    auto menuShared = std::static_pointer_cast<NSWindow>(menuWindow->weak_from_this().lock());
    // verticalPadding plus 1.5 item heights is the vertical middle of the second item, and x 30 is
    // well inside it.
    const CGPoint overSecond = menuWindow->contentView()->convertTo(
        CGPoint(30, NSMenu::verticalPadding + 1.5 * NSMenu::itemHeight), nullptr);
    NSApplication::shared().sendEvent(NSEvent::mouseMoved(overSecond, menuShared));
    ASSERT_TRUE(snapshot(*menuWindow, dir, "table-window-menu.png"));
    CGContext menuContext(menuWindow->contentView()->frame().size);
    menuWindow->render(menuContext);
    // The item under the mouse is drawn in the accent colour at x 12 on that line.
    EXPECT_NEAR(menuContext.colorAt(CGPoint(12, overSecond.y))->blueComponent(), accent.blueComponent(), 0.02);
    // Ends tracking so the menu window closes before the test ends.
    popup->menu()->cancelTracking();
}

}  // namespace
