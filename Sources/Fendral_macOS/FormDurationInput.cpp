/*
 * Builds a row of number fields for working days, hours and minutes, followed by a lock button,
 * and converts between their texts and one signed length in seconds. setup clears the stack and
 * builds it again each time, and setWorkingDayLength calls it, so a new day length leaves new
 * fields. value() adds each field's absolute count times its unit; setValue splits a length back
 * by floor division. isLocked_ holds the lock, and applyLockState pushes it to the fields and the
 * button together with the base's enabled flag.
 */
#include "FormDurationInput.h"

#include <cmath>

#include "FormResource.h"

namespace {
using enum NSLayoutConstraint::Orientation;
// Counts shown in a field stay within what a 64-bit integer holds.
constexpr double largestCount = 9.0e18;

double bounded(double count) { return std::min(count, largestCount); }

bool startsWithMinus(const std::string& text) {
    // Leading spaces and tabs are skipped; blank text has no minus.
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    // ASCII hyphen-minus or U+2212 MINUS SIGN, as ICU writes it in some locales.
    return text[first] == '-' || text.compare(first, 3, "\xE2\x88\x92") == 0;
}
}  // namespace

FormDurationInput::FormDurationInput()
    : lockButton_(std::make_shared<NSButton>()),
      formatter_(std::make_shared<NumberFormatter>()),
      container_(std::make_shared<NSStackView>()) {
    formatter_->setNumberStyle(NumberFormatter::Style::decimal);
    // Whole numbers only, rounded half-even: 2.5 shows as "2" and 3.5 as "4"; no grouping, so 1200
    // stays "1200".
    formatter_->setRoundingMode(NumberFormatter::RoundingMode::halfEven);
    formatter_->setMinimumFractionDigits(0);
    formatter_->setMaximumFractionDigits(0);
    formatter_->setUsesGroupingSeparator(false);

    lockButton_->setButtonType(NSButton::ButtonType::toggle);
    lockButton_->setBordered(false);
    lockButton_->setImagePosition(NSImageOnly);
    lockButton_->setImage(NSImage::named(NSImageNameLockUnlockedTemplate));
    // The toggle shows the alternate, locked image while its state is on.
    lockButton_->setAlternateImage(NSImage::named(NSImageNameLockLockedTemplate));
    lockButton_->setWantsLayer(true);
    lockButton_->setToolTip(FormResource::localizedString("FormLockDurationLabel"));
    lockButton_->sizeToFit();
}

std::shared_ptr<NSTextField> FormDurationInput::makeInput() const {
    auto field = std::make_shared<NSTextField>();
    field->setEditable(true);
    field->setBezelStyle(NSTextField::BezelStyle::roundedBezel);
    field->setFormatter(formatter_);
    field->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Fields are narrower when a days field shares the row.
    field->widthAnchor().constraintEqualToConstant(workingDayLength_ > 0 ? 50 : 55)->setActive(true);
    return field;
}

std::shared_ptr<NSTextField> FormDurationInput::makeLabel(const char* key) {
    auto label = NSTextField::labelWithString(FormResource::localizedString(key));
    label->setDrawsBackground(false);
    label->setEditable(false);
    label->setBezeled(false);
    label->setAlignment(NSTextAlignment::right);
    label->setMaximumNumberOfLines(1);
    label->setLineBreakMode(NSLineBreakMode::byTruncatingTail);
    return label;
}

void FormDurationInput::setup() {
    workingDayInput_.reset();
    hourInput_.reset();
    minuteInput_.reset();
    workingDayLabel_.reset();
    hourLabel_.reset();
    minuteLabel_.reset();
    // The subviews are copied in the init-statement, so removing them does not disturb the loop.
    // Each view leaves both the arranged list and the view tree, so a repeated setup starts from
    // an empty row.
    for (auto subviews = container_->subviews(); const auto& subview : subviews) {
        container_->removeArrangedSubview(subview.get());
        subview->removeFromSuperview();
    }
    container_->setOrientation(NSUserInterfaceLayoutOrientation::horizontal);
    container_->setDistribution(NSStackViewDistributionGravityAreas);

    // The days field and label exist only while a day has a length.
    if (workingDayLength_ > 0) {
        workingDayInput_ = makeInput();
        workingDayLabel_ = makeLabel("FormWorkingDayShort");
        container_->addArrangedSubview(workingDayInput_);
        container_->addArrangedSubview(workingDayLabel_);
    }
    hourInput_ = makeInput();
    hourLabel_ = makeLabel("FormHourSemiShort");
    minuteInput_ = makeInput();
    minuteLabel_ = makeLabel("FormMinuteSemiShort");
    for (const auto& view : std::initializer_list<std::shared_ptr<NSView>>{hourInput_, hourLabel_, minuteInput_,
                                                                           minuteLabel_}) {
        container_->addArrangedSubview(view);
    }
    // 20 points separate the minutes label from the lock button.
    container_->setCustomSpacing(20, minuteLabel_.get());
    container_->addArrangedSubview(lockButton_);
    auto self = sharedSelf<FormDurationInput>();
    lockButton_->setAction(self, &FormDurationInput::lockButtonClickedWithButton);

    std::shared_ptr<NSTextFieldDelegate> delegate = self;
    for (const auto& field : inputs()) field->setDelegate(delegate);
    // The new fields start enabled, so the hide and lock state are applied to them again.
    lockButton_->setHidden(hideLock_);
    applyLockState();
}

std::vector<std::shared_ptr<NSTextField>> FormDurationInput::inputs() const {
    std::vector<std::shared_ptr<NSTextField>> fields;
    for (const auto& field : {workingDayInput_, hourInput_, minuteInput_}) {
        if (field) fields.push_back(field);
    }
    return fields;
}

std::vector<std::shared_ptr<NSView>> FormDurationInput::keyViews() {
    std::vector<std::shared_ptr<NSView>> views;
    for (const auto& field : inputs()) views.push_back(field);
    return views;
}

void FormDurationInput::applyLockState() {
    for (const auto& field : inputs()) {
        // validateEditing first commits text still being edited, before the field may be disabled.
        field->validateEditing();
        // Enabled only while the element is enabled and not locked.
        field->setEnabled(enabled() && !isLocked_);
    }
    lockButton_->setState(isLocked_ ? NSControlStateValueOn : NSControlStateValueOff);
}

void FormDurationInput::setHideLock(bool hideLock) {
    hideLock_ = hideLock;
    lockButton_->setHidden(hideLock);
    if (!hideLock) return;
    isLocked_ = false;
    applyLockState();
}

void FormDurationInput::setIsLocked(bool isLocked) {
    isLocked_ = isLocked;
    applyLockState();
}

void FormDurationInput::setWorkingDayLength(double workingDayLength) {
    workingDayLength_ = workingDayLength;
    setup();
}

void FormDurationInput::setEnabled(bool enabled) {
    FormBase::setEnabled(enabled);
    for (const auto& field : inputs()) field->setEnabled(enabled && !isLocked_);
}

double FormDurationInput::value() const {
    // Before setup has built the fields, the length is 0.
    if (!hourInput_ || !minuteInput_) return 0;
    bool negative = false;
    auto count = [&](const std::shared_ptr<NSTextField>& field) {
        const std::string text = field->stringValue();
        // Text the formatter cannot read counts as 0.
        const double typed = formatter_->numberFromString(text).value_or(0);
        // "-0" counts too: the minus belongs to the whole length.
        if (typed < 0 || (typed == 0 && startsWithMinus(text))) negative = true;
        return std::fabs(typed);
    };
    double result = 0;
    if (workingDayInput_ && workingDayLength_ > 0) result += count(workingDayInput_) * workingDayLength_;
    // With a day of 28800 s, "1", "2", "30" give 28800 + 7200 + 1800 = 37800; "-1" h "30" min
    // gives 3600 + 1800 = 5400, negated to -5400.
    result += count(hourInput_) * 3600 + count(minuteInput_) * 60;
    // A lone "-0" gives 0, not a negative zero.
    return negative && result != 0 ? -result : result;
}

std::string FormDurationInput::text(double count) const {
    return formatter_->stringFromNumber(count).value_or("0");
}

void FormDurationInput::setValue(double value) {
    const double sign = value < 0 ? -1 : 1;
    // Infinity and NaN are shown as 0; NaN is not below 0, so its sign stays positive.
    double rest = std::isfinite(value) ? std::fabs(value) : 0;
    double days = 0;
    if (workingDayLength_ > 0) {
        // For -37800 with a 28800 s day: days 1, rest 9000, hours 2, minutes 30, shown as "-1",
        // "2", "30".
        days = bounded(std::floor(rest / workingDayLength_));
        // The max keeps rounding in floor and the multiplication from leaving a negative rest.
        rest = std::max(0.0, rest - days * workingDayLength_);
    }
    const double hours = bounded(std::floor(rest / 3600));
    const double minutes = bounded(std::max(0.0, std::floor((rest - hours * 3600) / 60)));
    // The minus once, on the first part that is not 0: "-1" h "30" min.
    bool signShown = false;
    auto shown = [&](double count) {
        // Zeros never carry the minus, so -1800 shows as "0" h "-30" min.
        if (count == 0 || signShown) return count;
        signShown = true;
        return sign * count;
    };
    if (workingDayInput_) workingDayInput_->setStringValue(text(shown(days)));
    if (hourInput_) hourInput_->setStringValue(text(shown(hours)));
    if (minuteInput_) minuteInput_->setStringValue(text(shown(minutes)));
}

void FormDurationInput::lockButtonClickedWithButton(NSButton*) {
    isLocked_ = !isLocked_;
    applyLockState();
    // The handler runs after the new state has reached the fields; a lock click does not count as
    // a value change.
    if (auto handler = lockButtonClicked_) handler();
}

void FormDurationInput::notifyValueChange() { reportUserChange(); }

// Only keystrokes report; leaving a field does not rewrite its text.
void FormDurationInput::controlTextDidChange(const NSControlTextNotification&) { notifyValueChange(); }
