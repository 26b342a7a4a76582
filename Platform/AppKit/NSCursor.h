#pragma once

#include <memory>
#include <string>
#include <vector>

// A pointer shape. Nothing changes on screen here; set, push and pop are
// recorded (and followed by current()) so callers' cursor handling can be
// checked.
class NSCursor : public std::enable_shared_from_this<NSCursor> {
public:
    explicit NSCursor(std::string name) : name_(std::move(name)) {}

    static std::shared_ptr<NSCursor> arrow();
    static std::shared_ptr<NSCursor> iBeam();
    static std::shared_ptr<NSCursor> pointingHand();
    static std::shared_ptr<NSCursor> crosshair();
    static std::shared_ptr<NSCursor> resizeLeftRight();
    static std::shared_ptr<NSCursor> resizeUpDown();

    // The cursor on top of the stack (or the last set); the arrow at first.
    static std::shared_ptr<NSCursor> current();

    const std::string& name() const { return name_; }
    void set();
    void push();
    // Back to the cursor that was current before the last push. Popping an
    // empty stack changes nothing.
    static void pop();

    // "set arrow", "push pointingHand", "pop", in order.
    static const std::vector<std::string>& recorded();
    // Forgets the record and the stack; the arrow is current again.
    static void reset();

private:
    std::string name_;
};
