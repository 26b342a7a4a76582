/*
 * Builds the calendar trigger's elements from the stored trigger or an empty default, and fills
 * the calendar list only once access is answered. loadCalendars shows a placeholder alone and asks
 * the form's store for access. calendarAccessResult then shows an unavailable entry, or lists each
 * account as a heading followed by its calendars. readType reads every element back unchecked.
 */
#include "ShortcutConfigureCalendarForm.h"

#include <algorithm>

#include "FormViewFactory.h"
#include "ShortcutFilters.h"
#include "StringExtensions.h"

ShortcutConfigureCalendarForm::ShortcutConfigureCalendarForm(Services services)
    : ShortcutConfigureForm(std::move(services)),
      titleElement_(FormViewFactory::shared()->textInput()),
      calendarElement_(FormViewFactory::shared()->dropDown()),
      useTitleElement_(FormViewFactory::shared()->checkBox()),
      startOffsetElement_(FormViewFactory::shared()->durationInput()),
      endOffsetElement_(FormViewFactory::shared()->durationInput()),
      calendarStore_(std::make_shared<CalendarStore>()) {}

std::string ShortcutConfigureCalendarForm::typeHint() const {
    return localized("TypeCalendarHint");
}

std::vector<std::string> ShortcutConfigureCalendarForm::inputValues() const {
    return calendarEventNames();
}

void ShortcutConfigureCalendarForm::setupElements() {
    ShortcutConfigureForm::setupElements();
    const auto* stored = data() ? data()->type.as<ShortcutData::Calendar>() : nullptr;
    ShortcutData::Calendar start = stored ? *stored : ShortcutData::Calendar{};

    useTitleElement_->setTitle(localized("ShortcutCalendarUseTitle"));
    // Only an explicit true checks the box; unset counts as off.
    useTitleElement_->setValue(start.useTitleAsInput == true);
    add(useTitleElement_);

    calendarElement_->setLabel(localized("ShortcutCalendarID"));
    add(calendarElement_);

    titleElement_->setLabel(localized("ShortcutCalendarTitle"));
    titleElement_->setPlaceholder(localized("ShortcutCalendarTitlePrompt"));
    titleElement_->setValue(start.title);
    add(titleElement_);

    startOffsetElement_->setLabel(localized("ShortcutCalendarStartOffset"));
    startOffsetElement_->setValue(start.startOffset);
    startOffsetElement_->setHideLock(true);
    add(startOffsetElement_);

    endOffsetElement_->setLabel(localized("ShortcutCalendarEndOffset"));
    endOffsetElement_->setValue(start.endOffset);
    endOffsetElement_->setHideLock(true);
    add(endOffsetElement_);

    // Runs after all elements are added, passing the stored identifier that the access answer will
    // select.
    loadCalendars(start.calendarID);
}

void ShortcutConfigureCalendarForm::loadCalendars(const std::string& selecting) {
    calendarElement_->removeAllItems();
    calendarElement_->add(FormItem(localized("ShortcutCalendarSelectPlease"), ""));
    calendarElement_->setSelectedIndex(0);
    // The pending answer holds the form weakly, so it does not keep the form alive, and it is
    // dropped once the form is gone.
    std::weak_ptr<Form> weak = weak_from_this();
    calendarStore_->requestAccess([weak, selecting](bool granted) {
        if (auto form = std::static_pointer_cast<ShortcutConfigureCalendarForm>(weak.lock()))
            form->calendarAccessResult(granted, selecting);
    });
}

void ShortcutConfigureCalendarForm::calendarAccessResult(bool granted, const std::string& selecting) {
    // On refusal the only entry has the empty value, so readType saves an empty calendar
    // identifier.
    if (!granted) {
        calendarElement_->removeAllItems();
        calendarElement_->add(FormItem(localized("ShortcutCalendarUnavailable"), ""));
        calendarElement_->setSelectedIndex(0);
        return;
    }
    std::vector<std::string> sources;
    for (const auto& row : calendarStore_->calendarSources()) {
        if (auto source = row.asSource()) {
            // An account met again in later rows gets no second heading; calendars from those rows
            // follow whatever heading precedes them.
            if (std::find(sources.begin(), sources.end(), source->sourceIdentifier()) != sources.end()) continue;
            sources.push_back(source->sourceIdentifier());
            calendarElement_->add(FormItem(labelText(source->title()), source->sourceIdentifier(), false));
        } else if (auto calendar = row.asCalendar()) {
            // The calendar's identifier is its value, which readType stores as calendarID.
            calendarElement_->add(FormItem(labelText(calendar->title), calendar->calendarIdentifier(), true, 1));
        }
    }
    // When no entry carries the identifier, as with a calendar since removed, nothing may be
    // selected, and the placeholder at index 0 is chosen.
    calendarElement_->setSelectedValue(selecting);
    if (!calendarElement_->selectedIndex()) calendarElement_->setSelectedIndex(0);
}

std::optional<ShortcutType> ShortcutConfigureCalendarForm::readType() {
    // The title filter and both offsets are copied as entered; an empty title is saved as it is.
    return ShortcutData::Calendar{
        .title = titleElement_->value(),
        .calendarID = calendarElement_->selectedValue().value_or(""),
        .startOffset = startOffsetElement_->value(),
        .endOffset = endOffsetElement_->value(),
        .useTitleAsInput = useTitleElement_->value(),
    };
}
