/*
 * Builds the display trigger's rows after the common ones: a drop-down of display names, with a
 * prompt first, and a two-button choice of connect or disconnect. When the form is filled, the
 * stored display and event are selected. readType turns the two choices back into a
 * MonitorConnection, or none while either is missing. inputValues offers the monitor event names
 * as the texts handed to the shortcut.
 */
#include "ShortcutConfigureMonitorForm.h"

#include "FormViewFactory.h"
#include "NSScreen.h"
#include "ShortcutFilters.h"
#include "StringExtensions.h"

using MonitorConnection = ShortcutData::MonitorConnection;

ShortcutConfigureMonitorForm::ShortcutConfigureMonitorForm(Services services)
    : ShortcutConfigureForm(std::move(services)),
      monitorListElement_(FormViewFactory::shared()->dropDown()),
      monitorEventElement_(FormViewFactory::shared()->buttonSelection()) {}

std::string ShortcutConfigureMonitorForm::typeHint() const {
    return localized("TypeMonitorHint");
}

std::vector<std::string> ShortcutConfigureMonitorForm::inputValues() const {
    return monitorEventNames();
}

void ShortcutConfigureMonitorForm::setupElements() {
    ShortcutConfigureForm::setupElements();
    const MonitorConnection* stored = data() ? data()->type.as<MonitorConnection>() : nullptr;
    using Event = MonitorConnection::Event;
    // A new trigger starts on the connected event and an empty display name, which is the prompt's
    // value.
    const Event event = stored ? stored->event : Event::connected;
    const std::string display = stored ? stored->monitorDescription : std::string();

    monitorListElement_->setLabel(localized("ShortcutMonitorListLabel"));
    monitorListElement_->add(FormItem(localized("ShortcutMonitorSelectPlease"), "", false));
    for (const auto& screen : NSScreen::screens()) {
        // A display without a name is one no trigger can tell apart.
        if (screen.localizedName().empty()) continue;
        // The label is cut and cleaned for showing. The value, which a save stores, is the full
        // name as NSScreen gives it.
        monitorListElement_->add(FormItem(labelText(screen.localizedName()), screen.localizedName()));
    }
    monitorListElement_->setSelectedValue(display);
    if (!monitorListElement_->selectedValue()) {
        // Not connected now: still the trigger's display.
        monitorListElement_->add(FormItem(labelText(display), display));
        // Selected again now that the item exists, so reopening the form does not lose a display
        // that is not connected.
        monitorListElement_->setSelectedValue(display);
    }
    add(monitorListElement_);

    monitorEventElement_->setLabel(localized("ShortcutMonitorEvent"));
    monitorEventElement_->setButtons({{rawValue(Event::connected), localized("ShortcutMonitorConnect")},
                                      {rawValue(Event::disconnected), localized("ShortcutMonitorDisconnect")}});
    monitorEventElement_->setSelectedTag(rawValue(event));
    add(monitorEventElement_);
}

std::optional<ShortcutType> ShortcutConfigureMonitorForm::readType() {
    auto display = monitorListElement_->selectedValue();
    // The prompt is no display: a trigger for it could never fire.
    if (!display || display->empty()) return std::nullopt;
    // A tag that maps to no event also yields none.
    auto event = enumFromRawValue<MonitorConnection::Event>(monitorEventElement_->selectedTag());
    if (!event) return std::nullopt;
    return ShortcutType(MonitorConnection{.event = *event, .monitorDescription = *display});
}
