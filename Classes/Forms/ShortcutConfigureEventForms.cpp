#include "ShortcutConfigureEventForms.h"

#include "FormViewFactory.h"
#include "StringExtensions.h"

namespace {

// The raw value of the stored payload's event when the trigger is of that kind.
template <class Payload>
std::optional<long> storedEventTag(const std::optional<ShortcutData>& data) {
    if (!data) return std::nullopt;
    const Payload* payload = data->type.as<Payload>();
    if (!payload) return std::nullopt;
    return static_cast<long>(rawValue(payload->event));
}

// The payload whose event has the selected tag as raw value; none for a
// tag that is no event.
template <class Payload>
std::optional<ShortcutType> eventType(long tag) {
    auto event = enumFromRawValue<decltype(Payload::event)>(tag);
    if (!event) return std::nullopt;
    return ShortcutType(Payload{.event = *event});
}

}  // namespace

ShortcutConfigureEventChoiceForm::ShortcutConfigureEventChoiceForm(Services services, Choice choice)
    : ShortcutConfigureForm(std::move(services)),
      choice_(choice),
      eventElement_(FormViewFactory::shared()->buttonSelection()) {}

void ShortcutConfigureEventChoiceForm::setupElements() {
    ShortcutConfigureForm::setupElements();
    eventElement_->setLabel(localized(choice_.labelKey));
    eventElement_->setButtons({{choice_.first.first, localized(choice_.first.second)},
                               {choice_.second.first, localized(choice_.second.second)}});
    eventElement_->setSelectedTag(storedTag().value_or(choice_.defaultTag));
    add(eventElement_);
}

ShortcutConfigureWorkspaceForm::ShortcutConfigureWorkspaceForm(Services services)
    : ShortcutConfigureEventChoiceForm(std::move(services), {.labelKey = "ShortcutWorkspaceEvent",
                                                             .first = {1, "ShortcutWorkspaceEventWake"},
                                                             .second = {0, "ShortcutWorkspaceEventSleep"},
                                                             .defaultTag = 1}) {}
std::string ShortcutConfigureWorkspaceForm::typeHint() const { return localized("TypeWorkspaceHint"); }
std::optional<long> ShortcutConfigureWorkspaceForm::storedTag() const {
    return storedEventTag<ShortcutData::Workspace>(data());
}
std::optional<ShortcutType> ShortcutConfigureWorkspaceForm::readType() {
    return eventType<ShortcutData::Workspace>(eventElement()->selectedTag());
}

ShortcutConfigureAppearanceForm::ShortcutConfigureAppearanceForm(Services services)
    : ShortcutConfigureEventChoiceForm(std::move(services), {.labelKey = "ShortcutAppearanceEvent",
                                                             .first = {0, "ShortcutAppearanceEventLightMode"},
                                                             .second = {1, "ShortcutAppearanceEventDarkMode"},
                                                             .defaultTag = 0}) {}
std::string ShortcutConfigureAppearanceForm::typeHint() const { return localized("TypeAppearanceHint"); }
std::optional<long> ShortcutConfigureAppearanceForm::storedTag() const {
    return storedEventTag<ShortcutData::Appearance>(data());
}
std::optional<ShortcutType> ShortcutConfigureAppearanceForm::readType() {
    return eventType<ShortcutData::Appearance>(eventElement()->selectedTag());
}

ShortcutConfigureScreenLockForm::ShortcutConfigureScreenLockForm(Services services)
    : ShortcutConfigureEventChoiceForm(std::move(services), {.labelKey = "ShortcutScreenLockSelection",
                                                             .first = {1, "ShortcutScreenLocked"},
                                                             .second = {0, "ShortcutScreenUnlocked"},
                                                             .defaultTag = 0}) {}
std::string ShortcutConfigureScreenLockForm::typeHint() const { return localized("TypeScreenLockHint"); }
std::optional<long> ShortcutConfigureScreenLockForm::storedTag() const {
    const auto& stored = data();
    if (!stored) return std::nullopt;
    const auto* payload = stored->type.as<ShortcutData::ScreenLockStatus>();
    if (!payload) return std::nullopt;
    return payload->locked ? 1 : 0;
}
std::optional<ShortcutType> ShortcutConfigureScreenLockForm::readType() {
    return ShortcutType(ShortcutData::ScreenLockStatus{.locked = eventElement()->selectedTag() == 1});
}

ShortcutConfigureLoginForm::ShortcutConfigureLoginForm(Services services)
    : ShortcutConfigureEventChoiceForm(std::move(services), {.labelKey = "ShortcutEventLoginLabel",
                                                             .first = {0, "ShortcutEventLogin"},
                                                             .second = {1, "ShortcutEventLogout"},
                                                             .defaultTag = 0}),
      hintElement_(FormViewFactory::shared()->hintText()) {}
std::string ShortcutConfigureLoginForm::typeHint() const { return localized("TypeLoginHint"); }
void ShortcutConfigureLoginForm::setupElements() {
    ShortcutConfigureEventChoiceForm::setupElements();
    hintElement_->setValue(localized("ShortcutEventLogoutHint"));
    add(hintElement_);
}
std::optional<long> ShortcutConfigureLoginForm::storedTag() const {
    return storedEventTag<ShortcutData::LoginState>(data());
}
std::optional<ShortcutType> ShortcutConfigureLoginForm::readType() {
    return eventType<ShortcutData::LoginState>(eventElement()->selectedTag());
}
