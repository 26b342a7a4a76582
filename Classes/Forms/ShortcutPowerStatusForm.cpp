/*
 * Builds the power trigger form and reads it back. setupElements fills a drop-down with a prompt
 * and four events and sets the threshold from the stored percentage. It wires the threshold input
 * to thresholdTyped and the drop-down to a handler that enables the input only for battery events,
 * then runs that handler once. readType combines the selected event with threshold_, the last
 * accepted fraction, rather than the field's text.
 */
#include "ShortcutPowerStatusForm.h"

#include <cmath>

#include "FormViewFactory.h"
#include "NumberFormatter.h"
#include "ShortcutFilters.h"
#include "StringExtensions.h"

namespace {

using PowerEvent = ShortcutData::PowerStatus::Event;

// The events appear in this order below the prompt item.
constexpr std::pair<const char*, PowerEvent> kPowerEventEntries[] = {
    {"ShortcutPowerStatusEventACConnected", PowerEvent::acAdapterConnected},
    {"ShortcutPowerStatusEventACDisconnected", PowerEvent::acAdapterDisconnected},
    {"ShortcutPowerStatusEventBatteryAbove", PowerEvent::batteryAbove},
    {"ShortcutPowerStatusEventBatteryBelow", PowerEvent::batteryBelow},
};

// An empty optional never equals either raw value, so no selection counts as a non-battery event.
bool isBatteryEvent(std::optional<long long> raw) {
    return raw == rawValue(PowerEvent::batteryAbove) || raw == rawValue(PowerEvent::batteryBelow);
}

}  // namespace

ShortcutPowerStatusForm::ShortcutPowerStatusForm(Services services)
    : ShortcutConfigureForm(std::move(services)),
      powerStatusElement_(FormViewFactory::shared()->dropDown()),
      batteryCapacityElement_(FormViewFactory::shared()->numberInput()),
      batteryCapacityNotice_(FormViewFactory::shared()->hintText()) {}

std::string ShortcutPowerStatusForm::typeHint() const {
    return localized("TypePowerStatusHint");
}

std::vector<std::string> ShortcutPowerStatusForm::inputValues() const {
    return powerEventNames();
}

void ShortcutPowerStatusForm::setupElements() {
    ShortcutConfigureForm::setupElements();
    // A new trigger defaults to battery-below at the member's starting 0.2.
    PowerEvent event = PowerEvent::batteryBelow;
    if (const auto* stored = data() ? data()->type.as<ShortcutData::PowerStatus>() : nullptr) {
        event = stored->event;
        // A stored level beyond the range stays as it is until one is typed.
        threshold_ = static_cast<double>(stored->percentage) / 100.0;
    }

    powerStatusElement_->setLabel(localized("ShortcutPowerStatusEvent"));
    // The prompt item carries no int value, which is how readType tells it apart from an event.
    powerStatusElement_->add(FormItem(localized("ShortcutPowerSelectPlease"), "", false));
    for (const auto& [key, entry] : kPowerEventEntries) {
        powerStatusElement_->add(FormItem::withIntValue(localized(key), rawValue(entry)));
    }
    add(powerStatusElement_);
    // The selection is set after the items are added, so the matching item exists.
    powerStatusElement_->setSelectedIntValue(rawValue(event));

    auto percent = std::make_shared<NumberFormatter>();
    percent->setNumberStyle(NumberFormatter::Style::percent);
    batteryCapacityElement_->setFormatter(percent);
    batteryCapacityElement_->setLabel(localized("ShortcutPowerStatusBatteryPercentage"));
    batteryCapacityElement_->setValue(threshold_);
    add(batteryCapacityElement_);
    batteryCapacityNotice_->setHidden(true);
    add(batteryCapacityNotice_);

    std::weak_ptr<Form> weak = weak_from_this();
    batteryCapacityElement_->setValueChanged([weak](FormElement&) {
        if (auto form = std::static_pointer_cast<ShortcutPowerStatusForm>(weak.lock())) form->thresholdTyped();
    });
    powerStatusElement_->setValueChanged([weak](FormElement&) {
        auto form = std::static_pointer_cast<ShortcutPowerStatusForm>(weak.lock());
        if (!form) return;
        form->batteryCapacityElement_->setEnabled(isBatteryEvent(form->powerStatusElement_->selectedIntValue()));
    });
    // Running the handler once makes the input's enabled state match the starting event.
    powerStatusElement_->valueChanged()(*powerStatusElement_);
}

void ShortcutPowerStatusForm::thresholdTyped() {
    std::optional<double> typed = batteryCapacityElement_->typedValue();
    // Only a fraction from 0 to 1 is accepted. Anything else leaves threshold_ unchanged.
    const bool good = typed && *typed >= 0 && *typed <= 1;
    if (good) threshold_ = *typed;
    // When the notice is already in the right state, for example hidden for a good value, nothing
    // else changes. threshold_ has already been updated by then.
    if (good == batteryCapacityNotice_->isHidden()) return;
    if (!good) {
        const auto& percent = batteryCapacityElement_->formatter();
        // The kept value is written with the field's own percent formatter, so 0.2 appears as that
        // formatter's text for 20 %.
        std::string kept = percent ? percent->stringFromNumber(threshold_).value_or("") : "";
        batteryCapacityNotice_->setValue(formatted(localized("ShortcutPowerStatusBatteryKept"), {kept}));
    }
    batteryCapacityNotice_->setHidden(good);
}

std::optional<std::int64_t> ShortcutPowerStatusForm::wholePercent(double fraction) {
    // Rounding fixes values that fall just below a whole number: 0.29 gives 28.999…, which rounds
    // to 29.
    double rounded = std::round(fraction * 100.0);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // NaN, infinity and values beyond the int64 range yield no percentage, and readType then
    // yields no payload.
    if (!std::isfinite(rounded) || rounded >= limit || rounded < -limit) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

std::optional<ShortcutType> ShortcutPowerStatusForm::readType() {
    // The prompt carries no number: it is no event, not the first one.
    auto raw = powerStatusElement_->selectedIntValue();
    // The prompt has no int value, so raw is empty and no event is read.
    auto event = raw ? enumFromRawValue<PowerEvent>(*raw) : std::nullopt;
    if (!event) return std::nullopt;
    auto percentage = wholePercent(threshold_);
    if (!percentage) return std::nullopt;
    return ShortcutData::PowerStatus{.event = *event, .percentage = *percentage};
}
