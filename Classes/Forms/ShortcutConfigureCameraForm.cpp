/*
 * Builds the camera trigger's form: an on/off event choice, taken from the stored trigger or set
 * to on by default, and a notice about camera access that updateAuthHint shows or hides. Access is
 * asked for only while it is undecided. The system's answer is passed to the main queue and, if
 * the form still exists, refreshes the notice.
 */
#include "ShortcutConfigureCameraForm.h"

#include "AVCaptureDevice.h"
#include "DispatchQueue.h"
#include "FormViewFactory.h"
#include "ShortcutFilters.h"
#include "StringExtensions.h"

using Camera = ShortcutData::Camera;

ShortcutConfigureCameraForm::ShortcutConfigureCameraForm(Services services)
    : ShortcutConfigureForm(std::move(services)),
      cameraEventElement_(FormViewFactory::shared()->buttonSelection()),
      cameraAuthHint_(FormViewFactory::shared()->hintText()) {}

std::string ShortcutConfigureCameraForm::typeHint() const {
    return localized("TypeCameraHint");
}

std::vector<std::string> ShortcutConfigureCameraForm::inputValues() const {
    return cameraEventNames();
}

void ShortcutConfigureCameraForm::setupElements() {
    ShortcutConfigureForm::setupElements();
    // When access has already been granted or refused, no question is asked; the notice alone
    // reflects the status.
    if (AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo) == AVAuthorizationStatus::notDetermined) {
        std::weak_ptr<Form> weak = weak_from_this();
        AVCaptureDevice::requestAccessForMediaType(AVMediaTypeVideo, [weak](bool) {
            // The answer comes on the system's thread.
            DispatchQueue::main().async([weak] {
                if (auto form = std::static_pointer_cast<ShortcutConfigureCameraForm>(weak.lock()))
                    form->updateAuthHint();
            });
        });
    }
    const auto* stored = data() ? data()->type.as<Camera>() : nullptr;
    Camera::Event event = stored ? stored->event : Camera::Event::on;

    cameraEventElement_->setLabel(localized("ShortcutCameraEventLabel"));
    cameraEventElement_->setButtons({{rawValue(Camera::Event::on), localized("ShortcutCameraEventOn")},
                                     {rawValue(Camera::Event::off), localized("ShortcutCameraEventOff")}});
    // A stored event not offered by the two buttons would match no tag.
    cameraEventElement_->setSelectedTag(static_cast<long>(rawValue(event)));
    add(cameraEventElement_);

    // The notice text is parsed as Markdown.
    cameraAuthHint_->setParseMarkdown(true);
    cameraAuthHint_->setValue(localized("ShortcutCameraAuthHint"));
    add(cameraAuthHint_);
    // Sets the notice for the status at build time; a pending question updates it again later.
    updateAuthHint();
}

void ShortcutConfigureCameraForm::updateAuthHint() {
    auto status = AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo);
    // Shown for every other status, such as denied or restricted. An undecided status stays hidden
    // because the question is still open.
    cameraAuthHint_->setHidden(status == AVAuthorizationStatus::authorized ||
                               status == AVAuthorizationStatus::notDetermined);
}

std::optional<ShortcutType> ShortcutConfigureCameraForm::readType() {
    // A tag that maps to no event gives no trigger.
    auto event = enumFromRawValue<Camera::Event>(cameraEventElement_->selectedTag());
    if (!event) return std::nullopt;
    // The trigger is bound to no camera: a stored name and id are dropped.
    return Camera{.event = *event};
}
