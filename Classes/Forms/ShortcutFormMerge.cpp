/*
 * Reconciles an open form's edits with another version of its trigger. mergeFormEdits applies the
 * data file's field merge, with the user's value winning where both sides changed a field.
 * heldPayload keeps the values the form was filled with wherever the user changed nothing, so
 * reading a form back does not alter untouched fields.
 */
#include "ShortcutFormMerge.h"

#include <tuple>
#include <type_traits>
#include <utility>

#include "DataMerge.h"
#include "TriggerFields.h"

FormMerge mergeFormEdits(const ShortcutData& base, const ShortcutData& ours, const ShortcutData& theirs) {
    // The data file's own field rule; where both changed a field, the
    // form shows the user's value.
    FieldsMerged fields = mergeTriggerFields(
        &base, ours, theirs, {.onConflict = FieldRule::OnConflict::ours, .derivedApart = false, .placed = {}});
    FormMerge result{.merged = std::move(fields.merged), .conflicts = std::move(fields.conflicts)};
    // Neither the id nor the run time is a form field, so they come from the base and from the
    // newer version.
    result.merged.id = base.id;
    result.merged.lastRun = theirs.lastRun;
    return result;
}

ShortcutType heldPayload(const ShortcutType& shown, const ShortcutType& filled, const ShortcutType& now) {
    // When any kind differs, the payload is treated as one field and `now` wins.
    if (shown.kind() != now.kind() || filled.kind() != now.kind()) return now;
    return std::visit(
        [&](const auto& n) -> ShortcutType {
            using Payload = std::decay_t<decltype(n)>;
            // Both casts succeed because all three kinds match at this point.
            const Payload& s = *shown.as<Payload>();
            const Payload& f = *filled.as<Payload>();
            // When tellApart reports that `filled` and `now` cannot be told apart, `now` is
            // returned as it is.
            if (!triggerfields::tellApart(f, n)) return now;
            Payload held = s;
            std::apply(
                [&](auto... field) {
                    ((held.*field.member =
                          triggerfields::same(n.*field.member, f.*field.member) ? s.*field.member : n.*field.member),
                     ...);
                },
                triggerfields::fieldsOf(&n));
            return held;
        },
        now.payload());
}

bool sameFormFields(const ShortcutData& a, const ShortcutData& b) {
    // The id and the run time are not compared, since they are no form fields.
    return triggerfields::same(a.name, b.name) && triggerfields::same(a.shortcutID, b.shortcutID) &&
           a.enabled == b.enabled && a.runWhenLocked == b.runWhenLocked && a.type == b.type;
}
