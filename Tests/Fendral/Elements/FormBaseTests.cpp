/*
 * Checks the base form element: make() runs setup once and hands out a distinct id and the default
 * state, and setHidden reaches the row's view but asks the owning form for a render only when the
 * hidden flag really changes.
 */
#include "ElementTestSupport.h"

namespace {

// Test element that returns one kept view and counts setup calls, so a test can see both what
// make() ran and what setHidden did to the view.
class CountingElement : public FormBase {
public:
    int setups = 0;
    std::shared_ptr<NSView> root = std::make_shared<NSView>();
    std::shared_ptr<NSView> view() override { return root; }
    void setup() override { ++setups; }
};

using FormBaseTest = ElementTest;

TEST_F(FormBaseTest, ElementsAreSetUpOnceWithFreshIdsAndDefaults) {
    auto a = FormBase::make<CountingElement>();
    auto b = FormBase::make<CountingElement>();
    // make() must call setup exactly once; a second call would show here as 2.
    EXPECT_EQ(a->setups, 1);
    EXPECT_NE(a->id(), b->id());
    EXPECT_FALSE(a->isHidden());
    EXPECT_TRUE(a->enabled());
    EXPECT_FALSE(a->hasChanges());
    EXPECT_EQ(a->tag(), 0);
    EXPECT_EQ(a->label(), "");
    EXPECT_EQ(a->detailElement(), nullptr);
    EXPECT_FALSE(a->valueChanged());
    EXPECT_EQ(a->form(), nullptr);
    EXPECT_TRUE(a->keyViews().empty());
    // The plain base makes a new view on every read.
    auto plain = FormBase::make<FormBase>();
    EXPECT_NE(plain->view(), plain->view());
}

TEST_F(FormBaseTest, HidingARowHidesItsViewAndAsksForOneRender) {
    auto row = FormBase::make<CountingElement>();
    form->add(row);
    int before = renders();
    row->setHidden(true);
    EXPECT_TRUE(row->root->isHidden());
    EXPECT_EQ(renders(), before + 1);
    // Unhides the view directly, so the repeated setHidden below can be seen hiding it again even
    // though the stored flag is unchanged.
    row->root->setHidden(false);
    row->setHidden(true);  // same value: the view is hidden again, no render
    EXPECT_TRUE(row->root->isHidden());
    EXPECT_EQ(renders(), before + 1);
}

TEST_F(FormBaseTest, HidingWithoutAFormOnlyChangesTheView) {
    auto row = FormBase::make<CountingElement>();
    form->add(row);
    // Releases the fixture's form; the render count staying at 1 shows that setHidden then asks no
    // form for a render.
    form.reset();
    row->setHidden(true);
    EXPECT_TRUE(row->root->isHidden());
    EXPECT_EQ(renders(), 1);  // only the add
}

}  // namespace
