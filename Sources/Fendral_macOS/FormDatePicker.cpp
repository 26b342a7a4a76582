/*
 * Builds and drives the date row. DatePickerView::make places each picker in its container and
 * routes the actions of both pickers and the check box to the view, then setupView lays out the
 * row and updateState sets the controls. An edit goes from a picker to updateValue, which merges
 * the two pickers' fields through the current calendar, then to setValue and updatePickers, and
 * last to report, which calls valueChanged_. FormDatePicker::setup connects that handler to
 * reportUserChange. FormDatePicker copies mode, check box and enabled state into the view, then
 * calls setupView or updateState itself, because the view's own setters only store.
 */
#include "FormDatePicker.h"

#include "Calendar.h"

namespace {
using enum NSLayoutConstraint::Orientation;
}

// Each picker starts on the current time; only setValue or setPromptValue on the owning row
// overwrite what it shows.
CustomDatePicker::CustomDatePicker() : NSDatePicker(CGRect()) {
    // Takes the font of a default text field, so the picker text matches the form's other inputs.
    setFont(NSTextField().font());
    setBezeled(false);
    setBordered(false);
    setDatePickerElements(NSDatePickerElementFlags::yearMonthDay);
    setDatePickerMode(NSDatePickerMode::single);
    setDatePickerStyle(NSDatePickerStyle::textField);
    setDateValue(Date::now());
    setPresentsCalendarOverlay(true);
}

DatePickerContainer::DatePickerContainer() : NSView(CGRect()), picker_(std::make_shared<CustomDatePicker>()) {}

DatePickerView::DatePickerView()
    : NSStackView(CGRect(0, 0, 215, 22)),
      backgroundTextField_(std::make_shared<NSTextField>()),
      datePickerContainer_(std::make_shared<DatePickerContainer>()),
      timePickerContainer_(std::make_shared<DatePickerContainer>()),
      clearDateButton_(NSButton::checkboxWithTitle("")),
      promptValue_(Date::now()),
      lastChanged_(Date::now()) {
    // The low resistance lets the check box be squeezed horizontally before views that resist more
    // when the row is too narrow.
    clearDateButton_->setContentCompressionResistancePriority(250, horizontal);
    clearDateButton_->setAlignment(NSTextAlignment::left);
    clearDateButton_->setImagePosition(NSImageLeft);
    backgroundTextField_->setBezelStyle(NSTextField::BezelStyle::roundedBezel);
    backgroundTextField_->setEditable(false);
    backgroundTextField_->setSelectable(false);
    // The field stretches to the row's 22 points; a text field's own
    // vertical hugging would tie with the row's and squeeze it to one line.
    backgroundTextField_->setContentHuggingPriority(249, NSLayoutConstraint::Orientation::vertical);
    datePicker().setDatePickerElements(NSDatePickerElementFlags::yearMonthDay);
    timePicker().setDatePickerElements(NSDatePickerElementFlags::hourMinute);
    // Sized to its hour and minute fields, so the time container is only as wide as the time.
    timePicker().sizeToFit();
}

std::shared_ptr<DatePickerView> DatePickerView::make() {
    auto view = std::make_shared<DatePickerView>();
    // The containers hold their pickers by constraints, which need owners.
    for (const auto& container : {view->datePickerContainer_, view->timePickerContainer_}) {
        const auto& picker = container->picker();
        picker->setTranslatesAutoresizingMaskIntoConstraints(false);
        container->addSubview(picker);
        NSLayoutConstraint::activate({
            container->leftAnchor().constraintEqualTo(picker->leftAnchor()),
            container->rightAnchor().constraintEqualTo(picker->rightAnchor()),
            container->topAnchor().constraintEqualTo(picker->topAnchor(), -2),
            container->bottomAnchor().constraintEqualTo(picker->bottomAnchor()),
        });
    }
    view->datePicker().setAction(view, &DatePickerView::datePickerChanged);
    view->timePicker().setAction(view, &DatePickerView::timePickerChanged);
    view->clearDateButton_->setAction(view, &DatePickerView::clearButtonClicked);
    // Lays out the default dateTime row with its check box, then matches the enabled state and the
    // check box to the still empty value.
    view->setupView();
    view->updateState();
    return view;
}

// Rebuilds the row from nothing, so it can run again after every change of mode or check box.
void DatePickerView::setupView() {
    backgroundTextField_->removeFromSuperview();
    // Iterates over a copy, because removeFromSuperview changes subviews() while the loop runs.
    for (auto subview : std::vector<std::shared_ptr<NSView>>(subviews())) subview->removeFromSuperview();
    setOrientation(NSUserInterfaceLayoutOrientation::horizontal);
    setDistribution(NSStackViewDistributionGravityAreas);
    setAlignment(NSLayoutAttribute::centerY);
    NSEdgeInsets insets = edgeInsets();
    insets.left = 7;
    insets.right = 7;
    // With the check box the left inset is 0, so the box sits at the row's edge, 16 points before
    // the first picker.
    if (showsClearButton_) {
        insets.left = 0;
        addArrangedSubview(clearDateButton_);
        setCustomSpacing(16, clearDateButton_.get());
    }
    setEdgeInsets(insets);
    std::vector<std::shared_ptr<DatePickerContainer>> added;
    // time gives only the time container, date only the date container, and dateTime both with the
    // date first. So `added` is never empty for these three modes, and front() and back() below
    // are valid.
    if (mode_ != DatePickerMode::time) added.push_back(datePickerContainer_);
    if (mode_ != DatePickerMode::date) added.push_back(timePickerContainer_);
    for (const auto& container : added) addArrangedSubview(container);

    backgroundTextField_->removeConstraints(std::vector<NSLayoutConstraintPtr>(backgroundTextField_->constraints()));
    // A plain subview, not an arranged one, so the stack does not place it. Being below the
    // pickers, it draws behind them as their shared frame.
    addSubview(backgroundTextField_, NSWindowOrderingMode::below, nullptr);
    backgroundTextField_->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The field spans the full height and reaches 7 points past the first and last picker. Without
    // the check box the insets are also 7, so it fills the row; with it, the field starts within
    // the 16-point gap after the box.
    NSLayoutConstraint::activate({
        backgroundTextField_->topAnchor().constraintEqualTo(topAnchor()),
        backgroundTextField_->bottomAnchor().constraintEqualTo(bottomAnchor()),
        backgroundTextField_->leftAnchor().constraintEqualTo(added.front()->leftAnchor(), -7),
        backgroundTextField_->rightAnchor().constraintEqualTo(added.back()->rightAnchor(), 7),
    });
}

void DatePickerView::updateState() {
    backgroundTextField_->setAlphaValue(1.0);
    // Example: enabled with no value leaves both pickers disabled, while the check box stays
    // enabled and off, so it can switch a value on.
    bool pickersEnabled = isEnabled_ && value_.has_value();
    datePicker().setEnabled(pickersEnabled);
    timePicker().setEnabled(pickersEnabled);
    clearDateButton_->setEnabled(isEnabled_);
    clearDateButton_->setHidden(!showsClearButton_);
    clearDateButton_->setState(value_ ? NSControlStateValueOn : NSControlStateValueOff);
}

void DatePickerView::setValue(std::optional<Date> value) {
    value_ = value;
    updatePickers();
}

void DatePickerView::setPromptValue(Date promptValue) {
    promptValue_ = promptValue;
    updatePickers();
}

void DatePickerView::updatePickers() {
    // Both pickers get the same instant. In dateTime the date picker shows its day and the time
    // picker its hour and minute.
    Date shown = value_.value_or(promptValue_);
    datePicker().setDateValue(shown);
    timePicker().setDateValue(shown);
    updateState();
}

void DatePickerView::report() {
    // Calls a copy of the handler, so the handler may replace valueChanged_ while it runs.
    if (auto handler = valueChanged_) handler(*this);
}

void DatePickerView::clearButtonClicked(NSButton* button) {
    // On means the box was just checked: the value becomes the prompt the pickers already showed.
    // Off, or a null sender, clears the value. Both cases report.
    if (button && button->state() == NSControlStateValueOn) {
        setValue(promptValue_);
    } else {
        setValue(std::nullopt);
    }
    report();
}

void DatePickerView::datePickerChanged(NSDatePicker*) {
    updateValue();
    report();
}

void DatePickerView::timePickerChanged(NSDatePicker*) {
    updateValue();
    report();
}

void DatePickerView::updateValue() {
    using C = Calendar::Component;
    Date dateShown = datePicker().dateValue();
    Date timeShown = timePicker().dateValue();
    Calendar calendar = Calendar::autoupdatingCurrent();
    DateComponents components;
    // Example in dateTime: the date picker moved to day D while the time picker shows 14:30 gives
    // D at 14:30. Seconds are never requested, so they come out as zero.
    switch (mode_) {
    case DatePickerMode::time:
        // The time on the day it is shown on: hour and minute alone would
        // make a date in the calendar's first year, where every zone keeps
        // its local mean time.
        components = calendar.dateComponents({C::year, C::month, C::day, C::hour, C::minute}, timeShown);
        break;
    case DatePickerMode::date:
        components = calendar.dateComponents({C::year, C::month, C::day}, dateShown);
        break;
    case DatePickerMode::dateTime: {
        components = calendar.dateComponents({C::year, C::month, C::day, C::hour, C::minute}, dateShown);
        DateComponents time = calendar.dateComponents({C::hour, C::minute}, timeShown);
        components.hour = time.hour;
        components.minute = time.minute;
        break;
    }
    }
    // Stamped before setValue, so the handler called by report sees the new time.
    lastChanged_ = Date::now();
    setValue(calendar.date(components));
}

CGSize DatePickerView::intrinsicContentSize() const {
    // The height is fixed at 22, whatever the pickers ask for; the width follows the arranged
    // views.
    return CGSize(NSStackView::intrinsicContentSize().width, 22);
}

FormDatePicker::FormDatePicker() : lastChanged_(Date::now()), datePicker_(DatePickerView::make()) {}

void FormDatePicker::setup() {
    // Captured weakly, because the view stores this closure and the element owns the view; a
    // strong capture would make a cycle.
    datePicker_->setValueChanged([weak = weakSelf<FormDatePicker>()](DatePickerView&) {
        if (auto self = weak.lock()) self->reportUserChange();
    });
}

void FormDatePicker::setLastChanged(Date lastChanged) {
    lastChanged_ = lastChanged;
    datePicker_->setLastChanged(lastChanged);
}

void FormDatePicker::setMode(DatePickerMode mode) {
    mode_ = mode;
    // The view's setMode only stores, so setupView rebuilds the row. keyViews reads mode_ from
    // here.
    datePicker_->setMode(mode);
    datePicker_->setupView();
}

void FormDatePicker::setShowsClearButton(bool showsClearButton) {
    showsClearButton_ = showsClearButton;
    datePicker_->setShowsClearButton(showsClearButton);
    // updateState shows or hides the check box; setupView adds it to the row or leaves it out.
    datePicker_->updateState();
    datePicker_->setupView();
}

void FormDatePicker::setEnabled(bool enabled) {
    FormBase::setEnabled(enabled);
    datePicker_->setIsEnabled(enabled);
    datePicker_->datePicker().setEnabled(enabled);
    datePicker_->timePicker().setEnabled(enabled);
    datePicker_->clearDateButton()->setEnabled(enabled);
    // Runs last, so with no value the pickers end up disabled even when `enabled` is true.
    datePicker_->updateState();
}

std::vector<std::shared_ptr<NSView>> FormDatePicker::keyViews() {
    std::shared_ptr<NSView> date = datePicker_->datePickerContainer()->picker();
    std::shared_ptr<NSView> time = datePicker_->timePickerContainer()->picker();
    // Lists the pickers the row shows, in the order they are laid out. The return after the switch
    // covers values outside the three modes.
    switch (mode_) {
    case DatePickerMode::time:
        return {time};
    case DatePickerMode::date:
        return {date};
    case DatePickerMode::dateTime:
        return {date, time};
    }
    return {};
}
