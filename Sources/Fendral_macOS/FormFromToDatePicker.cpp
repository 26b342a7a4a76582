/*
 * Builds a from/to date range out of two date pickers, with a read-only text between them and a
 * spacer after them, all in one horizontal stack view. setup() must run once the element has an
 * owner, because it hands each picker a change handler that holds the element weakly. When the
 * user changes one picker, fromChanged() or toChanged() adjusts the other so the pair stays
 * ordered and both are set or both are empty. It then forwards one change to the element's own
 * handler. The enabled and changed states are read as "either picker" and written to both.
 */
#include "FormFromToDatePicker.h"

#include <cmath>

#include "Calendar.h"
#include "FormDatePicker.h"

namespace {
using enum NSLayoutConstraint::Orientation;

// Each picker starts empty, in date mode and without a clear button. A hugging priority of 1001
// holds it at its natural width, so the spacer (hugging at 250) takes any extra room in the stack.
std::shared_ptr<FormElementDatePicker> makePicker() {
    auto picker = FormBase::make<FormDatePicker>();
    picker->setMode(DatePickerMode::date);
    picker->setShowsClearButton(false);
    picker->setValue(std::nullopt);
    picker->view()->setContentHuggingPriority(1001, horizontal);
    return picker;
}

// Seconds since the start of the date's day in the current calendar.
double timeOfDay(Date date) {
    using C = Calendar::Component;
    // The result counts hour, minute and second, then adds back the sub-second fraction of the
    // reference-date interval. For example, 14:30:05.25 gives 14*3600 + 30*60 + 5 = 52205, plus
    // 0.25, which is 52205.25.
    DateComponents parts = Calendar::autoupdatingCurrent().dateComponents({C::hour, C::minute, C::second}, date);
    double seconds = double(parts.hour.value_or(0)) * 3600 + double(parts.minute.value_or(0)) * 60 +
                     double(parts.second.value_or(0));
    // Keep the part of a second the whole seconds leave.
    double fraction = date.timeIntervalSinceReferenceDate() - std::floor(date.timeIntervalSinceReferenceDate());
    return seconds + fraction;
}
}  // namespace

FormFromToDatePicker::FormFromToDatePicker()
    : fromPicker_(makePicker()),
      toPicker_(makePicker()),
      toTextField_(std::make_shared<NSTextField>()),
      container_(std::make_shared<NSStackView>()) {
    toTextField_->setEditable(false);
    toTextField_->setBezeled(false);
    toTextField_->setDrawsBackground(false);
    toTextField_->setTranslatesAutoresizingMaskIntoConstraints(false);
    toTextField_->cell()->setUsesSingleLineMode(true);
    toTextField_->setLineBreakMode(NSLineBreakMode::byTruncatingTail);
    toTextField_->setContentHuggingPriority(1001, horizontal);
    // The field shows the default separator text until setToText() replaces it.
    toTextField_->setStringValue(toText_);
}

void FormFromToDatePicker::setup() {
    container_->setOrientation(NSUserInterfaceLayoutOrientation::horizontal);
    container_->setDistribution(NSStackViewDistributionGravityAreas);
    container_->setSpacing(4);
    auto spacer = std::make_shared<NSView>();
    spacer->setContentHuggingPriority(250, horizontal);
    // The views go left to right in this order: from picker, separator, to picker, spacer.
    for (const auto& view : {fromPicker_->view(), std::shared_ptr<NSView>(toTextField_), toPicker_->view(), spacer}) {
        container_->addArrangedSubview(view);
    }
    // Both handlers capture a weak reference, so the pickers the element owns do not keep it
    // alive.
    auto weak = weakSelf<FormFromToDatePicker>();
    fromPicker_->setValueChanged([weak](FormElement&) {
        if (auto self = weak.lock()) self->fromChanged();
    });
    toPicker_->setValueChanged([weak](FormElement&) {
        if (auto self = weak.lock()) self->toChanged();
    });
}

void FormFromToDatePicker::setMode(DatePickerMode mode) {
    mode_ = mode;
    fromPicker_->setMode(mode);
    toPicker_->setMode(mode);
}

void FormFromToDatePicker::setShowsClearButton(bool showsClearButton) {
    showsClearButton_ = showsClearButton;
    // Only the from picker gets a clear button. Clearing it empties the to picker through
    // fromChanged().
    fromPicker_->setShowsClearButton(showsClearButton);
}

void FormFromToDatePicker::setToText(std::string toText) {
    toText_ = std::move(toText);
    toTextField_->setStringValue(toText_);
}

// The element counts as enabled while either picker is.
bool FormFromToDatePicker::enabled() const { return fromPicker_->enabled() || toPicker_->enabled(); }

void FormFromToDatePicker::setEnabled(bool enabled) {
    FormBase::setEnabled(enabled);
    fromPicker_->setEnabled(enabled);
    toPicker_->setEnabled(enabled);
}

bool FormFromToDatePicker::hasChanges() const { return fromPicker_->hasChanges() || toPicker_->hasChanges(); }

void FormFromToDatePicker::setHasChanges(bool hasChanges) {
    FormBase::setHasChanges(hasChanges);
    fromPicker_->setHasChanges(hasChanges);
    toPicker_->setHasChanges(hasChanges);
}

std::vector<std::shared_ptr<NSView>> FormFromToDatePicker::keyViews() {
    auto views = fromPicker_->keyViews();
    auto toViews = toPicker_->keyViews();
    // Tabbing visits the from picker's key views first, then the to picker's.
    views.insert(views.end(), toViews.begin(), toViews.end());
    return views;
}

bool FormFromToDatePicker::isAfter(Date from, Date to) const {
    // In time mode the day is ignored. From 23:00 on one day and to 01:00 four days later counts
    // as inverted, since 82800 > 3600.
    if (mode_ == DatePickerMode::time) return timeOfDay(from) > timeOfDay(to);
    return from > to;
}

void FormFromToDatePicker::fromChanged() {
    auto from = fromPicker_->value();
    auto to = toPicker_->value();
    // There are three cases. A cleared from clears to. A new from with an empty to fills to. A
    // from after an existing to drags to forward onto from.
    if (!from) {
        toPicker_->setValue(std::nullopt);
    } else if (!to) {
        // For example, with a prompt of 09:00 and a new from of 10:00 in time mode, to becomes
        // 10:00. With a from of 08:00, to takes the prompt of 09:00.
        Date prompt = toPicker_->promptValue();
        // The prompt may lie before the new from date: the rule below then
        // moves it along.
        toPicker_->setValue(isAfter(*from, prompt) ? *from : prompt);
    } else if (isAfter(*from, *to)) {
        toPicker_->setValue(*from);
    }
    report();
}

void FormFromToDatePicker::toChanged() {
    auto from = fromPicker_->value();
    auto to = toPicker_->value();
    // This mirrors fromChanged(). A cleared to clears from, and a to set while from is empty
    // copies itself into from rather than using a prompt. A to before from pulls from back onto
    // it.
    if (!to) {
        fromPicker_->setValue(std::nullopt);
    } else if (!from) {
        fromPicker_->setValue(*to);
    } else if (isAfter(*from, *to)) {
        fromPicker_->setValue(*to);
    }
    report();
}

void FormFromToDatePicker::report() {
    // Holding a strong reference keeps the element alive even if the handler releases its last
    // owner during the call.
    auto keep = shared_from_this();
    if (auto handler = valueChanged()) handler(*this);
}
