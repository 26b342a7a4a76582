#include "ShortcutConfigureAppForm.h"
#include "ShortcutConfigureEventForms.h"
#include "ShortcutConfigureForm.h"
#include "ShortcutConfigureMonitorForm.h"

std::shared_ptr<ShortcutConfigureForm> makeConfigureForm(ShortcutType::Kind kind, std::optional<ShortcutData> data,
                                                         ShortcutConfigureForm::Services services) {
    using Kind = ShortcutType::Kind;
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
        default:
            return nullptr;
    }
}
