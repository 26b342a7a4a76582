/*
 * Maps each trigger kind to its form class and builds that form through
 * ShortcutConfigureForm::make, so the whole subclass exists before setUp fills it with the
 * trigger, or with nothing for a new one. The services given are handed on unchanged, including
 * the device watcher and time observer that only some kinds read.
 */
#include "ShortcutConfigureAppForm.h"
#include "ShortcutConfigureCalendarForm.h"
#include "ShortcutConfigureCameraForm.h"
#include "ShortcutConfigureDeviceConnectionForm.h"
#include "ShortcutConfigureEventForms.h"
#include "ShortcutConfigureFocusModeForm.h"
#include "ShortcutConfigureFolderForm.h"
#include "ShortcutConfigureForm.h"
#include "ShortcutConfigureHotkeyForm.h"
#include "ShortcutConfigureMonitorForm.h"
#include "ShortcutConfigureSunForm.h"
#include "ShortcutConfigureTimeForm.h"
#include "ShortcutConfigureWiFiForm.h"
#include "ShortcutPowerStatusForm.h"

// Unlike make, this has no default for services: the caller always supplies them, and make's
// default of Services::shared() is never reached from here.
std::shared_ptr<ShortcutConfigureForm> makeConfigureForm(ShortcutType::Kind kind, std::optional<ShortcutData> data,
                                                         ShortcutConfigureForm::Services services) {
    using Kind = ShortcutType::Kind;
    // Each case moves data and services into make, so neither is used after the switch. The
    // shared_ptr of the concrete kind converts to the base pointer returned.
    switch (kind) {
        case Kind::app:
            return ShortcutConfigureForm::make<ShortcutConfigureAppForm>(std::move(data), std::move(services));
        case Kind::monitor:
            return ShortcutConfigureForm::make<ShortcutConfigureMonitorForm>(std::move(data), std::move(services));
        case Kind::workspace:
            return ShortcutConfigureForm::make<ShortcutConfigureWorkspaceForm>(std::move(data), std::move(services));
        case Kind::appearance:
            return ShortcutConfigureForm::make<ShortcutConfigureAppearanceForm>(std::move(data), std::move(services));
        case Kind::screenLock:
            return ShortcutConfigureForm::make<ShortcutConfigureScreenLockForm>(std::move(data), std::move(services));
        case Kind::loginState:
            return ShortcutConfigureForm::make<ShortcutConfigureLoginForm>(std::move(data), std::move(services));
        case Kind::device:
            return ShortcutConfigureForm::make<ShortcutConfigureDeviceConnectionForm>(std::move(data),
                                                                                      std::move(services));
        case Kind::focus:
            return ShortcutConfigureForm::make<ShortcutConfigureFocusModeForm>(std::move(data), std::move(services));
        case Kind::camera:
            return ShortcutConfigureForm::make<ShortcutConfigureCameraForm>(std::move(data), std::move(services));
        case Kind::sun:
            return ShortcutConfigureForm::make<ShortcutConfigureSunForm>(std::move(data), std::move(services));
        case Kind::wifi:
            return ShortcutConfigureForm::make<ShortcutConfigureWiFiForm>(std::move(data), std::move(services));
        case Kind::folder:
            return ShortcutConfigureForm::make<ShortcutConfigureFolderForm>(std::move(data), std::move(services));
        case Kind::timed:
            return ShortcutConfigureForm::make<ShortcutConfigureTimeForm>(std::move(data), std::move(services));
        case Kind::power:
            return ShortcutConfigureForm::make<ShortcutPowerStatusForm>(std::move(data), std::move(services));
        case Kind::calendar:
            return ShortcutConfigureForm::make<ShortcutConfigureCalendarForm>(std::move(data), std::move(services));
        case Kind::hotkey:
            return ShortcutConfigureForm::make<ShortcutConfigureHotkeyForm>(std::move(data), std::move(services));
        // A kind with no case here yields null, so a caller must check the result before showing
        // it. A new kind gets a form only once it has its own case in this switch.
        default:
            return nullptr;
    }
}
