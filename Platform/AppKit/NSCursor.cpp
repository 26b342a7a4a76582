/*
 * Keeps one process-wide cursor state: a stack of earlier cursors, the current cursor and a text
 * record of every set, push and pop. The named shapes come from one shared list, so each name maps
 * to a single instance that set and push can hand out through shared_from_this. push saves
 * current() before replacing it, and pop restores the saved cursor. reset() empties all three, so
 * current() falls back to the arrow again.
 */
#include "NSCursor.h"

namespace {

struct CursorState {
    std::vector<std::shared_ptr<NSCursor>> stack;
    std::shared_ptr<NSCursor> current;
    std::vector<std::string> recorded;
};

CursorState& state() {
    static CursorState s;
    return s;
}

// Linear search by name. The first request creates the instance and later requests return the same
// pointer, so two calls to arrow() compare equal as pointers.
std::shared_ptr<NSCursor> named(const char* name) {
    // Shared instances live for the process, like the platform's.
    static std::vector<std::shared_ptr<NSCursor>> cursors;
    for (const auto& cursor : cursors)
        if (cursor->name() == name) return cursor;
    cursors.push_back(std::make_shared<NSCursor>(name));
    return cursors.back();
}

}  // namespace

std::shared_ptr<NSCursor> NSCursor::arrow() { return named("arrow"); }
std::shared_ptr<NSCursor> NSCursor::iBeam() { return named("iBeam"); }
std::shared_ptr<NSCursor> NSCursor::pointingHand() { return named("pointingHand"); }
std::shared_ptr<NSCursor> NSCursor::crosshair() { return named("crosshair"); }
std::shared_ptr<NSCursor> NSCursor::resizeLeftRight() { return named("resizeLeftRight"); }
std::shared_ptr<NSCursor> NSCursor::resizeUpDown() { return named("resizeUpDown"); }

std::shared_ptr<NSCursor> NSCursor::current() {
    auto& s = state();
    return s.current ? s.current : arrow();
}

void NSCursor::set() {
    auto& s = state();
    s.current = shared_from_this();
    s.recorded.push_back("set " + name_);
}

void NSCursor::push() {
    auto& s = state();
    // Saves current() rather than the raw field, so a first push stores the arrow instead of null,
    // and the matching pop makes the arrow current explicitly.
    s.stack.push_back(current());
    s.current = shared_from_this();
    s.recorded.push_back("push " + name_);
}

void NSCursor::pop() {
    auto& s = state();
    // Recorded before the empty check, so the record also shows pops that had nothing to undo.
    s.recorded.push_back("pop");
    if (s.stack.empty()) return;
    s.current = s.stack.back();
    s.stack.pop_back();
}

const std::vector<std::string>& NSCursor::recorded() { return state().recorded; }

void NSCursor::reset() {
    auto& s = state();
    s.stack.clear();
    s.current = nullptr;
    s.recorded.clear();
}
