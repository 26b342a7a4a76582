/*
 * Base of every trigger form. It lays out the shared rows: kind, name, shortcut list, the enabled
 * and run-when-locked boxes, the input hint and the done button. Subclasses add their own rows and
 * supply the kind, hint, inputs and readType. setUp must run once after the form is owned by a
 * shared_ptr, since it uses shared_from_this; it fills the rows, wires the handlers, starts the
 * asynchronous shortcut load and, for a trigger already in the model, records it as base_ and
 * listens for model changes. When the stored record changes, takeStoredVersion three-way merges
 * base_, the form's edits and the stored record, then either updates the rows in place or replaces
 * the form with one for the merged kind. save applies the same merge rules before updating the
 * model and closing.
 */
#include "ShortcutConfigureForm.h"

#include <algorithm>
#include <array>
#include <utility>

#include "CanonicalText.h"
#include "DispatchQueue.h"
#include "FormElementDetailInfoButton.h"
#include "FormElementSeparator.h"
#include "FormViewFactory.h"
#include "ProcessInfo.h"
#include "ShortcutFormMerge.h"
#include "StringExtensions.h"
#include "World.h"

namespace {

using Kind = ShortcutType::Kind;

// The kind drop-down's entries in display order: the time entry is fourth.
constexpr std::array<std::pair<const char*, Kind>, ShortcutType::kindCount> kTypeEntries{{
    {"ShortcutTypeApp", Kind::app},
    {"ShortcutTypeWorkspace", Kind::workspace},
    {"ShortcutTypeLogin", Kind::loginState},
    {"ShortcutTypeTime", Kind::timed},
    {"ShortcutTypeHotkey", Kind::hotkey},
    {"ShortcutTypeAppearance", Kind::appearance},
    {"ShortcutTypePower", Kind::power},
    {"ShortcutTypeFocus", Kind::focus},
    {"ShortcutTypeScreenLock", Kind::screenLock},
    {"ShortcutTypeDeviceConnection", Kind::device},
    {"ShortcutTypeMonitor", Kind::monitor},
    {"ShortcutTypeWiFi", Kind::wifi},
    {"ShortcutTypeSun", Kind::sun},
    {"ShortcutTypeFolder", Kind::folder},
    {"ShortcutTypeCalendar", Kind::calendar},
    {"ShortcutTypeCamera", Kind::camera},
}};

// Bytes looked at before counting characters: a name of megabytes is cut
// cheaply first.
constexpr std::size_t kBytesPerCharacter = 16;

// The separator goes before each text once out is non-empty. Example: {"a", "b"} with ", " gives
// "a, b"; an empty vector gives "".
std::string joined(const std::vector<std::string>& texts, const std::string& separator) {
    std::string out;
    for (const auto& text : texts) out += (out.empty() ? "" : separator) + text;
    return out;
}

}  // namespace

// Bytes are cut first, to maximumCharacters * 16 + 4, so counting characters stays cheap; then
// characters are cut to maximumCharacters with an ellipsis. For the folder hint's 200 characters
// that is 3204 bytes.
std::string labelText(const std::string& text, std::size_t maximumCharacters) {
    return truncated(truncatedToBytes(text, maximumCharacters * kBytesPerCharacter + 4), maximumCharacters, "…");
}

// Collects the runner, the model and the observers from World's shared instance and its daemon at
// the time of the call.
ShortcutConfigureForm::Services ShortcutConfigureForm::Services::shared() {
    World& world = World::shared();
    return {.shortcutRunner = world.shortcutDaemon()->shortcutRunner,
            .model = world.model(),
            .deviceConnectionObserver = world.shortcutDaemon()->deviceConnectionObserver,
            .timeObserver = world.shortcutDaemon()->timeObserver};
}

// Only creates the shared elements; nothing is labelled, filled or added until setUp calls
// setupElements.
ShortcutConfigureForm::ShortcutConfigureForm(Services services)
    : Form(localized("NewShortcutTitle"), 460, 0.65, FormViewFactory::shared()), services_(std::move(services)) {
    auto factory = FormViewFactory::shared();
    typeElement_ = factory->dropDown();
    typeHintElement_ = factory->hintText();
    inputHintElement_ = factory->hintText();
    shortcutElement_ = factory->dropDown();
    shortcutReloadElement_ = factory->button();
    shortcutHintElement_ = factory->hintText();
    nameElement_ = factory->textInput();
    enabledElement_ = factory->checkBox();
    runLockedElement_ = factory->checkBox();
    doneButton_ = factory->button();
}

// Order matters: rows are filled before handlers are attached, and the shortcut list loads last so
// its updateDoneButton call sees the name row.
void ShortcutConfigureForm::setUp(std::optional<ShortcutData> data) {
    data_ = std::move(data);
    setupElements();
    setupActions();
    loadShortcutList();
    if (!data_) return;
    // Read right after the rows are filled, so filledType_ is the payload as first shown; held
    // later uses it to tell the user's payload edits from untouched fields.
    filledType_ = readType();
    if (const ShortcutData* current = stored()) {
        base_ = *current;
        // Only a trigger found in the model gets a base and a listener; the listener calls
        // storedVersionChanged on each model change.
        services_.model->addListener<ShortcutConfigureForm>(
            std::static_pointer_cast<ShortcutConfigureForm>(shared_from_this()),
            [](ShortcutConfigureForm& form) { form.storedVersionChanged(); });
    }
}

ShortcutConfigureForm::~ShortcutConfigureForm() {
    // Drops the release monitor that storedVersionChanged may still hold, since that monitor's
    // block refers to this form.
    NSEvent::removeMonitor(releaseMonitor_);
}

// Matches by canonically equal id; gives null for a new trigger, a missing model or a trigger no
// longer stored.
const ShortcutData* ShortcutConfigureForm::stored() const {
    if (!data_ || !services_.model) return nullptr;
    for (const auto& shortcut : services_.model->data.shortcuts) {
        if (canonicallyEqual(shortcut.id, data_->id)) return &shortcut;
    }
    return nullptr;
}

bool ShortcutConfigureForm::hasChanges() const {
    // A trigger removed from the model counts as a change even when the rows are untouched; so
    // does data_ differing from base_ after a merge.
    if (Form::hasChanges() || removedOnDisk_) return true;
    return base_ && data_ && !sameFormFields(*data_, *base_);
}

// Starts from data_ and overwrites only the fields whose rows differ from it, so the result tells
// the merge exactly which fields the user edited.
ShortcutData ShortcutConfigureForm::held(const std::optional<ShortcutType>& now) const {
    ShortcutData record = *data_;
    if (nameElement_->value() != data_->name) record.name = nameElement_->value();
    // The loading entry and the prompt carry the empty identifier: no choice.
    if (auto chosen = shortcutElement_->selectedValue(); chosen && !chosen->empty() && *chosen != data_->shortcutID)
        record.shortcutID = *chosen;
    if (enabledElement_->value() != data_->enabled) record.enabled = enabledElement_->value();
    // An unset runWhenLocked counts as true, the box's default, so an untouched box writes no
    // value.
    if (runLockedElement_->value() != data_->runWhenLocked.value_or(true))
        record.runWhenLocked = runLockedElement_->value();
    // heldPayload gets the payload as loaded, as first shown and as now; without filledType_ the
    // current payload is taken whole, and with no current payload the type stays data_'s.
    if (now) record.type = filledType_ ? heldPayload(data_->type, *filledType_, *now) : *now;
    return record;
}

bool ShortcutConfigureForm::takeStoredVersion() {
    if (!base_) return false;
    // Kept alive to the end: a form built anew takes this one's place.
    auto self = shared_from_this();
    const ShortcutData* current = stored();
    // On removal, the first call shows the notice and returns true; later calls while the trigger
    // is still removed return false.
    if (!current) {
        if (removedOnDisk_) return false;
        removedOnDisk_ = true;
        showStoredNotice();
        return true;
    }
    // A trigger that reappears clears the removed flag; if it matches base_, only the notice is
    // refreshed.
    const bool wasRemoved = std::exchange(removedOnDisk_, false);
    if (sameFormFields(*current, *base_)) {
        if (wasRemoved) showStoredNotice();
        return false;
    }
    const ShortcutData theirs = *current;
    // readType gives none while the payload rows have nothing to save; mergedWith then decides
    // what happens to the type.
    FormMerge merge = mergedWith(theirs, readType());
    // The conflict flag stays set once raised, so the changed-on-disk notice persists across later
    // merges.
    changedOnDisk_ = changedOnDisk_ || !merge.conflicts.empty();
    base_ = theirs;
    // A merged payload that differs from the shown one cannot be written into the subclass rows,
    // so a form of the merged kind is built around the merged record and takes over the base and
    // flags.
    if (!(merge.merged.type == data_->type)) {
        // The payload's rows show the new one as the kind's form is built
        // around it; the user's edits are in the record it is built from.
        if (auto next = makeConfigureForm(merge.merged.type.kind(), merge.merged, services_)) {
            next->base_ = base_;
            next->changedOnDisk_ = changedOnDisk_;
            next->showStoredNotice();
            sendEvent(Event::replaceForm, std::static_pointer_cast<Form>(next));
            return true;
        }
        // With no form for that kind, the shown payload is kept and only the shared fields are
        // updated in place.
        merge.merged.type = data_->type;
    }
    showInPlace(merge.merged);
    return !merge.conflicts.empty();
}

FormMerge ShortcutConfigureForm::mergedWith(const ShortcutData& theirs, const std::optional<ShortcutType>& now) const {
    // base_ is the common ancestor, held(now) is the user's side and theirs is the stored side.
    FormMerge merge = mergeFormEdits(*base_, held(now), theirs);
    // When the rows give no payload but one was shown, a stored payload change cannot be merged
    // against the rows; the form keeps its payload and reports "type" as a conflict.
    if (!now && filledType_ && !(theirs.type == base_->type)) {
        merge.merged.type = data_->type;
        merge.conflicts.push_back("type");
    }
    return merge;
}

void ShortcutConfigureForm::storedVersionChanged() {
    // Bit 0 of the pressed buttons is the left button; while it is up the stored version is taken
    // at once, and while it is down the rows are not changed under a click or drag in progress.
    if (!(NSEvent::pressedMouseButtons() & 1u)) {
        takeStoredVersion();
        return;
    }
    // Only one monitor at a time: further changes during the same press wait for the same release.
    if (releaseMonitor_) return;
    // The release, or a move with no button down when the release went to
    // another program's window.
    std::weak_ptr<Form> weak = weak_from_this();
    releaseMonitor_ = NSEvent::addLocalMonitorForEvents(
        NSEvent::EventTypeMask::leftMouseUp | NSEvent::EventTypeMask::mouseMoved,
        [weak](const std::shared_ptr<NSEvent>& event) {
            // Once the release has reached the form.
            DispatchQueue::main().async([weak] {
                auto form = std::static_pointer_cast<ShortcutConfigureForm>(weak.lock());
                // Only the first queued block acts; later ones find releaseMonitor_ already
                // cleared.
                if (!form || !form->releaseMonitor_) return;
                NSEvent::removeMonitor(std::exchange(form->releaseMonitor_, nullptr));
                // Checks the button again, so a move with the button still held installs a new
                // monitor.
                form->storedVersionChanged();
            });
            // The event is passed on unchanged, so the form still receives the release.
            return event;
        });
}

void ShortcutConfigureForm::showInPlace(const ShortcutData& record) {
    // data_ becomes the merged record, so later held calls compare the rows against it.
    data_ = record;
    // The user's edits are the record's values already: only the fields
    // taken from the other version change.
    if (nameElement_->value() != record.name) nameElement_->setValue(record.name);
    if (shortcutElement_->selectedValue() != record.shortcutID) {
        // Not listed (or the list still loading): the prompt, as when loaded.
        shortcutElement_->setSelectedValue(record.shortcutID);
        // selectedIndex is empty when the id is not an item; selecting the empty value shows the
        // prompt.
        if (!shortcutElement_->selectedIndex()) shortcutElement_->setSelectedValue(std::string());
    }
    enabledElement_->setValue(record.enabled);
    runLockedElement_->setValue(record.runWhenLocked.value_or(true));
    updateDoneButton();
    showStoredNotice();
}

void ShortcutConfigureForm::showStoredNotice() {
    std::string text;
    if (removedOnDisk_) {
        text = localized("ShortcutRemovedOnDisk");
    } else if (changedOnDisk_) {
        text = localized("ShortcutChangedOnDisk");
    }
    // The same text is not added again, so repeated merges leave the notice as it is.
    if (text == storedNotice_) return;
    storedNotice_ = text;
    removeAllNotices();
    if (!text.empty()) addNotice(text);
}

template <class Handler>
auto ShortcutConfigureForm::weakHandler(Handler handler) {
    std::weak_ptr<Form> weak = weak_from_this();
    return [weak, handler](auto&... arguments) {
        if (auto form = std::static_pointer_cast<ShortcutConfigureForm>(weak.lock())) handler(*form, arguments...);
    };
}

void ShortcutConfigureForm::setupElements() {
    typeElement_->setLabel(localized("ShortcutType"));
    setupTypeElement();
    // Only a new trigger can change its kind; an existing one keeps the kind it has.
    typeElement_->setEnabled(!data_.has_value());
    add(typeElement_);

    typeHintElement_->setParseMarkdown(true);
    typeHintElement_->setValue(typeHint());
    add(typeHintElement_);

    nameElement_->setLabel(localized("ShortcutName"));
    nameElement_->setPlaceholder(localized("ShortcutNamePlaceholder"));
    nameElement_->setValue(data_ ? data_->name : std::string());
    add(nameElement_);

    shortcutElement_->setLabel(localized("ShortcutSelect"));
    add(shortcutElement_);
    shortcutHintElement_->setParseMarkdown(true);
    add(shortcutHintElement_);
    shortcutReloadElement_->setTitle(localized("ShortcutReloadList"));
    shortcutReloadElement_->setAlignment(NSTextAlignment::left);
    add(shortcutReloadElement_);

    add(FormViewFactory::shared()->separator());

    enabledElement_->setTitle(localized("ShortcutEnabled"));
    add(enabledElement_);

    runLockedElement_->setTitle(localized("ShortcutRunLocked"));
    auto info = FormViewFactory::shared()->detailInfoButton();
    info->setInfoText(localized("ShortcutRunLockedHint"));
    runLockedElement_->setDetailElement(info);
    runLockedElement_->setValue(data_ ? data_->runWhenLocked.value_or(true) : true);
    add(runLockedElement_);

    std::vector<std::string> inputs = inputValues();
    inputHintElement_->setLabel(localized("ShortcutInputHintLabel"));
    inputHintElement_->setParseMarkdown(true);
    inputHintElement_->setValue(formatted(localized("ShortcutInputHintText"), {joined(inputs, ", ")}));
    // Hidden when the subclass offers no input values.
    inputHintElement_->setHidden(inputs.empty());
    add(inputHintElement_);

    doneButton_->setTitle(localized("okButtonTitle"));
    doneButton_->setEnabled(false);
    add(doneButton_);
    setDefaultButton(doneButton_);
}

void ShortcutConfigureForm::setupTypeElement() {
    typeElement_->removeAllItems();
    // Each item's value is the kind's enum value, not its position, so the selection is set and
    // read by kind.
    for (const auto& [key, kind] : kTypeEntries) {
        typeElement_->add(FormItem::withIntValue(localized(key), static_cast<long long>(kind)));
    }
    if (auto own = kind()) {
        typeElement_->setSelectedIntValue(static_cast<long long>(*own));
    } else {
        // A form without a kind of its own selects the first entry, the app kind.
        typeElement_->setSelectedIndex(0);
    }
    enabledElement_->setEnabled(true);
    enabledElement_->setValue(data_ ? data_->enabled : true);
}

void ShortcutConfigureForm::setupActions() {
    typeElement_->setValueChanged(weakHandler([](ShortcutConfigureForm& form, FormElement&) {
        // A drop-down without a value is treated as 0.
        form.typeSelected(form.typeElement_->selectedIntValue().value_or(0));
    }));
    shortcutElement_->setValueChanged(
        weakHandler([](ShortcutConfigureForm& form, FormElement&) { form.updateDoneButton(); }));
    nameElement_->setValueChanged(
        weakHandler([](ShortcutConfigureForm& form, FormElement&) { form.updateDoneButton(); }));
    shortcutReloadElement_->setButtonClickedHandler(
        weakHandler([](ShortcutConfigureForm& form, FormElementButton&) { form.reloadShortcutList(); }));
    doneButton_->setButtonClickedHandler(
        weakHandler([](ShortcutConfigureForm& form, FormElementButton&) { form.save(); }));
}

void ShortcutConfigureForm::loadShortcutList() {
    shortcutElement_->removeAllItems();
    shortcutElement_->add(FormItem(localized("ShortcutLoading"), "", false));
    shortcutElement_->addSeparator();
    shortcutElement_->setSelectedValue(std::string());
    // The loading entry is no choice: a save must not store an empty
    // shortcut while the list is on its way.
    updateDoneButton();
    std::weak_ptr<Form> weak = weak_from_this();
    // The runner's callback holds the form weakly; a form closed before the list arrives ignores
    // it.
    services_.shortcutRunner->loadShortcuts([weak](const std::vector<Shortcut>& shortcuts) {
        if (auto form = std::static_pointer_cast<ShortcutConfigureForm>(weak.lock()))
            form->shortcutListLoaded(shortcuts);
    });
}

void ShortcutConfigureForm::reloadShortcutList() {
    services_.shortcutRunner->reset();
    loadShortcutList();
}

void ShortcutConfigureForm::shortcutListLoaded(const std::vector<Shortcut>& shortcuts) {
    shortcutElement_->removeAllItems();
    shortcutElement_->add(FormItem(localized("ShortcutSelectPlease"), "", false));
    shortcutElement_->addSeparator();
    std::vector<std::string> folders;
    for (const auto& shortcut : shortcuts) {
        bool inFolder = !shortcut.folder.empty();
        // A folder's header is added once, before its first shortcut in the runner's order.
        if (inFolder && std::find(folders.begin(), folders.end(), shortcut.folder) == folders.end()) {
            folders.push_back(shortcut.folder);
            if (shortcutElement_->itemCount() >= 2) shortcutElement_->addSeparator();
            shortcutElement_->add(FormItem(labelText(shortcut.folder), shortcut.folder, false));
        }
        // The item's value is the shortcut id, which save stores as shortcutID.
        shortcutElement_->add(FormItem(labelText(shortcut.name), shortcut.id, true, inFolder ? 1 : 0));
    }
    shortcutElement_->setSelectedValue(std::string());
    if (data_) shortcutElement_->setSelectedValue(data_->shortcutID);
    // A stored id missing from the list falls back to the prompt.
    if (!shortcutElement_->selectedIndex()) shortcutElement_->setSelectedValue(std::string());
    // Runs the element's own handler, which updates the done button for the new selection.
    if (const auto& changed = shortcutElement_->valueChanged()) changed(*shortcutElement_);
    shortcutHintElement_->setValue(localized(shortcuts.empty() ? "NoShortcutsFound" : "ShortcutsFolderBug"));
}

void ShortcutConfigureForm::typeSelected(long long index) {
    // The value is a kind's enum value; anything outside the kind count becomes the time kind.
    Kind kind = index >= 0 && index < static_cast<long long>(ShortcutType::kindCount) ? Kind(index) : Kind::timed;
    auto next = makeConfigureForm(kind, data_, services_);
    if (!next) {
        // A kind without a form in this build: stay on this one.
        if (auto own = this->kind()) typeElement_->setSelectedIntValue(static_cast<long long>(*own));
        return;
    }
    sendEvent(Event::replaceForm, std::static_pointer_cast<Form>(next));
}

void ShortcutConfigureForm::updateDoneButton() {
    auto index = shortcutElement_->selectedIndex();
    std::optional<std::string> missing;
    // Index 0 is the prompt or loading entry, so a shortcut needs index 1 or higher. The checks
    // run in order (shortcut, name, then the subclass's choice), and the first thing missing
    // becomes the button's note.
    if (!index || *index < 1) {
        missing = localized("ShortcutDoneNeedsShortcut");
    } else if (nameElement_->value().empty()) {
        missing = localized("ShortcutDoneNeedsName");
    } else {
        missing = missingChoice();
    }
    doneButton_->setEnabled(!missing);
    doneButton_->setNote(missing.value_or(""));
}

void ShortcutConfigureForm::save() {
    // Kept alive to the end: the close below may make the host let go.
    auto self = std::static_pointer_cast<ShortcutConfigureForm>(shared_from_this());
    auto shortcutID = shortcutElement_->selectedValue();
    // The placeholder and the loading entry carry the empty identifier; a
    // trigger with it could never run.
    if (!shortcutID || shortcutID->empty()) return;
    std::optional<ShortcutType> type = readType();
    if (!type) return;
    std::optional<Date> lastRun = data_ ? data_->lastRun : std::nullopt;
    const ShortcutData* current = stored();
    // A run while the form was open is the stored trigger's.
    if (current) lastRun = current->lastRun;
    // A new trigger gets a fresh, globally unique id.
    ShortcutData record{
        .id = data_ ? data_->id : ProcessInfo::processInfo().globallyUniqueString(),
        .name = nameElement_->value(),
        .shortcutID = *shortcutID,
        .lastRun = lastRun,
        .enabled = enabledElement_->value(),
        .type = std::move(*type),
        .runWhenLocked = runLockedElement_->value(),
    };
    // A version the form has not taken yet, as the table in the header
    // says: a trigger removed, or a field both changed, is shown with its
    // line first; else the merged form is saved.
    if (base_ && !current && !removedOnDisk_) {
        // The first save after a removal only shows the notice and stops; a second save, with
        // removedOnDisk_ set, stores the record again.
        takeStoredVersion();
        return;
    }
    // The stored trigger changed since base_, so the edits are merged into it rather than
    // overwriting it.
    if (base_ && current && !sameFormFields(*current, *base_)) {
        FormMerge merge = mergedWith(*current, record.type);
        if (!merge.conflicts.empty()) {
            // On conflicts, the save stops and the form shows the merged values and notice; the
            // next save, made against the new base, goes through.
            takeStoredVersion();
            return;
        }
        record = std::move(merge.merged);
        // As its box shows it, as any save stores it.
        record.runWhenLocked = record.runWhenLocked.value_or(true);
    }
    // What the model holds now is the form's own.
    if (base_) base_ = record;
    removedOnDisk_ = false;
    services_.model->update(std::move(record));
    // Sent after the model update; self keeps the form alive through the close.
    sendEvent(Event::close);
}
