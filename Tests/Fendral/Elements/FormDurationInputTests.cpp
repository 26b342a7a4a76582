/*
 * Checks the duration element. A value in seconds splits into hour and minute fields, plus a
 * working-day field once a day length is set. Only whole minutes are kept, and a negative value
 * shows its minus on the first non-zero field. Values that are not finite, and text that is no
 * number, count as zero. Code-set values never report, while each keystroke does. A lock button,
 * hidden at first, disables the fields while it is on, and hiding it unlocks.
 */
#include <cmath>
#include <limits>

#include "ElementTestSupport.h"
#include "FormDurationInput.h"
#include "FormViewFactory.h"

namespace {

class FormDurationInputTest : public ElementTest {
protected:
    std::shared_ptr<FormDurationInput> input = FormBase::make<FormDurationInput>();
    ChangeRecorder changes;

    FormDurationInputTest() { changes.attach(*input); }

    // Without a working-day length there is no day field, so the cases expect "-" for it.
    std::string days() const { return input->workingDayInput() ? input->workingDayInput()->stringValue() : "-"; }
    std::string hours() const { return input->hourInput()->stringValue(); }
    std::string minutes() const { return input->minuteInput()->stringValue(); }
    // Fields that do not exist are skipped, so two fields or three are checked alike.
    bool fieldsEnabled() const {
        bool all = true;
        for (const auto& f : {input->workingDayInput(), input->hourInput(), input->minuteInput()}) {
            if (f) all = all && f->isEnabled();
        }
        return all;
    }
};

TEST_F(FormDurationInputTest, ValuesSplitIntoTheFieldsAndReadBack) {
    struct Case {
        double dayLength;
        double written;
        const char* days;
        const char* hours;
        const char* minutes;
        double read;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Worked example: with an 8-hour day (28800 s), 100000 s is 3 days (86400 s) plus 13600 s.
    // That is 3 h (10800 s) and 46 min, with 40 s dropped, so it reads back as 99960. Likewise 90
    // s shows as 0 h 1 min and reads 60.
    for (const Case& c : {Case{0, 5400, "-", "1", "30", 5400}, Case{0, 90, "-", "0", "1", 60},
                          Case{28800, 100000, "3", "3", "46", 99960}, Case{0, -5400, "-", "-1", "30", -5400},
                          Case{0, -3600, "-", "-1", "0", -3600}, Case{0, -1800, "-", "0", "-30", -1800},
                          Case{28800, -100000, "-3", "3", "46", -99960}, Case{28800, -1800, "0", "0", "-30", -1800}, Case{0, nan, "-", "0", "0", 0},
                          Case{0, inf, "-", "0", "0", 0}, Case{28800, -inf, "0", "0", "0", 0},
                          Case{0, 0, "-", "0", "0", 0}}) {
        SCOPED_TRACE(std::to_string(c.dayLength) + " " + std::to_string(c.written));
        input = FormBase::make<FormDurationInput>();
        changes = ChangeRecorder();
        changes.attach(*input);
        if (c.dayLength > 0) input->setWorkingDayLength(c.dayLength);
        input->setValue(c.written);
        EXPECT_EQ(days(), c.days);
        EXPECT_EQ(hours(), c.hours);
        EXPECT_EQ(minutes(), c.minutes);
        EXPECT_DOUBLE_EQ(input->value(), c.read);
        EXPECT_FALSE(input->hasChanges());
        EXPECT_EQ(changes.calls, 0);
    }
}

TEST_F(FormDurationInputTest, HugeValuesStayBoundedInTheFields) {
    // A day length of 1e-12 s turns 1e300 s into an enormous day count. The field still gets text,
    // and the value read back stays finite.
    input->setWorkingDayLength(1e-12);
    input->setValue(1e300);
    EXPECT_FALSE(days().empty());
    EXPECT_TRUE(std::isfinite(input->value()));
    input->setWorkingDayLength(0);
    input->setValue(-1e300);
    EXPECT_TRUE(std::isfinite(input->value()));
    EXPECT_LT(input->value(), 0);
}

TEST_F(FormDurationInputTest, ANewDayLengthBuildsEmptyFieldsOfTheRightWidth) {
    ASSERT_TRUE(FormViewFactory::shared()->durationInput());
    EXPECT_EQ(input->workingDayInput(), nullptr);
    ASSERT_EQ(input->keyViews().size(), 2u);
    show(input->view(), 360);
    EXPECT_NEAR(input->hourInput()->frame().width(), 55, 1e-6);
    EXPECT_NEAR(input->minuteInput()->frame().width(), 55, 1e-6);

    // Setting a day length rebuilds the fields empty, so the 7200 written before reads back as 0.
    input->setValue(7200);
    input->setWorkingDayLength(28800);
    EXPECT_DOUBLE_EQ(input->value(), 0);
    ASSERT_TRUE(input->workingDayInput());
    auto keys = input->keyViews();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0], input->workingDayInput());
    EXPECT_EQ(keys[1], input->hourInput());
    EXPECT_EQ(keys[2], input->minuteInput());
    window->layoutIfNeeded();
    for (const auto& field : {input->workingDayInput(), input->hourInput(), input->minuteInput()}) {
        // With three fields, each is 50 points wide, down from 55 with two.
        EXPECT_NEAR(field->frame().width(), 50, 1e-6);
    }
    // The fields come in order with their units, the lock last.
    const auto& arranged = input->container()->arrangedSubviews();
    // Seven views: a label follows each of the three fields, and the lock comes last.
    ASSERT_EQ(arranged.size(), 7u);
    EXPECT_EQ(arranged[1], input->workingDayLabel());
    EXPECT_EQ(arranged[6], input->lockButton());
}

TEST_F(FormDurationInputTest, TheLockDisablesTheFieldsAndReportsEachClick) {
    int clicks = 0;
    // The lock reports through its own click callback, not through the change report, which stays
    // at zero.
    input->setLockButtonClicked([&] { ++clicks; });
    show(input->view(), 360);
    window->makeKeyAndOrderFront();
    EXPECT_TRUE(input->lockButton()->isHidden());
    input->setHideLock(false);
    window->layoutIfNeeded();
    EXPECT_FALSE(input->lockButton()->isHidden());

    click(window, *input->lockButton());
    EXPECT_TRUE(input->isLocked());
    EXPECT_FALSE(fieldsEnabled());
    EXPECT_EQ(input->lockButton()->state(), NSControlStateValueOn);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(changes.calls, 0);

    // Disabling and enabling keeps a locked element's fields disabled.
    input->setEnabled(false);
    input->setEnabled(true);
    EXPECT_FALSE(fieldsEnabled());

    click(window, *input->lockButton());
    EXPECT_FALSE(input->isLocked());
    EXPECT_TRUE(fieldsEnabled());
    EXPECT_EQ(input->lockButton()->state(), NSControlStateValueOff);
    EXPECT_EQ(clicks, 2);
}

TEST_F(FormDurationInputTest, HidingTheLockUnlocks) {
    input->setHideLock(false);
    input->setIsLocked(true);
    EXPECT_FALSE(fieldsEnabled());
    input->setHideLock(true);
    EXPECT_TRUE(input->lockButton()->isHidden());
    EXPECT_FALSE(input->isLocked());
    EXPECT_TRUE(fieldsEnabled());
    input->setEnabled(false);
    EXPECT_FALSE(fieldsEnabled());
}

TEST_F(FormDurationInputTest, EveryKeystrokeInAnyFieldReports) {
    input->setWorkingDayLength(28800);
    show(input->view(), 360);
    window->makeKeyAndOrderFront();
    int expected = 0;
    for (const auto& field : {input->workingDayInput(), input->hourInput(), input->minuteInput()}) {
        click(window, *field);
        type(window, "12");
        expected += 2;
        EXPECT_EQ(changes.calls, expected);
        EXPECT_TRUE(changes.hadChangesAtCall);
    }
    // Read while the minute field is still being edited.
    EXPECT_DOUBLE_EQ(input->value(), 12 * 28800 + 12 * 3600 + 12 * 60);
    // Locking commits what is being typed.
    input->setIsLocked(true);
    EXPECT_EQ(input->minuteInput()->NSControl::stringValue(), "12");
}

// An offset is one signed length: a minus typed on the first field holds
// for the fields after it, as a person reads "-1 h 30 min".
TEST_F(FormDurationInputTest, AMinusMakesTheWholeDurationNegative) {
    struct Case {
        const char* days;
        const char* hours;
        const char* minutes;
        double read;
    } cases[] = {
        {nullptr, "-1", "30", -5400}, {nullptr, "-1", "-30", -5400}, {nullptr, "0", "-30", -1800},
        {nullptr, "-0", "30", -1800}, {nullptr, "1", "30", 5400},    {nullptr, "-2", "0", -7200},
        {"-1", "2", "30", -37800},    {"1", "-2", "0", -36000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.days ? c.days : "") + " " + c.hours + " " + c.minutes);
        input = FormBase::make<FormDurationInput>();
        if (c.days) {
            input->setWorkingDayLength(28800);
            input->workingDayInput()->setStringValue(c.days);
        }
        input->hourInput()->setStringValue(c.hours);
        input->minuteInput()->setStringValue(c.minutes);
        EXPECT_DOUBLE_EQ(input->value(), c.read);
        // Written back, it shows the minus once, on its first part.
        const double read = input->value();
        input->setValue(read);
        EXPECT_DOUBLE_EQ(input->value(), read);
    }
}

// "two" is no number and counts as 0 h, so only the 5 minutes remain: 300 s.
TEST_F(FormDurationInputTest, TextThatIsNoNumberCountsAsZero) {
    input->hourInput()->setStringValue("two");
    input->minuteInput()->setStringValue("5");
    EXPECT_DOUBLE_EQ(input->value(), 300);
}

}  // namespace
