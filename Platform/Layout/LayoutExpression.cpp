/*
 * Builds linear expressions over named variables and turns comparisons of two expressions into
 * constraints. A variable is a handle onto shared Data that holds its name and current value. An
 * expression is a list of coefficient-variable terms plus a constant; the arithmetic operators
 * only append or scale terms, and reduced() merges repeated variables and drops zero coefficients.
 * A constraint stores lhs - rhs, reduced, compared with zero, in immutable shared Data along with
 * its relation and priority.
 */
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "LayoutInternal.h"
#include "LayoutSolver.h"

// MARK: - Variable

struct LayoutVariable::Data {
    // Never empty once constructed: unnamed variables get a generated name.
    std::string name;
    double value = 0.0;
};

namespace {

// Atomic, so variables made on different threads still get distinct serials; the first serial is
// 1.
std::uint64_t nextVariableSerial() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

} // namespace

LayoutVariable::LayoutVariable() : LayoutVariable(std::string()) {}

LayoutVariable::LayoutVariable(std::string name) : data_(std::make_shared<Data>()) {
    // Unnamed variables still need telling apart in descriptions.
    data_->name = name.empty() ? "v" + std::to_string(nextVariableSerial()) : std::move(name);
}

const std::string& LayoutVariable::name() const { return data_->name; }
double LayoutVariable::value() const { return data_->value; }
// The value lives in data_, so every handle sharing this Data sees the change.
void LayoutVariable::setValue(double value) { data_->value = value; }

// MARK: - Expression

std::string layoutNumberDescription(double value) {
    char buffer[40];
    // Ten significant digits: 0.1 + 0.2 prints as "0.3" and 1e20 as "1e+20"; 40 bytes is more than
    // %.10g needs.
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

LayoutExpression::LayoutExpression(double constant) : constant_(constant) {}

LayoutExpression::LayoutExpression(const LayoutVariable& variable) : terms_{LayoutTerm{variable, 1.0}} {}

LayoutExpression::LayoutExpression(LayoutTerm term) : terms_{std::move(term)} {}

LayoutExpression::LayoutExpression(std::vector<LayoutTerm> terms, double constant)
    : terms_(std::move(terms)), constant_(constant) {}

double LayoutExpression::value() const {
    double sum = constant_;
    // Uses each variable's current value; repeated terms each add their share, so an unreduced
    // expression evaluates the same as its reduced form.
    for (const auto& term : terms_) sum += term.coefficient * term.variable.value();
    return sum;
}

namespace {
// Expressions are short, so a linear search beats a hash map (and its
// allocations) until they are not.
constexpr std::size_t linearLimit = 16;
} // namespace

LayoutExpression LayoutExpression::reduced() && {
    // Long expressions go to the hash-based copy, which builds a new vector anyway.
    if (terms_.size() > linearLimit) return static_cast<const LayoutExpression&>(*this).reduced();
    // Terms merge at their first occurrence, compacted towards the front.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < terms_.size(); ++i) {
        auto end = terms_.begin() + static_cast<std::ptrdiff_t>(kept);
        auto it = std::find_if(terms_.begin(), end,
                               [&](const LayoutTerm& seen) { return seen.variable == terms_[i].variable; });
        if (it != end) {
            it->coefficient += terms_[i].coefficient;
        } else {
            if (kept != i) terms_[kept] = std::move(terms_[i]);
            ++kept;
        }
    }
    // For x:1, y:2, x:3 the third term merges into the first, kept ends at 2 and the terms become
    // x:4, y:2.
    terms_.resize(kept);
    // Zeros are removed after merging, so x:1 and x:-1 cancel and vanish; the comparison is exact,
    // so 0.1 + 0.2 - 0.3 leaves a tiny nonzero coefficient that stays.
    std::erase_if(terms_, [](const LayoutTerm& term) { return term.coefficient == 0.0; });
    return std::move(*this);
}

LayoutExpression LayoutExpression::reduced() const& {
    // Terms merge at their first occurrence.
    std::vector<LayoutTerm> merged;
    merged.reserve(terms_.size());
    // Both branches keep first-occurrence order, so the result matches the in-place overload term
    // for term.
    if (terms_.size() <= linearLimit) {
        for (const auto& term : terms_) {
            auto it = std::find_if(merged.begin(), merged.end(),
                                   [&](const LayoutTerm& seen) { return seen.variable == term.variable; });
            if (it == merged.end()) merged.push_back(term);
            else it->coefficient += term.coefficient;
        }
    } else {
        std::unordered_map<LayoutVariable, std::size_t> index;
        for (const auto& term : terms_) {
            auto [it, inserted] = index.try_emplace(term.variable, merged.size());
            if (inserted) merged.push_back(term);
            else merged[it->second].coefficient += term.coefficient;
        }
    }
    merged.erase(std::remove_if(merged.begin(), merged.end(),
                                [](const LayoutTerm& term) { return term.coefficient == 0.0; }),
                 merged.end());
    return LayoutExpression(std::move(merged), constant_);
}

std::string LayoutExpression::description() const {
    std::string text;
    for (const auto& term : terms_) {
        if (!text.empty()) text += " + ";
        // Terms x:1 and y:-2 with constant 3 print as "x + -2*y + 3".
        if (term.coefficient != 1.0) text += layoutNumberDescription(term.coefficient) + "*";
        text += term.variable.name();
    }
    // An expression with no terms prints just its constant, even when that is 0; otherwise a zero
    // constant is left out.
    if (text.empty()) return layoutNumberDescription(constant_);
    if (constant_ != 0.0) text += " + " + layoutNumberDescription(constant_);
    return text;
}

LayoutExpression& LayoutExpression::operator+=(const LayoutExpression& other) {
    // Terms are appended without merging; reduced() combines repeats.
    terms_.insert(terms_.end(), other.terms_.begin(), other.terms_.end());
    constant_ += other.constant_;
    return *this;
}

LayoutExpression& LayoutExpression::operator-=(const LayoutExpression& other) {
    terms_.reserve(terms_.size() + other.terms_.size());
    for (const auto& term : other.terms_) terms_.push_back(LayoutTerm{term.variable, -term.coefficient});
    constant_ -= other.constant_;
    return *this;
}

LayoutExpression& LayoutExpression::operator*=(double factor) {
    for (auto& term : terms_) term.coefficient *= factor;
    constant_ *= factor;
    return *this;
}

LayoutExpression& LayoutExpression::operator/=(double divisor) {
    // Dividing by zero yields infinities, which the solver rejects with a reason.
    for (auto& term : terms_) term.coefficient /= divisor;
    constant_ /= divisor;
    return *this;
}

LayoutExpression operator+(LayoutExpression lhs, const LayoutExpression& rhs) { return lhs += rhs; }
LayoutExpression operator-(LayoutExpression lhs, const LayoutExpression& rhs) { return lhs -= rhs; }
// Negation scales every coefficient and the constant by -1.
LayoutExpression operator-(LayoutExpression expression) { return expression *= -1.0; }
LayoutExpression operator*(LayoutExpression expression, double factor) { return expression *= factor; }
LayoutExpression operator*(double factor, LayoutExpression expression) { return expression *= factor; }
LayoutExpression operator/(LayoutExpression expression, double divisor) { return expression /= divisor; }

// MARK: - Constraint

namespace {
// lhs - rhs, reduced. Most constraints compare with a constant: then lhs is
// reduced directly instead of being copied first.
LayoutExpression difference(const LayoutExpression& lhs, const LayoutExpression& rhs) {
    // rhs - this temporary is reduced in place through the rvalue overload.
    if (!rhs.terms().empty()) return (lhs - rhs).reduced();
    LayoutExpression result = lhs.reduced();
    // rhs has no terms, so this only changes the constant and the result stays reduced.
    result -= rhs;
    return result;
}
LayoutExpression difference(LayoutExpression&& lhs, const LayoutExpression& rhs) {
    lhs -= rhs;
    // Subtracting appends the negated terms, and the in-place reduction then merges them with
    // lhs's own.
    return std::move(lhs).reduced();
}
} // namespace

// An empty expression with default relation and priority; Data is const, so a constraint never
// changes after construction.
LayoutConstraint::LayoutConstraint() : data_(std::make_shared<const Data>()) {}

LayoutConstraint::LayoutConstraint(const LayoutExpression& lhs, LayoutRelation relation, const LayoutExpression& rhs,
                                   double priority)
    : data_(std::make_shared<const Data>(Data{difference(lhs, rhs), relation, priority})) {}

LayoutConstraint::LayoutConstraint(LayoutExpression&& lhs, LayoutRelation relation, const LayoutExpression& rhs,
                                   double priority)
    : data_(std::make_shared<const Data>(Data{difference(std::move(lhs), rhs), relation, priority})) {}


std::string LayoutConstraint::description() const {
    const char* op = "==";
    if (data_->relation == LayoutRelation::lessThanOrEqual) op = "<=";
    if (data_->relation == LayoutRelation::greaterThanOrEqual) op = ">=";
    // A required constraint shows "required" and any other its priority, as in "x + -1*y + 10 <= 0
    // @required".
    std::string strength = isRequired() ? "required" : layoutNumberDescription(data_->priority);
    return data_->expression.description() + " " + op + " 0 @" + strength;
}
