#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FormElementButtonSelection.h"
#include "FormElementHintText.h"
#include "ShortcutConfigureForm.h"

// The camera trigger's form: whether the trigger fires when a camera turns
// on or off; it is bound to no camera. A form built while camera access is
// undecided asks for it; while access is refused a notice says so, and the
// trigger can still be saved.
//
// Main thread; the answer to the question is handed to the main loop and
// holds the form weakly.
class ShortcutConfigureCameraForm : public ShortcutConfigureForm {
public:
    explicit ShortcutConfigureCameraForm(Services services);

    std::string typeHint() const override;
    std::vector<std::string> inputValues() const override;
    std::optional<ShortcutType::Kind> kind() const override { return ShortcutType::Kind::camera; }

    const std::shared_ptr<FormElementButtonSelection>& cameraEventElement() const { return cameraEventElement_; }
    const std::shared_ptr<FormElementHintText>& cameraAuthHint() const { return cameraAuthHint_; }

protected:
    void setupElements() override;
    std::optional<ShortcutType> readType() override;

private:
    // Shows the notice exactly while access is refused.
    void updateAuthHint();

    std::shared_ptr<FormElementButtonSelection> cameraEventElement_;
    std::shared_ptr<FormElementHintText> cameraAuthHint_;
};
