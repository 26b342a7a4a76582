#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FormElementDropDown.h"
#include "FormElementDurationInput.h"
#include "FormElementHintText.h"
#include "FormLocationRequest.h"
#include "ShortcutConfigureForm.h"

// Sunrise or sunset, moved by an offset. The form shows when today's event
// happens here: it asks for the location when it is built and after every
// change of the event or the offset, and falls back on the coordinate the
// trigger was saved with. The coordinate it last used is saved with the
// trigger, for the sun observer to fall back on. Without any place the row
// says what is missing and that the trigger is planned once a location
// service answers (the sun observer keeps asking).
class ShortcutConfigureSunForm : public ShortcutConfigureForm {
public:
    explicit ShortcutConfigureSunForm(Services services);

    std::string typeHint() const override;
    std::vector<std::string> inputValues() const override { return {"sunrise", "sunset"}; }
    std::optional<ShortcutType::Kind> kind() const override { return ShortcutType::Kind::sun; }

    const std::shared_ptr<FormElementDropDown>& sunStateElement() const { return sunStateElement_; }
    const std::shared_ptr<FormElementDurationInput>& offsetElement() const { return offsetElement_; }
    const std::shared_ptr<FormElementHintText>& dateElement() const { return dateElement_; }
    const std::shared_ptr<FormElementHintText>& locationServiveHintElement() const {
        return locationServiveHintElement_;
    }
    const std::shared_ptr<LocationResolver>& locationResolver() const { return location_.locationResolver(); }
    std::optional<double> latitude() const { return latitude_; }
    std::optional<double> longitude() const { return longitude_; }

    // Asks for the location and shows today's time of the chosen event.
    void updateDate();

protected:
    void setupElements() override;
    std::optional<ShortcutType> readType() override;

private:
    void locationAnswered(const std::optional<CLLocation>& location);

    const std::shared_ptr<FormElementDropDown> sunStateElement_;
    const std::shared_ptr<FormElementDurationInput> offsetElement_;
    const std::shared_ptr<FormElementHintText> dateElement_;
    const std::shared_ptr<FormElementHintText> locationServiveHintElement_;
    FormLocationRequest location_;
    std::optional<double> latitude_;
    std::optional<double> longitude_;
};
