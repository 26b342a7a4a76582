/*
 * Builds the two-button event forms from one shared Choice table. Each concrete form's constructor
 * passes a Choice with its kind, its hint and label keys, the tag and title of each button, a
 * default tag and two converters. setupElements lays out the base rows and then the button row,
 * selecting the tag that storedTag reads from the edited record's type. readType hands the
 * selected tag to typeForTag, so the saved payload goes through the same tag mapping that set the
 * selection. The login form adds one hint row below the buttons.
 */
#include "ShortcutConfigureEventForms.h"

#include "FormViewFactory.h"
#include "StringExtensions.h"

namespace {

// The raw value of the payload's event when the trigger is of that kind.
template <class Payload>
std::optional<long> storedEventTag(const ShortcutType& type) {
    // as<Payload> gives null when the trigger holds another kind's payload; that becomes "no
    // stored tag", so setupElements falls back to the default tag.
    const Payload* payload = type.as<Payload>();
    if (!payload) return std::nullopt;
    // The tag is the event enum's raw value itself, so a stored event selects a button only when
    // the Choice lists that raw value as one of its two tags.
    return static_cast<long>(rawValue(payload->event));
}

// The payload whose event has the selected tag as raw value; none for a
// tag that is no event.
template <class Payload>
std::optional<ShortcutType> eventType(long tag) {
    // A tag that is no raw value of the payload's event enum gives none, and readType then saves
    // nothing.
    auto event = enumFromRawValue<decltype(Payload::event)>(tag);
    if (!event) return std::nullopt;
    return ShortcutType(Payload{.event = *event});
}

}  // namespace

// eventElement_ is only created here; its label, buttons and selection are set in setupElements,
// once the Choice's keys are localized.
ShortcutConfigureEventChoiceForm::ShortcutConfigureEventChoiceForm(Services services, Choice choice)
    : ShortcutConfigureForm(std::move(services)),
      choice_(choice),
      eventElement_(FormViewFactory::shared()->buttonSelection()) {}

std::string ShortcutConfigureEventChoiceForm::typeHint() const {
    return localized(choice_.hintKey);
}

void ShortcutConfigureEventChoiceForm::setupElements() {
    ShortcutConfigureForm::setupElements();
    eventElement_->setLabel(localized(choice_.labelKey));
    eventElement_->setButtons({{choice_.first.first, localized(choice_.first.second)},
                               {choice_.second.first, localized(choice_.second.second)}});
    // data() is empty for a new trigger, and storedTag gives none for a stored trigger of another
    // kind; both select defaultTag. Example: a new appearance trigger starts on tag 0, light mode.
    std::optional<long> stored = data() ? choice_.storedTag(data()->type) : std::nullopt;
    eventElement_->setSelectedTag(stored.value_or(choice_.defaultTag));
    // Added after the base form's rows, so the button row sits below everything
    // ShortcutConfigureForm::setupElements adds.
    add(eventElement_);
}

std::optional<ShortcutType> ShortcutConfigureEventChoiceForm::readType() {
    // The saved payload comes only from the selected tag; a tag the mapping rejects gives none,
    // which save treats as nothing to store.
    return choice_.typeForTag(eventElement_->selectedTag());
}

// Wake is the left button and the default. Its tag 1 and sleep's tag 0 must be the workspace event
// enum's raw values for storedEventTag and eventType to agree with the buttons.
ShortcutConfigureWorkspaceForm::ShortcutConfigureWorkspaceForm(Services services)
    : ShortcutConfigureEventChoiceForm(std::move(services), {.kind = ShortcutType::Kind::workspace,
                                                             .hintKey = "TypeWorkspaceHint",
                                                             .inputs = {"sleep", "wake"},
                                                             .labelKey = "ShortcutWorkspaceEvent",
                                                             .first = {1, "ShortcutWorkspaceEventWake"},
                                                             .second = {0, "ShortcutWorkspaceEventSleep"},
                                                             .defaultTag = 1,
                                                             .storedTag = storedEventTag<ShortcutData::Workspace>,
                                                             .typeForTag = eventType<ShortcutData::Workspace>}) {}

ShortcutConfigureAppearanceForm::ShortcutConfigureAppearanceForm(Services services)
    : ShortcutConfigureEventChoiceForm(std::move(services), {.kind = ShortcutType::Kind::appearance,
                                                             .hintKey = "TypeAppearanceHint",
                                                             .inputs = {"light", "dark"},
                                                             .labelKey = "ShortcutAppearanceEvent",
                                                             .first = {0, "ShortcutAppearanceEventLightMode"},
                                                             .second = {1, "ShortcutAppearanceEventDarkMode"},
                                                             .defaultTag = 0,
                                                             .storedTag = storedEventTag<ShortcutData::Appearance>,
                                                             .typeForTag = eventType<ShortcutData::Appearance>}) {}

// The screen lock payload holds a bool rather than an event enum, so both converters are written
// out here: locked maps to tag 1 and unlocked to tag 0, with unlocked as the default.
ShortcutConfigureScreenLockForm::ShortcutConfigureScreenLockForm(Services services)
    : ShortcutConfigureEventChoiceForm(std::move(services),
                                       {.kind = ShortcutType::Kind::screenLock,
                                        .hintKey = "TypeScreenLockHint",
                                        .inputs = {"locked", "unlocked"},
                                        .labelKey = "ShortcutScreenLockSelection",
                                        .first = {1, "ShortcutScreenLocked"},
                                        .second = {0, "ShortcutScreenUnlocked"},
                                        .defaultTag = 0,
                                        .storedTag = [](const ShortcutType& type) -> std::optional<long> {
                                            const auto* payload = type.as<ShortcutData::ScreenLockStatus>();
                                            if (!payload) return std::nullopt;
                                            // Example: a stored trigger with locked set to true
                                            // selects tag 1, the left button.
                                            return payload->locked ? 1 : 0;
                                        },
                                        .typeForTag = [](long tag) -> std::optional<ShortcutType> {
                                            // Only tag 1 saves locked; tag 0, like any other tag,
                                            // saves unlocked, so this converter never returns
                                            // none.
                                            return ShortcutData::ScreenLockStatus{.locked = tag == 1};
                                        }}) {}

// The hint element is created together with the button row but filled only in setupElements.
ShortcutConfigureLoginForm::ShortcutConfigureLoginForm(Services services)
    : ShortcutConfigureEventChoiceForm(std::move(services), {.kind = ShortcutType::Kind::loginState,
                                                             .hintKey = "TypeLoginHint",
                                                             .inputs = {"login", "logoff"},
                                                             .labelKey = "ShortcutEventLoginLabel",
                                                             .first = {0, "ShortcutEventLogin"},
                                                             .second = {1, "ShortcutEventLogout"},
                                                             .defaultTag = 0,
                                                             .storedTag = storedEventTag<ShortcutData::LoginState>,
                                                             .typeForTag = eventType<ShortcutData::LoginState>}),
      hintElement_(FormViewFactory::shared()->hintText()) {}

// The base setup runs first, so the logout hint lands below the event buttons.
void ShortcutConfigureLoginForm::setupElements() {
    ShortcutConfigureEventChoiceForm::setupElements();
    hintElement_->setValue(localized("ShortcutEventLogoutHint"));
    add(hintElement_);
}
