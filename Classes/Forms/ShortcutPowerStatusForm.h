#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FormElementDropDown.h"
#include "FormElementNumberInput.h"
#include "ShortcutConfigureForm.h"

// The power trigger's form: adapter connected or disconnected, or the
// battery passing a threshold typed as a percentage (held as a fraction:
// 0.2 is 20 %). The threshold input is enabled only for the two battery
// events, but its value is saved for every event. Made and owned like every
// trigger form (ShortcutConfigureForm::make); main thread only.
class ShortcutPowerStatusForm : public ShortcutConfigureForm {
public:
    explicit ShortcutPowerStatusForm(Services services);

    const std::shared_ptr<FormElementDropDown>& powerStatusElement() const { return powerStatusElement_; }
    const std::shared_ptr<FormElementNumberInput>& batteryCapacityElement() const { return batteryCapacityElement_; }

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
    const std::shared_ptr<FormElementDropDown> powerStatusElement_;
    const std::shared_ptr<FormElementNumberInput> batteryCapacityElement_;
};
