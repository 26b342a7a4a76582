#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FormElementDropDown.h"
#include "FormElementHintText.h"
#include "FormElementNumberInput.h"
#include "ShortcutConfigureForm.h"

// The power trigger's form: adapter connected or disconnected, or the
// battery passing a threshold typed as a percentage (held as a fraction:
// 0.2 is 20 %; a bare number is a percentage too). Text that is no level
// from 0 to 100 % keeps the last good threshold, and a notice under the
// input says which. The threshold input is enabled only for the two battery
// events, but its value is saved for every event. Made and owned like every
// trigger form (ShortcutConfigureForm::make); main thread only.
class ShortcutPowerStatusForm : public ShortcutConfigureForm {
public:
    explicit ShortcutPowerStatusForm(Services services);

    const std::shared_ptr<FormElementDropDown>& powerStatusElement() const { return powerStatusElement_; }
    const std::shared_ptr<FormElementNumberInput>& batteryCapacityElement() const { return batteryCapacityElement_; }
    // Shown while the typed threshold is refused.
    const std::shared_ptr<FormElementHintText>& batteryCapacityNotice() const { return batteryCapacityNotice_; }

    std::string typeHint() const override;
    std::vector<std::string> inputValues() const override;
    std::optional<ShortcutType::Kind> kind() const override { return ShortcutType::Kind::power; }

    // The threshold in whole percent for a fraction: the nearest whole
    // number, since the hundredfold of a shown whole percentage can fall
    // just below it (0.29 * 100 is 28.999…). None for a fraction whose
    // hundredfold is not finite or does not fit the stored integer.
    static std::optional<std::int64_t> wholePercent(double fraction);

protected:
    void setupElements() override;
    // Stops on no event chosen (or the prompt), and on a threshold that
    // wholePercent cannot store.
    std::optional<ShortcutType> readType() override;

private:
    // Takes a typed level from 0 to 100 %, else keeps the last one and says so.
    void thresholdTyped();

    const std::shared_ptr<FormElementDropDown> powerStatusElement_;
    const std::shared_ptr<FormElementNumberInput> batteryCapacityElement_;
    const std::shared_ptr<FormElementHintText> batteryCapacityNotice_;
    // The last good threshold, as a fraction.
    double threshold_ = 0.2;
};
