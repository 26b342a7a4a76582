/*
 * Tests that rendering a window draws what its views ask for. A form of controls in a stack view
 * is written as a PNG of the window's size. Hidden and zero-alpha views draw nothing, and a
 * half-alpha view mixes with the background. Flipped and unflipped views both come out upright,
 * and writing into a missing folder fails. PNGs are read back with Cairo through the small PNG
 * reader, while in-memory renders are checked with CGContext::colorAt at unflipped points, origin
 * bottom left.
 */
#include <cairo.h>

#include "AppKitTestSupport.h"
#include "TempDir.h"

namespace {

using Orientation = NSLayoutConstraint::Orientation;

class RenderTest : public AppKitTest {};

// Reads a PNG back with Cairo; none when it is not one.
struct PNG {
    // Cairo returns an error-status surface rather than null for a missing or non-PNG file, so
    // ok() reports the failure and the destructor can still destroy it.
    explicit PNG(const std::string& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~PNG() { cairo_surface_destroy(surface); }
    bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface); }
    int height() const { return cairo_image_surface_get_height(surface); }
    // Premultiplied ARGB of the pixel at (x, y) from the top-left.
    std::uint32_t pixel(int x, int y) {
        // Flushing makes pending drawing on the surface visible before its bytes are read
        // directly.
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        // Rows lie stride bytes apart, which may exceed width times 4; each pixel is one 32-bit
        // word. Callers must keep x and y inside the image, as they are not checked.
        return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
    }
    cairo_surface_t* surface;
};

TEST_F(RenderTest, WindowWithControlsWritesAPNGOfItsSize) {
    auto window = makeWindow(320, 180);
    auto content = window->contentView();
    auto stack = std::make_shared<NSStackView>();
    stack->setOrientation(Orientation::vertical);
    stack->setAlignment(NSLayoutAttribute::leading);
    stack->setEdgeInsets(NSEdgeInsets{16, 16, 16, 16});
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(stack);
    // The stack is pinned at the top, leading and trailing edges only, so its height comes from
    // its arranged views and the bottom of the window stays free.
    NSLayoutConstraint::activate({stack->topAnchor().constraintEqualTo(content->topAnchor()),
                                  stack->leadingAnchor().constraintEqualTo(content->leadingAnchor()),
                                  stack->trailingAnchor().constraintEqualTo(content->trailingAnchor())});

    auto title = NSTextField::labelWithString("Settings");
    auto field = NSTextField::textFieldWithString("Some text");
    field->setPlaceholderString("Name");
    auto separator = std::make_shared<NSBox>();
    separator->setBoxType(NSBox::BoxType::separator);
    auto check = NSButton::checkboxWithTitle("Remember me");
    check->setState(NSControl::StateValue::on);
    auto radio = NSButton::radioButtonWithTitle("Option");
    auto progress = std::make_shared<NSProgressIndicator>();
    progress->setIndeterminate(false);
    progress->setDoubleValue(40);
    auto buttons =
        NSStackView::stackViewWithViews({NSButton::buttonWithTitle("Cancel"), NSButton::buttonWithTitle("OK")});
    for (auto view : std::vector<std::shared_ptr<NSView>>{title, field, separator, check, radio, progress, buttons}) {
        stack->addArrangedSubview(view);
    }
    // 288 is the window's 320 points less the 16-point insets on each side, so the separator spans
    // the stack's full inner width.
    NSLayoutConstraint::activate({field->widthAnchor().constraintEqualToConstant(200),
                                  separator->widthAnchor().constraintEqualToConstant(288),
                                  progress->widthAnchor().constraintEqualToConstant(200)});
    // The OK button is the last of the two views in the inner button stack; its cell becomes the
    // window's default button cell.
    auto okButton = std::static_pointer_cast<NSButton>(buttons->arrangedSubviews().back());
    window->setDefaultButtonCell(okButton->cell());

    TempDir dir;
    const std::string path = dir.file("window.png");
    ASSERT_TRUE(window->renderPNG(path));
    PNG png(path);
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(png.width(), 320);
    EXPECT_EQ(png.height(), 180);
    // Rendering laid the window out, and that layout must report that it converged.
    EXPECT_TRUE(window->lastLayoutConverged());
    // Every control got a place inside the window.
    for (const auto& view : stack->arrangedSubviews()) {
        // windowFrame gives window coordinates with the origin at bottom left, so minY of at least
        // 0 means the view is not pushed below the window's bottom edge.
        const CGRect frame = windowFrame(*view);
        EXPECT_GT(frame.size.width, 0) << view->description();
        EXPECT_GE(frame.minY(), 0) << view->description();
    }
    // The window background shows in a corner no control covers.
    const NSColor background = NSColor::windowBackgroundColor();
    // Pixel (319, 179) is counted from the top left, so it is the bottom-right corner, below the
    // top-pinned stack. Only its red byte is compared, within 0.01 (about 2.5 of 255).
    const std::uint32_t corner = png.pixel(319, 179);
    EXPECT_NEAR(((corner >> 16) & 0xff) / 255.0, background.redComponent(), 0.01);
}

TEST_F(RenderTest, HiddenViewsAndTransparentAlphaDrawNothing) {
    auto window = makeWindow(100, 100);
    auto fill = [&](CGRect frame) {
        auto box = std::make_shared<NSBox>(frame);
        box->setBoxType(NSBox::BoxType::custom);
        box->setTitlePosition(NSBox::TitlePosition::noTitle);
        box->setBorderWidth(0);
        box->setFillColor(NSColor::red());
        window->contentView()->addSubview(box);
        return box;
    };
    auto shown = fill(CGRect(0, 0, 50, 50));     // bottom-left quarter
    auto hidden = fill(CGRect(50, 50, 50, 50));  // top-right quarter
    auto faded = fill(CGRect(0, 50, 50, 50));    // top-left quarter
    auto halfway = fill(CGRect(50, 0, 50, 50));  // bottom-right quarter
    hidden->setHidden(true);
    faded->setAlphaValue(0);
    // Each box fills red with no border and no title, so each quarter shows either plain red, the
    // background, or a mix of the two.
    halfway->setAlphaValue(0.5);

    CGContext context(CGSize(100, 100));
    window->render(context);
    auto red = [&](CGPoint p) { return context.colorAt(p)->redComponent(); };
    auto green = [&](CGPoint p) { return context.colorAt(p)->greenComponent(); };
    EXPECT_NEAR(red(CGPoint(25, 25)), 1, 0.01);
    EXPECT_NEAR(green(CGPoint(25, 25)), 0, 0.01);
    // Green above 0.5 tells the background from red, whose green is 0; the hidden box and the
    // zero-alpha box both leave the background showing.
    EXPECT_GT(green(CGPoint(75, 75)), 0.5);  // background
    EXPECT_GT(green(CGPoint(25, 75)), 0.5);
    // At half alpha, red's green of 0 mixes with the background's green g to about g/2. For
    // example, g = 0.9 gives 0.45, so the check is a range rather than an exact value.
    const double mixed = green(CGPoint(75, 25));
    EXPECT_GT(mixed, 0.2);
    EXPECT_LT(mixed, 0.8);
}

TEST_F(RenderTest, FlippedAndUnflippedViewsDrawTheirContentUpright) {
    // A view that fills its top half: in its own coordinates that is the
    // upper y range when unflipped, the lower one when flipped.
    struct TopHalf : NSView {
        bool flipped = false;
        bool isFlipped() const override { return flipped; }
        void draw(CGRect) override {
            CGContext& context = NSGraphicsContext::current()->cgContext();
            const CGRect box = bounds();
            context.setFillColor(NSColor::blue());
            // For 40 points: unflipped, the fill covers y 20 to 40, the upper half; flipped, y 0
            // to 20 in the view's own coordinates, which is also the upper half on screen.
            context.fill(CGRect(0, flipped ? 0 : box.height() / 2, box.width(), box.height() / 2));
        }
    };
    for (bool flipped : {false, true}) {
        auto window = makeWindow(40, 40);
        auto view = std::make_shared<TopHalf>();
        view->flipped = flipped;
        view->setFrame(CGRect(0, 0, 40, 40));
        window->contentView()->addSubview(view);
        CGContext context(CGSize(40, 40));
        window->render(context);
        // The context is unflipped: y = 30 is in the top half.
        EXPECT_NEAR(context.colorAt(CGPoint(20, 30))->blueComponent(), 1, 0.01) << flipped;
        // y = 10 is in the bottom half, which neither variant paints, so it shows the background's
        // green.
        EXPECT_GT(context.colorAt(CGPoint(20, 10))->greenComponent(), 0.5) << flipped;
    }
}

TEST_F(RenderTest, RenderingToAMissingFolderFailsCleanly) {
    auto window = makeWindow(10, 10);
    // The folder does not exist, so the file cannot be written and renderPNG must report that by
    // returning false.
    EXPECT_FALSE(window->renderPNG("/nonexistent-folder/for/sure/window.png"));
}

}  // namespace
