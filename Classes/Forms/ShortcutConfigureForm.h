#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DeviceConnectionObserver.h"
#include "Form.h"
#include "FormElementButton.h"
#include "FormElementCheckBox.h"
#include "FormElementDropDown.h"
#include "FormElementHintText.h"
#include "FormElementTextInput.h"
#include "NSEvent.h"
#include "ShortcutData.h"
#include "ShortcutFormMerge.h"
#include "ShortcutModel.h"
#include "ShortcutRunner.h"
#include "TimeObserver.h"

// The base of every trigger's configuration form: the kind, the name, the
// shortcut chosen from the user's list, the enabled and run-when-locked
// options, the input texts the trigger hands to its shortcut, and the done
// button. It edits a copy of one trigger (none for a new one); a save hands
// the finished record to the model and asks the host to close the form.
// While it is open, another program may change or remove the trigger in the
// data file: the form follows the model's version of it as
// ShortcutFormMerge.h says.
//
// Forms are made only through make<Kind>(): construction cannot reach a
// subclass's overrides, so make constructs the whole form and then fills
// it. Owned by its host through std::shared_ptr; every handler it installs
// on its elements holds it weakly. Main thread only.
class ShortcutConfigureForm : public Form {
public:
    // What a form stores into and lists from: the engine's runner (whose
    // cached list all forms share) and the model.
    struct Services {
        std::shared_ptr<ShortcutRunner> shortcutRunner;
        std::shared_ptr<ShortcutModel> model;
        // The engine's device watcher, which the device form follows.
        std::shared_ptr<DeviceConnectionObserver> deviceConnectionObserver{};
        // The engine's: the time form shows the times it has planned.
        std::shared_ptr<TimeObserver> timeObserver{};
        // The application's, from the world.
        static Services shared();
    };

    template <class Kind>
    static std::shared_ptr<Kind> make(std::optional<ShortcutData> data, Services services = Services::shared()) {
        auto form = std::shared_ptr<Kind>(new Kind(std::move(services)));
        form->setUp(std::move(data));
        return form;
    }

    // The explanation under the kind drop-down; the subclass's hint.
    virtual std::string typeHint() const { return {}; }
    // The texts the trigger can hand to its shortcut.
    virtual std::vector<std::string> inputValues() const { return {}; }
    // The kind this form edits; none for the base.
    virtual std::optional<ShortcutType::Kind> kind() const { return std::nullopt; }

    // What the form was filled with: the trigger as opened, or as merged
    // with a version taken since.
    const std::optional<ShortcutData>& data() const { return data_; }
    const Services& services() const { return services_; }
    // The stored trigger the form's edits are measured against: as the
    // model held it when the form opened, or the version taken last. None
    // for a trigger the model does not hold (a new one).
    const std::optional<ShortcutData>& base() const { return base_; }

    // Also true while the form holds edits carried over a version taken
    // from the model, or its trigger is gone from the model.
    bool hasChanges() const override;

    const std::shared_ptr<FormElementDropDown>& typeElement() const { return typeElement_; }
    const std::shared_ptr<FormElementHintText>& typeHintElement() const { return typeHintElement_; }
    const std::shared_ptr<FormElementHintText>& inputHintElement() const { return inputHintElement_; }
    const std::shared_ptr<FormElementDropDown>& shortcutElement() const { return shortcutElement_; }
    const std::shared_ptr<FormElementButton>& shortcutReloadElement() const { return shortcutReloadElement_; }
    const std::shared_ptr<FormElementHintText>& shortcutHintElement() const { return shortcutHintElement_; }
    const std::shared_ptr<FormElementTextInput>& nameElement() const { return nameElement_; }
    const std::shared_ptr<FormElementCheckBox>& enabledElement() const { return enabledElement_; }
    const std::shared_ptr<FormElementCheckBox>& runLockedElement() const { return runLockedElement_; }
    const std::shared_ptr<FormElementButton>& doneButton() const { return doneButton_; }

    // The reload button's handler: drops the runner's cache and lists again.
    void reloadShortcutList();
    // Rebuilds the shortcut list from the runner's answer.
    void shortcutListLoaded(const std::vector<Shortcut>& shortcuts);
    // The kind drop-down's handler: hands the host the form of that kind.
    void typeSelected(long long index);
    // Enabled exactly when a shortcut is chosen, the trigger has a name and
    // the kind's own choice is made; otherwise disabled with the first thing
    // missing as its note, in the order a save checks them.
    void updateDoneButton();
    // The done button's handler (Return presses it too). Checks, in this
    // order, the chosen shortcut and then the kind's own choices
    // (readType); at the first that fails it ends, storing nothing and
    // leaving the form open. A version of the trigger the model took since
    // the form last looked (the model tells its listeners a moment later)
    // is merged first, as ShortcutFormMerge.h says, and decides:
    //
    //   the other version changed          | Done or Return
    //   -----------------------------------+---------------------------------
    //   nothing the form shows (a run)     | saves the form
    //   fields the person left: the name   | saves the merged form: theirs
    //   only, the payload (an interval, a  | in those fields, the person's
    //   folder), the shortcut, an option   | edits in the others
    //   a field the person changed, to     | saves the merged form
    //   their value                        |
    //   a field the person changed (also   | stays open, showing the
    //   the one being typed in), to        | person's value and the line
    //   another value                      | that the trigger changed on
    //                                      | disk; the next Done saves
    //   the trigger removed                | stays open with the line that
    //                                      | it was removed and that Done
    //                                      | adds it back; the next Done does
    //
    // A save updates the model, the stored run time kept, and sends close.
    void save();
    // Takes the model's version of the trigger when it differs from the
    // base, field by field against the base. In place; when the kind's
    // payload shown changes, through a form of the kind built anew, handed
    // to the host (replaceForm). Returns whether the user has yet to see
    // what it changed: a new line, or a new form.
    bool takeStoredVersion();
    // The model's listener: takes its version now, or, while the left
    // mouse button is held (a click under way, on Done perhaps), once it is
    // up: the click goes to the form the person saw, and a Done takes the
    // version itself.
    void storedVersionChanged();

    ~ShortcutConfigureForm() override;

protected:
    explicit ShortcutConfigureForm(Services services);

    // Fills and adds the common elements; an override calls this first and
    // then adds its own rows.
    virtual void setupElements();
    virtual void setupTypeElement();
    virtual void setupActions();
    virtual void loadShortcutList();
    // The kind's own part of a save: the payload read from the form's
    // elements, or none when a choice of the kind is missing.
    virtual std::optional<ShortcutType> readType() { return std::nullopt; }
    // What the kind still needs before a save can store it, as Done's note
    // says it ("Choose a folder"); none when nothing is missing. A subclass
    // calls updateDoneButton() when that changes.
    virtual std::optional<std::string> missingChoice() const { return std::nullopt; }

private:
    void setUp(std::optional<ShortcutData> data);
    template <class Handler>
    auto weakHandler(Handler handler);
    // The trigger with the form's id in the model; null when it holds none.
    const ShortcutData* stored() const;
    // The record the form holds, as the merge takes it: data_ with the
    // fields the user changed; the payload from `now` (the form's reading)
    // unless it is none.
    ShortcutData held(const std::optional<ShortcutType>& now) const;
    // The form's record with `now` merged with the model's version `theirs`
    // against the base. A payload the user left without a choice (`now`
    // none) has no fields to merge: it stays as the user has it, against
    // any other version of it.
    FormMerge mergedWith(const ShortcutData& theirs, const std::optional<ShortcutType>& now) const;
    // Shows the record's name, shortcut and options; the payload rows stay.
    void showInPlace(const ShortcutData& record);
    // The line above the rows about the stored trigger, when there is one.
    void showStoredNotice();

    Services services_;
    std::optional<ShortcutData> data_;
    std::optional<ShortcutData> base_;
    // The payload as the form read it once filled: a field reading
    // otherwise now is one the user changed.
    std::optional<ShortcutType> filledType_;
    bool removedOnDisk_ = false;
    // Once another version changed a field the user had changed too.
    bool changedOnDisk_ = false;
    std::string storedNotice_;
    // While a version waits for the left mouse button to come up.
    std::shared_ptr<NSEvent::Monitor> releaseMonitor_;
    std::shared_ptr<FormElementDropDown> typeElement_;
    std::shared_ptr<FormElementHintText> typeHintElement_;
    std::shared_ptr<FormElementHintText> inputHintElement_;
    std::shared_ptr<FormElementDropDown> shortcutElement_;
    std::shared_ptr<FormElementButton> shortcutReloadElement_;
    std::shared_ptr<FormElementHintText> shortcutHintElement_;
    std::shared_ptr<FormElementTextInput> nameElement_;
    std::shared_ptr<FormElementCheckBox> enabledElement_;
    std::shared_ptr<FormElementCheckBox> runLockedElement_;
    std::shared_ptr<FormElementButton> doneButton_;
};

// The form of a trigger kind for that trigger (none for a new one); null
// for a kind whose form this build does not have.
std::shared_ptr<ShortcutConfigureForm> makeConfigureForm(ShortcutType::Kind kind, std::optional<ShortcutData> data,
                                                         ShortcutConfigureForm::Services services);

// Text from other programs (shortcut and folder names, event titles) as a
// label may show it: valid UTF-8 (other bytes become U+FFFD), at most
// `maximumCharacters` characters with "…" after a cut.
std::string labelText(const std::string& text, std::size_t maximumCharacters = 120);
