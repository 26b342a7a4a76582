#pragma once

#include <string>
#include <vector>

#include "ShortcutData.h"

// How an open trigger form takes another version of its trigger (another
// program wrote the data file while the form was open). The form is one more
// holder of the user's data and decides as the data file does: against the
// version it knows (its base: the trigger as it opened it, or as it last
// took it), field by field:
//
//   base | the new version | the user's edit | the form shows, Done saves
//   -----+-----------------+-----------------+---------------------------------
//   a    | a               | none            | a
//   a    | b               | none            | b
//   a    | a               | c               | c
//   a    | b               | b               | b
//   a    | b               | c               | c; a line says the trigger
//        |                 |                 | changed on disk
//   a    | removed         | any             | the form's values; a line says
//        |                 |                 | the trigger was removed, and
//        |                 |                 | that Done adds it back
//
// "None": the field shows what the form was filled with. The fields are the
// name, the shortcut, enabled, run-when-locked and each field of the kind's
// payload; a payload of another kind is one field. The id and the run time
// are no field of the form: Done keeps the stored run time. The rule is the
// data file's own (mergeTriggerFields in DataMerge.h), but for a field both
// changed, which the form shows as the user left it.
//
// Plain functions on values; any thread.

struct FormMerge {
    ShortcutData merged;
    // The fields both changed differently ("name", "ssid", ...).
    std::vector<std::string> conflicts;
};

// `ours` is the base with the user's edits; the merged record has the
// base's id and `theirs`' run time.
FormMerge mergeFormEdits(const ShortcutData& base, const ShortcutData& ours, const ShortcutData& theirs);

// The payload a form holds: per field, `now` (what the form reads) where it
// differs from `filled` (what it read when filled), else `shown` (what it
// was filled with). So a form keeps exactly the values it was given but for
// the fields the user changed. Of another kind: `now`.
ShortcutType heldPayload(const ShortcutType& shown, const ShortcutType& filled, const ShortcutType& now);

// Whether two versions of a trigger agree in every field of the form.
bool sameFormFields(const ShortcutData& a, const ShortcutData& b);
