#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CalendarStore.h"
#include "FormElementCheckBox.h"
#include "FormElementDropDown.h"
#include "FormElementDurationInput.h"
#include "FormElementTextInput.h"
#include "ShortcutConfigureForm.h"

// The calendar trigger's form: one calendar (grouped by account), a filter
// on event titles, offsets to the start and the end of each matching event,
// and whether the event's title goes to the shortcut. Each form has its own
// calendar store and asks for access every time it is built; while access
// is refused the list offers only an "unavailable" entry, and a trigger can
// still be saved, with no calendar.
//
// Made and owned like every trigger form (ShortcutConfigureForm::make); the
// access answer holds it weakly and is dropped once it is gone. Main thread
// only.
class ShortcutConfigureCalendarForm : public ShortcutConfigureForm {
public:
    explicit ShortcutConfigureCalendarForm(Services services);

    const std::shared_ptr<FormElementTextInput>& titleElement() const { return titleElement_; }
    const std::shared_ptr<FormElementDropDown>& calendarElement() const { return calendarElement_; }
    const std::shared_ptr<FormElementCheckBox>& useTitleElement() const { return useTitleElement_; }
    const std::shared_ptr<FormElementDurationInput>& startOffsetElement() const { return startOffsetElement_; }
    const std::shared_ptr<FormElementDurationInput>& endOffsetElement() const { return endOffsetElement_; }
    const std::shared_ptr<CalendarStore>& calendarStore() const { return calendarStore_; }

    std::string typeHint() const override;
    std::vector<std::string> inputValues() const override;
    std::optional<ShortcutType::Kind> kind() const override { return ShortcutType::Kind::calendar; }

    // Shows the placeholder alone and asks for access; the answer fills the
    // list and selects the calendar with that identifier.
    virtual void loadCalendars(const std::string& selecting);
    void calendarAccessResult(bool granted, const std::string& selecting);

protected:
    void setupElements() override;
    // Never stops: no calendar chosen saves the empty identifier.
    std::optional<ShortcutType> readType() override;

private:
    const std::shared_ptr<FormElementTextInput> titleElement_;
    const std::shared_ptr<FormElementDropDown> calendarElement_;
    const std::shared_ptr<FormElementCheckBox> useTitleElement_;
    const std::shared_ptr<FormElementDurationInput> startOffsetElement_;
    const std::shared_ptr<FormElementDurationInput> endOffsetElement_;
    const std::shared_ptr<CalendarStore> calendarStore_;
};
