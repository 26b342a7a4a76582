#pragma once

// An incremental Cassowary solver for linear equalities and inequalities.
//
// Strengths are AppKit priorities: 1000 and above is required, anything lower
// is preferred. Every distinct priority is its own level and levels compare
// strictly: one violated unit at priority 250 outweighs any amount of error at
// priority 249. Within a level the errors of its constraints add up.
//
// Main thread only; nothing here is thread-safe.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct LayoutPriority {
    static constexpr double required = 1000.0;
    // Below every priority AppKit hands out (its lowest is 1): the default for stays.
    static constexpr double stay = 0.5;
};

// A solver unknown. A cheap handle: copies share identity, name and value.
class LayoutVariable {
public:
    // Unnamed variables are called "v1", "v2", ... in descriptions.
    LayoutVariable();
    explicit LayoutVariable(std::string name);

    const std::string& name() const;

    // The value last written by LayoutSolver::updateVariables() (0 until then).
    double value() const;
    // Seeds the value, e.g. before addStay() or addEditVariable() on a variable
    // the solver does not know yet.
    void setValue(double value);

    // Identity, not value.
    bool operator==(const LayoutVariable& other) const { return data_ == other.data_; }
    const void* identity() const { return data_.get(); }

private:
    struct Data;
    std::shared_ptr<Data> data_;
};

template <>
struct std::hash<LayoutVariable> {
    std::size_t operator()(const LayoutVariable& v) const noexcept { return std::hash<const void*>()(v.identity()); }
};

struct LayoutTerm {
    LayoutVariable variable;
    double coefficient = 1.0;
};

// sum(coefficient * variable) + constant. Built with +, -, unary -, and * or /
// by a number; a variable or a number converts to an expression implicitly.
class LayoutExpression {
public:
    LayoutExpression(double constant = 0.0);
    LayoutExpression(const LayoutVariable& variable);
    LayoutExpression(LayoutTerm term);
    LayoutExpression(std::vector<LayoutTerm> terms, double constant);

    const std::vector<LayoutTerm>& terms() const { return terms_; }
    double constant() const { return constant_; }

    // Evaluated with each variable's value().
    double value() const;
    // The same expression with the terms of each variable merged and zero
    // coefficients dropped (in order of first appearance). A temporary is
    // reduced in place.
    LayoutExpression reduced() const&;
    LayoutExpression reduced() &&;
    // "2*x + -1*y + 10", using the variables' names.
    std::string description() const;

    LayoutExpression& operator+=(const LayoutExpression& other);
    LayoutExpression& operator-=(const LayoutExpression& other);
    LayoutExpression& operator*=(double factor);
    LayoutExpression& operator/=(double divisor);

private:
    std::vector<LayoutTerm> terms_;
    double constant_ = 0.0;
};

LayoutExpression operator+(LayoutExpression lhs, const LayoutExpression& rhs);
LayoutExpression operator-(LayoutExpression lhs, const LayoutExpression& rhs);
LayoutExpression operator-(LayoutExpression expression);
LayoutExpression operator*(LayoutExpression expression, double factor);
LayoutExpression operator*(double factor, LayoutExpression expression);
LayoutExpression operator/(LayoutExpression expression, double divisor);

enum class LayoutRelation { lessThanOrEqual, equal, greaterThanOrEqual };

// lhs <relation> rhs at a priority. A handle: copies are the same constraint,
// and the solver knows a constraint by this identity, not by its content.
// Immutable; to change one, remove it and add a new one.
class LayoutConstraint {
public:
    // The trivial required constraint 0 == 0.
    LayoutConstraint();
    LayoutConstraint(const LayoutExpression& lhs, LayoutRelation relation, const LayoutExpression& rhs,
                     double priority = LayoutPriority::required);
    // The same, taking over a temporary left side instead of copying it.
    LayoutConstraint(LayoutExpression&& lhs, LayoutRelation relation, const LayoutExpression& rhs,
                     double priority = LayoutPriority::required);

    // (lhs - rhs), reduced; the constraint reads expression() <relation> 0.
    const LayoutExpression& expression() const { return data_->expression; }
    LayoutRelation relation() const { return data_->relation; }
    double priority() const { return data_->priority; }
    bool isRequired() const { return priority() >= LayoutPriority::required; }
    // "x + -1*y == 0 @750" ("@required" for required ones).
    std::string description() const;

    bool operator==(const LayoutConstraint& other) const { return data_ == other.data_; }
    const void* identity() const { return data_.get(); }

private:
    struct Data {
        LayoutExpression expression;
        LayoutRelation relation = LayoutRelation::equal;
        double priority = LayoutPriority::required;
    };
    std::shared_ptr<const Data> data_;
};

template <>
struct std::hash<LayoutConstraint> {
    std::size_t operator()(const LayoutConstraint& c) const noexcept { return std::hash<const void*>()(c.identity()); }
};

enum class LayoutError {
    none,
    duplicateConstraint,     // added twice
    unknownConstraint,       // removed but never added
    unsatisfiableConstraint, // a required constraint contradicts the required ones already there
    invalidPriority,         // not a number, <= 0, or required where only preferences make sense
    invalidValue,            // a coefficient, constant or suggested value that is not finite
    duplicateEditVariable,
    unknownEditVariable,
    duplicateStay,
    unknownStay,
    solverFailure,           // numerical trouble: the iteration limit was hit
};

// The outcome of a solver call. True when it succeeded; otherwise `reason`
// says why in words, naming the constraint or variable.
struct LayoutResult {
    LayoutError error = LayoutError::none;
    std::string reason;

    bool ok() const { return error == LayoutError::none; }
    explicit operator bool() const { return ok(); }
};

// Every call leaves the solver consistent: a failed call changes nothing
// (except solverFailure, which keeps the constraints it was given but may
// leave the solution short of optimal).
class LayoutSolver {
public:
    LayoutSolver();
    ~LayoutSolver();
    LayoutSolver(LayoutSolver&&) noexcept;
    LayoutSolver& operator=(LayoutSolver&&) noexcept;
    LayoutSolver(const LayoutSolver&) = delete;
    LayoutSolver& operator=(const LayoutSolver&) = delete;

    // Priorities: 1000 and above is required; below that any finite value > 0.
    LayoutResult addConstraint(const LayoutConstraint& constraint);
    LayoutResult removeConstraint(const LayoutConstraint& constraint);
    bool hasConstraint(const LayoutConstraint& constraint) const;
    // The same as removing `constraint` and adding `replacement`, but when
    // the two differ only in their constant the tableau is adjusted in place
    // instead of rebuilt (a moved inset, a new frame): far cheaper. Fails as
    // addConstraint(replacement) would, and then `constraint` stays in force.
    LayoutResult replaceConstraint(const LayoutConstraint& constraint, const LayoutConstraint& replacement);

    // Constraints added and removed between these two are optimised once,
    // at the last endUpdates(), instead of after each change: far faster for
    // many changes at once (a window's first layout). Required constraints
    // that conflict are still refused at once. Values read in between are
    // feasible but not yet optimal. Calls nest.
    void beginUpdates();
    LayoutResult endUpdates();
    std::size_t constraintCount() const;

    // An edit variable is held at a suggested value at `priority` (> 0 and
    // below required). It starts at the variable's current value, so adding
    // one moves nothing.
    LayoutResult addEditVariable(const LayoutVariable& variable, double priority);
    LayoutResult removeEditVariable(const LayoutVariable& variable);
    bool hasEditVariable(const LayoutVariable& variable) const;
    LayoutResult suggestValue(const LayoutVariable& variable, double value);

    // A stay is a weak wish to keep a variable where the last solve left it,
    // so under-determined variables do not jump when other constraints change.
    // It starts at the variable's current value (see value()).
    LayoutResult addStay(const LayoutVariable& variable, double priority = LayoutPriority::stay);
    LayoutResult removeStay(const LayoutVariable& variable);
    bool hasStay(const LayoutVariable& variable) const;

    // For each variable, whether the constraints above `priority` fix its
    // value: every solution that is best for them gives it the same value,
    // so constraints at `priority` or below could not move it. False where
    // that is not certain, for variables the solver does not use, and in the
    // middle of beginUpdates()/endUpdates().
    std::vector<bool> determined(const std::vector<LayoutVariable>& variables, double priority) const;

    // The current solution. The solver keeps it up to date after every call;
    // a variable the solver does not know reads its own value().
    double value(const LayoutVariable& variable) const;
    // Writes the current solution into every variable the solver knows.
    void updateVariables();

    // Forgets every constraint, edit and stay. Variables keep their values.
    void reset();

    // The tableau, for debugging.
    std::string debugDescription() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
