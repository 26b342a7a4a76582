#include "FormDetailLockButton.h"
#include "FormTextInput.h"
#include "RendererTestSupport.h"
#include "TempDir.h"

// The lock button in a rendered form, whose rows sit in a flipped view: its
// bubble hangs under the button, clear of the row above.

namespace {

class FormDetailLockButtonInFormTest : public ElementTest {
protected:
    std::shared_ptr<NSWindow> host = makeWindow(500, 400);

    static std::shared_ptr<FormTextInput> textInput(const std::string& label, const std::string& value) {
        auto input = std::dynamic_pointer_cast<FormTextInput>(FormViewFactory::shared()->textInput());
        input->setLabel(label);
        input->setValue(value);
        return input;
    }
};

TEST_F(FormDetailLockButtonInFormTest, TheLockBubbleHangsUnderItsButtonInAStickyHeaderForm) {
    auto f = std::make_shared<LayoutForm>("Trigger", Form::Layout::leftHeaders);
    auto above = textInput("Name", "Morning");
    f->add(above);
    auto guarded = textInput("Folder", "~/Documents");
    auto lock = FormDetailLockButton::make();
    lock->setIsLockedToolTip("Locked");
    guarded->setDetailElement(lock);
    f->add(guarded);
    auto below = textInput("Files", "*.pdf");
    f->add(below);
    FormViewRenderer renderer(host->contentView(), FormViewRenderer::RenderMode::stickyHeaders, false);
    renderer.render(*f);
    host->layoutIfNeeded();
    host->makeKeyAndOrderFront();
    ASSERT_TRUE(lock->view()->superview());
    ASSERT_TRUE(lock->view()->superview()->isFlipped());

    click(host, *lock->view());
    const auto& bubble = lock->platformToolTip();
    ASSERT_TRUE(bubble->superview());
    // Window coordinates, y up: under the button, clear of the row above,
    // right edges lined up.
    const CGRect button = windowFrame(*lock->view());
    const CGRect shown = windowFrame(*bubble);
    EXPECT_NEAR(shown.maxY(), button.minY() - 10, 1e-6);
    EXPECT_NEAR(shown.maxX(), button.maxX(), 1e-6);
    EXPECT_FALSE(shown.intersects(windowFrame(*above->view())));
    host->renderPNG(testOutputFolder() + "dark-lock-bubble.png");
    // It fades out moving further down, away from the row above.
    loop_->advance(FormDetailLockButton::showDuration);
    EXPECT_NEAR(windowFrame(*bubble).maxY(), shown.maxY() - 20, 1e-6);
    EXPECT_FALSE(windowFrame(*bubble).intersects(windowFrame(*above->view())));
}

}  // namespace
