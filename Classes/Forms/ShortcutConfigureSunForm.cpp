/*
 * Builds the sun trigger's rows: sunrise or sunset, an offset, a line with today's event time, and
 * a hint shown when location access is refused. Each change of event or offset asks for the
 * current location. That answer, or else the stored coordinates, feeds SunCalculator, and the
 * coordinates used become the ones a save stores.
 */
#include "ShortcutConfigureSunForm.h"

#include "DateFormatter.h"
#include "FormElementSeparator.h"
#include "FormViewFactory.h"
#include "StringExtensions.h"
#include "SunCalculator.h"

namespace {

using SunState = ShortcutData::SunState;

}  // namespace

ShortcutConfigureSunForm::ShortcutConfigureSunForm(Services services)
    : ShortcutConfigureForm(std::move(services)),
      sunStateElement_(FormViewFactory::shared()->dropDown()),
      offsetElement_(FormViewFactory::shared()->durationInput()),
      dateElement_(FormViewFactory::shared()->hintText()),
      locationServiveHintElement_(FormViewFactory::shared()->hintText()) {}

std::string ShortcutConfigureSunForm::typeHint() const {
    return localized("TypeSunHint");
}

void ShortcutConfigureSunForm::setupElements() {
    ShortcutConfigureForm::setupElements();
    SunState::Event event = SunState::Event::sunrise;
    double offset = 0;
    if (const SunState* stored = data() ? data()->type.as<SunState>() : nullptr) {
        event = stored->event;
        // A stored trigger without an offset shows zero, and a later save stores that zero
        // explicitly.
        offset = stored->offset.value_or(0);
        latitude_ = stored->latitude;
        longitude_ = stored->longitude;
    }

    sunStateElement_->setLabel(localized("ShortcutSunStateLabel"));
    sunStateElement_->add(
        FormItem::withIntValue(localized("ShortcutSunStateSunRise"), rawValue(SunState::Event::sunrise)));
    sunStateElement_->add(
        FormItem::withIntValue(localized("ShortcutSunStateSunSet"), rawValue(SunState::Event::sunset)));
    sunStateElement_->setSelectedIntValue(rawValue(event));
    add(sunStateElement_);

    offsetElement_->setLabel(localized("ShortcutSunStateOffset"));
    offsetElement_->setValue(offset);
    add(offsetElement_);

    add(FormViewFactory::shared()->separator());

    dateElement_->setLabel(localized("ShortcutSunStateDate"));
    add(dateElement_);

    locationServiveHintElement_->setParseMarkdown(true);
    locationServiveHintElement_->setValue(localized("ShortcutSunStateNoLocationServices"));
    locationServiveHintElement_->setHidden(true);
    add(locationServiveHintElement_);

    std::weak_ptr<Form> weak = weak_from_this();
    // Changes to both the event and the offset recompute the shown time. The weak pointer keeps
    // the handlers from holding the form alive.
    auto changed = [weak](FormElement&) {
        if (auto form = std::static_pointer_cast<ShortcutConfigureSunForm>(weak.lock())) form->updateDate();
    };
    sunStateElement_->setValueChanged(changed);
    offsetElement_->setValueChanged(changed);

    updateDate();
}

void ShortcutConfigureSunForm::updateDate() {
    std::weak_ptr<Form> weak = weak_from_this();
    // Each call starts a new request. The answer returns through a weak pointer, so a form closed
    // before it arrives does nothing.
    location_.request([weak](const std::optional<CLLocation>& location) {
        if (auto form = std::static_pointer_cast<ShortcutConfigureSunForm>(weak.lock()))
            form->locationAnswered(location);
    });
}

void ShortcutConfigureSunForm::locationAnswered(const std::optional<CLLocation>& location) {
    locationServiveHintElement_->setHidden(!location_.accessRefused());

    std::optional<CLLocationCoordinate2D> coordinate;
    if (location) {
        coordinate = location->coordinate();
    } else if (latitude_ && longitude_) {
        coordinate = CLLocationCoordinate2D{*latitude_, *longitude_};
    }
    std::optional<SunCalculator> calculator;
    if (coordinate) calculator = SunCalculator::make(Date::now(), coordinate->latitude, coordinate->longitude);
    // With no coordinate, or when SunCalculator cannot make one for it, the line says there is no
    // place and the earlier coordinates are kept.
    if (!calculator) {
        dateElement_->setValue(localized("ShortcutSunStateNoPlace"));
        return;
    }
    // The place used for the shown time is the one a later save stores.
    latitude_ = coordinate->latitude;
    longitude_ = coordinate->longitude;

    bool sunset = sunStateElement_->selectedIntValue() == rawValue(SunState::Event::sunset);
    std::optional<Date> time = sunset ? calculator->sunset() : calculator->sunrise();
    // A day without the event (polar day or night): the text stays.
    if (!time) return;
    DateFormatter formatter;
    formatter.setDateStyle(DateFormatter::Style::none);
    formatter.setTimeStyle(DateFormatter::Style::longStyle);
    // The offset, in seconds, is added to the event time: a sunset at 20:10 with an offset of
    // -1800 shows 19:40.
    dateElement_->setValue(formatter.string(time->addingTimeInterval(offsetElement_->value())));
}

std::optional<ShortcutType> ShortcutConfigureSunForm::readType() {
    // Nothing chosen is no event: it must not quietly become a sunrise.
    std::optional<long long> chosen = sunStateElement_->selectedIntValue();
    if (!chosen) return std::nullopt;
    std::optional<SunState::Event> event = enumFromRawValue<SunState::Event>(*chosen);
    if (!event) return std::nullopt;
    // The coordinates stay none when neither an answer nor a stored pair gave a place. The offset
    // is always stored, zero included.
    return SunState{.event = *event, .offset = offsetElement_->value(), .latitude = latitude_, .longitude = longitude_};
}
