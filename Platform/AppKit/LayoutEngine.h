#pragma once

// The Auto Layout engine behind NSView: one incremental solver per window
// (or per root view outside any window). Not part of the interface.

#include "Geometry.h"
#include "LayoutSolver.h"
#include "NSLayoutConstraint.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class NSView;
class NSWindow;

class LayoutEngine {
public:
    enum class Mode {
        window,    // the root is a window's content view, held at the window's size
        rootView,  // a root outside any window: its frame size holds when it translates its frame
        fitting,   // a view measured on its own: its size is pulled towards zero
    };

    static constexpr int maximumPasses = 10;

    LayoutEngine();
    ~LayoutEngine();
    LayoutEngine(const LayoutEngine&) = delete;
    LayoutEngine& operator=(const LayoutEngine&) = delete;

    // Passes until the constraints stop changing: update constraints, sync
    // the solver, set frames, call layout() where asked. False when it did
    // not settle within maximumPasses (logged).
    bool layout(NSView& root, NSWindow* window);
    // The smallest size of `view` that its own subtree's constraints allow.
    static CGSize fittingSize(NSView& view);

    std::size_t solverConstraintCount() const { return solver_.constraintCount(); }
    std::size_t failedConstraintCount() const;

private:
    struct Key {
        const void* owner;
        int kind;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept {
            return std::hash<const void*>()(key.owner) * 31u + static_cast<std::size_t>(key.kind);
        }
    };
    struct Desired {
        LayoutExpression expression;  // expression <relation> 0
        LayoutRelation relation = LayoutRelation::equal;
        double priority = LayoutPriority::required;
        bool sameAs(const LayoutConstraint& constraint) const;
        // The same terms, relation and priority; the constant may differ.
        bool sameButConstant(const LayoutConstraint& constraint) const;
        // Hands the expression over: the desired is spent afterwards.
        LayoutConstraint take();
    };
    struct Entry {
        // What is wanted, also while it is not in the solver.
        LayoutConstraint constraint;
        bool added = false;
        std::uint64_t seen = 0;  // the sync that last wanted it
        // A stay kept out of the solver because the other constraints fix
        // its variable anyway; it goes in when they stop doing so.
        bool dormant = false;
    };
    struct Gathered {
        Key key;
        Desired desired;
        const NSLayoutConstraint* source = nullptr;  // for messages
        const NSView* view = nullptr;
    };

    void gather(NSView& root, Mode mode, NSWindow* window, std::vector<Gathered>& out,
                std::vector<NSView*>& views) const;
    void gatherView(NSView& view, NSView& root, Mode mode, std::vector<Gathered>& out) const;
    // Returns how many solver constraints changed.
    // Takes over the expressions of what it adds.
    int sync(std::vector<Gathered>& gathered);
    // Puts the dormant stays whose variables the solver no longer fixes into
    // it; returns how many.
    int wakeStays();
    void seedVariables(const std::vector<NSView*>& views, NSView& root);
    void applyFrames(NSView& root, NSWindow* window, const std::vector<NSView*>& views);
    static std::string describe(const Gathered& item);
    struct Linear;
    // Adds factor * (the offset of `view`'s left or top edge from `holder`'s):
    // positions are kept relative to the superview, so the offset is the sum
    // over the views between them.
    static void addOffset(Linear& into, NSView& view, NSView& holder, bool horizontal, double factor);
    // Adds factor * (the attribute of `view` measured from `holder`'s edges).
    static void addAttribute(Linear& into, NSView& view, NSLayoutAttribute attribute, NSView& holder, double factor);
    static NSView* baselineView(NSView& view, bool first);
    static void runLayoutCallbacks(NSView& root, const std::vector<NSView*>& views);

    LayoutSolver solver_;
    std::unordered_map<Key, Entry, KeyHash> entries_;
    // The width variable each view had when its variables were seeded.
    std::unordered_map<const NSView*, LayoutVariable> seeded_;
    std::uint64_t syncCount_ = 0;
    std::vector<Gathered*> pending_;
    std::vector<Gathered> gathered_;
    std::vector<NSView*> views_;
    bool inLayout_ = false;
};
