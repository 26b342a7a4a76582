/*
 * Exercises a linear constraint solver through its public calls with GoogleTest: building and
 * reducing expressions, solving required and weighted constraints at strict priority levels,
 * refusing conflicting or malformed calls, edit variables, stays, the determined query, batched
 * updates and constraint replacement. Small hand-worked systems check exact optima. Seeded random
 * runs compare an incrementally updated solver with a fresh one that was given only the surviving
 * constraints. Variables and constraints act as shared handles with identity, so tests keep copies
 * to remove, replace or query later. solver.value reads the solution directly, while
 * updateVariables writes it into the variables so that expression().value() can check constraints.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "LayoutSolver.h"

namespace {

// Tolerance for the hand-checked optima. The random comparisons below use the looser 1e-5 because
// they sum errors over many pivots.
constexpr double kTolerance = 1e-6;

LayoutConstraint eq(const LayoutExpression& lhs, const LayoutExpression& rhs,
                    double priority = LayoutPriority::required) {
    return LayoutConstraint(lhs, LayoutRelation::equal, rhs, priority);
}
// Stored as lhs - rhs <= 0, so the tests check a required inequality by requiring
// expression().value() to be at most a small tolerance.
LayoutConstraint le(const LayoutExpression& lhs, const LayoutExpression& rhs,
                    double priority = LayoutPriority::required) {
    return LayoutConstraint(lhs, LayoutRelation::lessThanOrEqual, rhs, priority);
}
// Stored as lhs - rhs >= 0. It is the mirror of le, and a satisfied constraint has an expression
// value of at least minus the tolerance.
LayoutConstraint ge(const LayoutExpression& lhs, const LayoutExpression& rhs,
                    double priority = LayoutPriority::required) {
    return LayoutConstraint(lhs, LayoutRelation::greaterThanOrEqual, rhs, priority);
}

// ASSERT_TRUE inside a void helper returns only from the helper. The failure is recorded, but the
// calling test keeps running. The message carries the constraint's description and the solver's
// reason, so a refused add shows what was refused and why.
void add(LayoutSolver& solver, const LayoutConstraint& constraint) {
    LayoutResult result = solver.addConstraint(constraint);
    ASSERT_TRUE(result.ok()) << constraint.description() << ": " << result.reason;
}

// MARK: - Expressions

TEST(LayoutExpression, OperatorsBuildLinearExpressions) {
    LayoutVariable x("x"), y("y");
    x.setValue(3);
    y.setValue(10);
    // With x = 3 and y = 10: 2*3 + 3 = 9, minus (3 - 10)/2 = -3.5 gives 12.5, and -y*0.5 = -5
    // gives 7.5. The expected expression repeats this arithmetic literally.
    LayoutExpression e = (2 * x + 3) - (x - y) / 2 + -y * 0.5;
    EXPECT_DOUBLE_EQ(e.value(), 2 * 3 + 3 - (3 - 10) / 2.0 - 5);

    // Reducing merges repeated variables. x gets 2 - 0.5 = 1.5. The +0.5*y from subtracting (x -
    // y)/2 and the -0.5*y term sum to zero and are dropped. The constant stays at 3, so 1.5*3 + 3
    // = 7.5 matches the value above.
    LayoutExpression reduced = e.reduced();
    ASSERT_EQ(reduced.terms().size(), 1u); // the y terms cancel
    EXPECT_EQ(reduced.terms()[0].variable, x);
    EXPECT_DOUBLE_EQ(reduced.terms()[0].coefficient, 1.5);
    EXPECT_DOUBLE_EQ(reduced.constant(), 3);
    // Terms print as coefficient*name joined by " + ", with the constant last.
    EXPECT_EQ(reduced.description(), "1.5*x + 3");
}

// Short and long expressions take different merging paths; both keep the
// first occurrence's order, sum repeats and drop what cancels.
TEST(LayoutExpression, ReducingMergesRepeatsInFirstOccurrenceOrder) {
    // The sizes span small and large term lists so that both merging paths in the comment above
    // are reached. Each size runs under its own SCOPED_TRACE so a failure names it.
    for (std::size_t count : {3u, 16u, 17u, 40u}) {
        SCOPED_TRACE(count);
        std::vector<LayoutVariable> variables;
        for (std::size_t i = 0; i < count; ++i) variables.emplace_back("v" + std::to_string(i));
        std::vector<LayoutTerm> terms;
        // Backwards with coefficient 1, then forwards with i; v1 cancels, v0 adds nothing.
        for (std::size_t i = count; i-- > 0;) terms.push_back({variables[i], i == 1 ? -1.0 : 1.0});
        // For count 3 the list is v2(1), v1(-1), v0(1), v0(0), v1(1), v2(2). The sums are v2 = 3,
        // v1 = 0 (dropped) and v0 = 1. First-occurrence order is v2, v0.
        for (std::size_t i = 0; i < count; ++i) terms.push_back({variables[i], static_cast<double>(i)});
        // A copy is reduced apart; a temporary in place.
        const LayoutExpression source(terms, 4);
        // The braced list holds two reduced results, so the loop body checks both ways of reducing
        // against the same expectations.
        for (const LayoutExpression& reduced : {source.reduced(), LayoutExpression(source).reduced()}) {
            // Every variable but v1 survives, because v1's -1 and +1 cancel.
            ASSERT_EQ(reduced.terms().size(), count - 1);
            EXPECT_DOUBLE_EQ(reduced.constant(), 4);
            std::size_t at = 0;
            for (std::size_t i = count; i-- > 0;) {
                if (i == 1) continue;
                EXPECT_EQ(reduced.terms()[at].variable, variables[i]);
                // The first pass adds 1 and the second adds i, so each survivor's coefficient is 1
                // + i. Walking i downward mirrors the order in which the variables first appeared.
                EXPECT_DOUBLE_EQ(reduced.terms()[at].coefficient, 1.0 + static_cast<double>(i));
                ++at;
            }
        }
        // The source still holds all 2*count unreduced terms, which shows that reduced() on a
        // const expression leaves it untouched.
        EXPECT_EQ(source.terms().size(), 2 * count);
    }
}

TEST(LayoutExpression, VariablesAndConstraintsAreHandlesWithIdentity) {
    LayoutVariable x("x");
    // Copying a variable shares its state. Setting the copy's value shows through the original,
    // and the two compare equal.
    LayoutVariable copy = x;
    LayoutVariable sameName("x");
    copy.setValue(7);
    EXPECT_EQ(x.value(), 7);
    EXPECT_EQ(copy, x);
    // A variable built with the same name is a different variable. Equality follows identity, not
    // name.
    EXPECT_NE(sameName, x);
    // Default-constructed variables still get distinct names from each other.
    EXPECT_NE(LayoutVariable().name(), LayoutVariable().name());

    LayoutConstraint c = eq(x, 10, 750);
    LayoutConstraint other = eq(x, 10, 750);
    // Constraints also compare by identity. A copy equals its source, but a separately built
    // constraint with the same content does not. This is why removals elsewhere must pass the very
    // handle that was added.
    EXPECT_EQ(LayoutConstraint(c), c);
    EXPECT_NE(other, c);
    // The description shows the lhs - rhs form with the constant folded in (x + -10) and the
    // priority after "@". A required one prints "@required", as on the next line.
    EXPECT_EQ(c.description(), "x + -10 == 0 @750");
    EXPECT_EQ(ge(x, 0).description(), "x >= 0 @required");
    // A priority of 1200 also reports isRequired, so values above the required level count as
    // required too.
    EXPECT_TRUE(LayoutConstraint(x, LayoutRelation::equal, 0, 1200).isRequired());
}

// MARK: - Solving

struct SolveCase {
    const char* name;
    // Constraints are built by a factory from the test's own x and y, so each run of the case gets
    // fresh handles that belong only to its solver.
    std::function<std::vector<LayoutConstraint>(const LayoutVariable& x, const LayoutVariable& y)> constraints;
    double x;
    double y;
};

// GoogleTest calls PrintTo when it prints a parameter in failure output. The case's name is shown
// instead of raw bytes.
void PrintTo(const SolveCase& c, std::ostream* os) { *os << c.name; }

class LayoutSolveCases : public testing::TestWithParam<SolveCase> {};

TEST_P(LayoutSolveCases, Solves) {
    const SolveCase& c = GetParam();
    LayoutVariable x("x"), y("y");
    LayoutSolver solver;
    // Each constraint goes through add, so a case whose constraints the solver refused would fail
    // here before the values are checked.
    for (const auto& constraint : c.constraints(x, y)) add(solver, constraint);
    // On failure the solver's debugDescription is printed to show its internal state.
    EXPECT_NEAR(solver.value(x), c.x, kTolerance) << solver.debugDescription();
    EXPECT_NEAR(solver.value(y), c.y, kTolerance) << solver.debugDescription();
}

// Worked optima: TwoEquations gives x + y = 10 and x - y = 2, so x = 6 and y = 4. ScaledTerms
// gives y = 10, so 2x = 5 + 3 and x = 4. UpperBoundBeatsPreference forces x <= 5 - 1 = 4 despite
// the pull to 100 at 500. PreferredInequalityYields has x >= 30 at 250 lose to x = 5 at 750.
// PreferredInequalityHolds swaps the priorities, so x = 30.
INSTANTIATE_TEST_SUITE_P(
    Layout, LayoutSolveCases,
    testing::Values(
        SolveCase{"TwoEquations", [](auto x, auto y) { return std::vector{eq(x + y, 10), eq(x - y, 2)}; }, 6, 4},
        SolveCase{"ScaledTerms", [](auto x, auto y) { return std::vector{eq(2 * x, y / 2 + 3), eq(y, 10)}; }, 4, 10},
        SolveCase{"LowerBoundBeatsPreference",
                  [](auto x, auto y) { return std::vector{ge(x, 10), eq(x, 0, 1), eq(y, x * 3)}; }, 10, 30},
        SolveCase{"UpperBoundBeatsPreference",
                  [](auto x, auto y) { return std::vector{le(x + y, 5), eq(x, 100, 500), eq(y, 1)}; }, 4, 1},
        SolveCase{"InactiveBoundLeavesPreference",
                  [](auto x, auto y) { return std::vector{le(x, 50), ge(x, 0), eq(x, 20, 1), eq(y, 0, 1)}; }, 20, 0},
        SolveCase{"RequiredBeatsPreferred",
                  [](auto x, auto y) { return std::vector{eq(x, 100, 999), eq(x, y), eq(y, 20)}; }, 20, 20},
        SolveCase{"HigherPriorityWins",
                  [](auto x, auto y) { return std::vector{eq(x, 10, 250), eq(x, 20, 750), eq(y, x, 500)}; }, 20, 20},
        SolveCase{"PreferredInequalityYields",
                  [](auto x, auto y) { return std::vector{ge(x, 30, 250), eq(x, 5, 750), eq(y, 1)}; }, 5, 1},
        SolveCase{"PreferredInequalityHolds",
                  [](auto x, auto y) { return std::vector{ge(x, 30, 750), eq(x, 5, 250), eq(y, 1)}; }, 30, 1},
        SolveCase{"ErrorsAddUpWithinALevel",
                  [](auto x, auto y) {
                      // Within level 500 the error is |x| + |y| + |x - 90|, with y = 30 - x
                      // required. On [0, 30] that is 120 - x, falling. On [30, 90] it is x + 60,
                      // rising. So x = 30 and y = 0, which also satisfies the weak y = 0.
                      return std::vector{eq(x, 0, 500), eq(y, 0, 500), eq(x, 90, 500), eq(x + y, 30), eq(y, 0, 1)};
                  },
                  30, 0}),
    [](const testing::TestParamInfo<SolveCase>& info) { return std::string(info.param.name); });

// Priorities are strict levels, not weights. One constraint at 250 outweighs 300 at 249 for each
// variable, even though the 249 errors grow with i up to hundreds.
TEST(LayoutSolver, OnePriorityBeatsAnyNumberOfTheNextLowerOne) {
    LayoutVariable x("x"), y("y");
    LayoutSolver solver;
    add(solver, eq(x, 100, 250));
    add(solver, le(y, 10, 250));
    for (int i = 0; i < 300; ++i) {
        add(solver, eq(x, 0, 249));
        add(solver, ge(y, 50 + i, 249));
    }
    EXPECT_NEAR(solver.value(x), 100, kTolerance);
    EXPECT_NEAR(solver.value(y), 10, kTolerance);

    // Fractional priorities are levels of their own too.
    LayoutConstraint nudge = eq(x, 0, 250.5);
    // 250.5 ranks above 250, so x moves to 0. Removing the nudge hands control back to the
    // level-250 pull and x returns to 100.
    add(solver, nudge);
    EXPECT_NEAR(solver.value(x), 0, kTolerance);
    ASSERT_TRUE(solver.removeConstraint(nudge));
    EXPECT_NEAR(solver.value(x), 100, kTolerance);
}

TEST(LayoutSolver, RemovingConstraintsRestoresEarlierSolutions) {
    LayoutVariable left("left"), width("width"), right("right");
    LayoutSolver solver;
    // The required link right = left + width, under weak pulls left = 0 at 10 and width = 100 at
    // 20, gives a starting solution of 0, 100, 100.
    add(solver, eq(right, left + width));
    add(solver, eq(left, 0, 10));
    add(solver, eq(width, 100, 20));
    // Trace: width >= 150 gives 0, 150, 150. left = 40 at 500 gives 40, 150, 190. right <= 120 at
    // 750 beats it, so left = -30 and right = 120. The required left = 5 then overrides the 750
    // cap, giving 5, 150, 155.
    std::vector<LayoutConstraint> stack{ge(width, 150), eq(left, 40, 500), le(right, 120, 750), eq(left, 5)};
    std::vector<std::vector<double>> before;
    for (const auto& constraint : stack) {
        // The snapshot is taken before each add, so before[i] holds the solution that existed just
        // before stack[i] went in.
        before.push_back({solver.value(left), solver.value(width), solver.value(right)});
        add(solver, constraint);
    }
    EXPECT_NEAR(solver.value(left), 5, kTolerance);
    EXPECT_NEAR(solver.value(width), 150, kTolerance);
    EXPECT_NEAR(solver.value(right), 155, kTolerance);
    // Removing in reverse order must step back through each snapshot exactly.
    for (std::size_t i = stack.size(); i-- > 0;) {
        ASSERT_TRUE(solver.removeConstraint(stack[i]));
        EXPECT_NEAR(solver.value(left), before[i][0], kTolerance) << i;
        EXPECT_NEAR(solver.value(width), before[i][1], kTolerance) << i;
        EXPECT_NEAR(solver.value(right), before[i][2], kTolerance) << i;
    }
    // Only the three base constraints remain after the unwinding.
    EXPECT_EQ(solver.constraintCount(), 3u);
}

TEST(LayoutSolver, RemovedPreferenceStopsPulling) {
    LayoutVariable x("x");
    LayoutSolver solver;
    add(solver, eq(x, -30, 1));
    LayoutConstraint two = eq(2, x, 750); // written this way round its plus error ends up basic
    add(solver, two);
    add(solver, le(3 * x + 68, 0, 750)); // fights `two` at the same level and wins by weight
    // At level 750 the error is |2 - x| + max(0, 3x + 68). Above -68/3, lowering x saves 3 per
    // unit and costs 1, so x settles at -68/3.
    EXPECT_NEAR(solver.value(x), -68.0 / 3, kTolerance);
    ASSERT_TRUE(solver.removeConstraint(two));
    // Without `two`, x = -30 gives 3x + 68 = -22, which satisfies the inequality, so the weak pull
    // to -30 wins.
    EXPECT_NEAR(solver.value(x), -30, kTolerance);
}

// MARK: - Failures

struct ConflictCase {
    const char* name;
    // Constraints that must all be accepted first. Their factory runs once per test, so the same
    // handles can later be removed.
    std::function<std::vector<LayoutConstraint>(const LayoutVariable& x, const LayoutVariable& y)> accepted;
    // The constraint the accepted ones make unsatisfiable. It is required in every case below.
    std::function<LayoutConstraint(const LayoutVariable& x, const LayoutVariable& y)> rejected;
    // Set when the rejected constraint cannot hold on its own, such as 0 == 5. It then skips the
    // re-add check and only shows the solver still works.
    bool contradictsItself = false;
};

void PrintTo(const ConflictCase& c, std::ostream* os) { *os << c.name; }

class LayoutConflictCases : public testing::TestWithParam<ConflictCase> {};

TEST_P(LayoutConflictCases, RejectedAndSolverStillUsable) {
    const ConflictCase& c = GetParam();
    LayoutVariable x("x"), y("y");
    LayoutSolver solver;
    std::vector<LayoutConstraint> accepted = c.accepted(x, y);
    for (const auto& constraint : accepted) add(solver, constraint);
    // The solution before the refused add, to show that a refusal leaves values unchanged.
    double x0 = solver.value(x), y0 = solver.value(y);

    LayoutConstraint bad = c.rejected(x, y);
    LayoutResult result = solver.addConstraint(bad);
    EXPECT_EQ(result.error, LayoutError::unsatisfiableConstraint);
    EXPECT_FALSE(result);
    // The reason text must quote the refused constraint's description.
    EXPECT_NE(result.reason.find(bad.description()), std::string::npos) << result.reason;
    EXPECT_FALSE(solver.hasConstraint(bad));
    EXPECT_EQ(solver.constraintCount(), accepted.size());
    EXPECT_NEAR(solver.value(x), x0, kTolerance);
    EXPECT_NEAR(solver.value(y), y0, kTolerance);

    // Without what it contradicted, the same constraint goes in and holds.
    if (c.contradictsItself) {
        add(solver, eq(x, 1));
        EXPECT_NEAR(solver.value(x), 1, kTolerance);
        return;
    }
    // Removing the accepted constraints uses the same handles that were added. The bad constraint
    // should then go in alone.
    for (const auto& constraint : accepted) ASSERT_TRUE(solver.removeConstraint(constraint));
    add(solver, bad);
    // A weak pull on x + y gives the solver a preference that competes with the bad constraint,
    // which must hold regardless.
    add(solver, eq(x + y, 1000, 1));
    // Writes the solved values into the variables, because expression().value() reads variable
    // values and not the solver.
    x.setValue(solver.value(x));
    y.setValue(solver.value(y));
    LayoutExpression e = bad.expression();
    switch (bad.relation()) {
    case LayoutRelation::equal: EXPECT_NEAR(e.value(), 0, kTolerance); break;
    case LayoutRelation::lessThanOrEqual: EXPECT_LE(e.value(), kTolerance); break;
    case LayoutRelation::greaterThanOrEqual: EXPECT_GE(e.value(), -kTolerance); break;
    }
}

// Conflicts: x = 10 against x = 20; x + y = 10 with x = y forces 5, so x = 7 fails; x is boxed in
// [0, 50], so x = 60 fails; x >= 30 against x <= 20; x, y >= 0 make x + y <= -1 impossible. The
// preferences in some cases do not affect the outcome.
INSTANTIATE_TEST_SUITE_P(
    Layout, LayoutConflictCases,
    testing::Values(
        ConflictCase{"TwoEqualities", [](auto x, auto) { return std::vector{eq(x, 10)}; },
                     [](auto x, auto) { return eq(x, 20); }},
        ConflictCase{"EqualityThroughAnother", [](auto x, auto y) { return std::vector{eq(x + y, 10), eq(x, y)}; },
                     [](auto x, auto) { return eq(x, 7); }},
        ConflictCase{"EqualityOutsideBounds",
                     [](auto x, auto y) { return std::vector{ge(x, 0), le(x, 50), eq(y, 3, 500)}; },
                     [](auto x, auto) { return eq(x, 60); }},
        ConflictCase{"OppositeInequalities", [](auto x, auto) { return std::vector{ge(x, 30), eq(x, 40, 250)}; },
                     [](auto x, auto) { return le(x, 20); }},
        ConflictCase{"InequalityAgainstSum",
                     [](auto x, auto y) { return std::vector{ge(x, 0), ge(y, 0), eq(x, 5, 750)}; },
                     [](auto x, auto y) { return le(x + y, -1); }},
        ConflictCase{"ConstantsOnly", [](auto, auto) { return std::vector<LayoutConstraint>{}; },
                     [](auto, auto) { return eq(LayoutExpression(0), 5); }, true},
        ConflictCase{"CancellingTerms", [](auto, auto) { return std::vector<LayoutConstraint>{}; },
                     [](auto x, auto) { return le(x - x + 5, 0); }, true}),
    [](const testing::TestParamInfo<ConflictCase>& info) { return std::string(info.param.name); });

// Each malformed or invalid call must return its own error and a non-empty reason, and must leave
// the one accepted constraint and x = 10 in place.
TEST(LayoutSolver, BadCallsAreReportedAndChangeNothing) {
    LayoutVariable x("x");
    LayoutSolver solver;
    LayoutConstraint c = eq(x, 10, 500);
    add(solver, c);

    struct Call {
        const char* name;
        std::function<LayoutResult()> call;
        LayoutError error;
    };
    // The "unknown" call removes a freshly built eq(x, 10, 500). It has the same content as c but
    // is a different handle, so it is unknown. A priority of 1000 is refused for edits and stays,
    // as are zero, negative and NaN priorities for constraints. Division by zero and NaN constants
    // are refused as invalid values.
    std::vector<Call> calls{
        {"duplicate", [&] { return solver.addConstraint(c); }, LayoutError::duplicateConstraint},
        {"unknown", [&] { return solver.removeConstraint(eq(x, 10, 500)); }, LayoutError::unknownConstraint},
        {"zero priority", [&] { return solver.addConstraint(eq(x, 1, 0)); }, LayoutError::invalidPriority},
        {"negative priority", [&] { return solver.addConstraint(eq(x, 1, -5)); }, LayoutError::invalidPriority},
        {"NaN priority", [&] { return solver.addConstraint(eq(x, 1, std::nan(""))); }, LayoutError::invalidPriority},
        {"division by zero", [&] { return solver.addConstraint(eq(x / 0.0, 1)); }, LayoutError::invalidValue},
        {"NaN constant", [&] { return solver.addConstraint(eq(x, std::nan(""))); }, LayoutError::invalidValue},
        {"required edit", [&] { return solver.addEditVariable(x, 1000); }, LayoutError::invalidPriority},
        {"suggest unedited", [&] { return solver.suggestValue(x, 3); }, LayoutError::unknownEditVariable},
        {"remove unedited", [&] { return solver.removeEditVariable(x); }, LayoutError::unknownEditVariable},
        {"required stay", [&] { return solver.addStay(x, 1000); }, LayoutError::invalidPriority},
        {"remove missing stay", [&] { return solver.removeStay(x); }, LayoutError::unknownStay},
    };
    for (const auto& call : calls) {
        LayoutResult result = call.call();
        EXPECT_EQ(result.error, call.error) << call.name;
        EXPECT_FALSE(result.reason.empty()) << call.name;
        EXPECT_EQ(solver.constraintCount(), 1u) << call.name;
        EXPECT_NEAR(solver.value(x), 10, kTolerance) << call.name;
    }

    // A non-required edit and a stay are accepted. A second one of each on x is a duplicate, and
    // an infinite suggestion is refused.
    ASSERT_TRUE(solver.addEditVariable(x, 100));
    EXPECT_EQ(solver.addEditVariable(x, 200).error, LayoutError::duplicateEditVariable);
    EXPECT_EQ(solver.suggestValue(x, std::numeric_limits<double>::infinity()).error, LayoutError::invalidValue);
    ASSERT_TRUE(solver.addStay(x));
    EXPECT_EQ(solver.addStay(x).error, LayoutError::duplicateStay);
    // Neither the edit at 100 nor the stay moves x, because nothing has been suggested and eq(x,
    // 10) at 500 outranks them.
    EXPECT_NEAR(solver.value(x), 10, kTolerance);

    // A removed constraint can go back in.
    ASSERT_TRUE(solver.removeConstraint(c));
    EXPECT_FALSE(solver.hasConstraint(c));
    // The same handle is accepted again after its removal.
    add(solver, c);
    EXPECT_TRUE(solver.hasConstraint(c));
}

// MARK: - Edits and stays

TEST(LayoutSolver, SuggestedValuesMoveTheSolution) {
    LayoutVariable x("x"), y("y"), z("z");
    LayoutSolver solver;
    // y tracks x + 10 and x is capped at 100, both required. z is pulled up to x at 750 and toward
    // 0 at 250, so z = max(x, 0).
    add(solver, eq(y, x + 10));
    add(solver, le(x, 100));
    add(solver, ge(z, x, 750));
    add(solver, eq(z, 0, 250));
    ASSERT_TRUE(solver.addEditVariable(x, 500));
    EXPECT_TRUE(solver.hasEditVariable(x));

    struct Step {
        double suggested, x, y, z;
    };
    // The suggestions 30, -5, 150 and 60 give: 30, 40, 30; -5, 5, 0 (z >= -5 costs nothing at 0);
    // 100, 110, 100 (the required cap clips the suggestion); 60, 70, 60.
    for (Step step : {Step{30, 30, 40, 30}, Step{-5, -5, 5, 0}, Step{150, 100, 110, 100}, Step{60, 60, 70, 60}}) {
        ASSERT_TRUE(solver.suggestValue(x, step.suggested));
        EXPECT_NEAR(solver.value(x), step.x, kTolerance) << step.suggested;
        EXPECT_NEAR(solver.value(y), step.y, kTolerance) << step.suggested;
        EXPECT_NEAR(solver.value(z), step.z, kTolerance) << step.suggested;
    }

    // A stronger preference outranks the edit; removing it lets the edit win again.
    LayoutConstraint pin = eq(x, 20, 750);
    add(solver, pin);
    EXPECT_NEAR(solver.value(x), 20, kTolerance);
    // The suggestion is stored but loses to the 750 pin. Removing the pin lets the last
    // suggestion, 80, take effect without another call.
    ASSERT_TRUE(solver.suggestValue(x, 80));
    EXPECT_NEAR(solver.value(x), 20, kTolerance);
    ASSERT_TRUE(solver.removeConstraint(pin));
    EXPECT_NEAR(solver.value(x), 80, kTolerance);

    ASSERT_TRUE(solver.removeEditVariable(x));
    EXPECT_FALSE(solver.hasEditVariable(x));
    // Adding an edit starts from the current value instead of pulling toward 0.
    add(solver, eq(x, 35, 800));
    // At 999 the new edit outranks the 800 constraint, yet x stays at 35 because the edit takes
    // x's current value as its target.
    ASSERT_TRUE(solver.addEditVariable(x, 999));
    EXPECT_NEAR(solver.value(x), 35, kTolerance);
    EXPECT_NEAR(solver.value(y), 45, kTolerance);
    // The four constraints from the start plus the 35 one. The pin is gone, and edits are not
    // counted.
    EXPECT_EQ(solver.constraintCount(), 5u);
}

TEST(LayoutSolver, StaysKeepUnderDeterminedVariablesWhereTheyWere) {
    LayoutVariable left("left"), width("width"), right("right");
    // The stays hold variables at the values set here, before any constraint exists.
    left.setValue(20);
    width.setValue(100);
    LayoutSolver solver;
    // Width holds on harder than left.
    ASSERT_TRUE(solver.addStay(left, 1));
    ASSERT_TRUE(solver.addStay(width, 2));
    add(solver, eq(right, left + width));
    // right = 20 + 100, using the two held values.
    EXPECT_NEAR(solver.value(right), 120, kTolerance);

    ASSERT_TRUE(solver.addEditVariable(right, 500));
    ASSERT_TRUE(solver.suggestValue(right, 300));
    // Width's stay at 2 outranks left's at 1, so left absorbs the whole change: 300 - 100 = 200,
    // then 150 - 100 = 50.
    EXPECT_NEAR(solver.value(left), 200, kTolerance);
    EXPECT_NEAR(solver.value(width), 100, kTolerance);
    ASSERT_TRUE(solver.suggestValue(right, 150));
    EXPECT_NEAR(solver.value(left), 50, kTolerance);

    // Nothing pulls anything once the edit is gone: everything stays put.
    ASSERT_TRUE(solver.removeEditVariable(right));
    EXPECT_NEAR(solver.value(left), 50, kTolerance);
    EXPECT_NEAR(solver.value(width), 100, kTolerance);
    EXPECT_NEAR(solver.value(right), 150, kTolerance);

    // A constraint that is removed again leaves its effect behind.
    LayoutConstraint narrow = eq(width, 60, 750);
    add(solver, narrow);
    // Width = 60 at 750 beats its stay at 2. Left keeps 50, so right = 50 + 60 = 110.
    EXPECT_NEAR(solver.value(right), 110, kTolerance);
    ASSERT_TRUE(solver.removeConstraint(narrow));
    // Width does not spring back to 100 after the removal but stays at 60, the value it last had.
    EXPECT_NEAR(solver.value(width), 60, kTolerance);
    EXPECT_NEAR(solver.value(left), 50, kTolerance);

    ASSERT_TRUE(solver.removeStay(width));
    EXPECT_FALSE(solver.hasStay(width));
    EXPECT_TRUE(solver.hasStay(left));
    // Only the right = left + width equation counts. Stays are not included in constraintCount.
    EXPECT_EQ(solver.constraintCount(), 1u);
}

// What is fixed above a priority: a required equality fixes, a slack that
// costs nothing leaves room, a preference fixes only from above the line.
TEST(LayoutSolver, DeterminedTellsWhichVariablesTheConstraintsAboveAPriorityFix) {
    LayoutVariable fixedByEquality("a"), slackRoom("b"), strongWish("c"), weakWish("d"), unknown("e"), chained("f");
    LayoutSolver solver;
    add(solver, eq(fixedByEquality, 10));
    add(solver, ge(slackRoom, 5));
    add(solver, eq(strongWish, 30, 750));
    add(solver, ge(strongWish, 0));
    add(solver, eq(weakWish, 40, 250));
    add(solver, eq(chained, fixedByEquality + strongWish));

    const std::vector<LayoutVariable> variables{fixedByEquality, slackRoom, strongWish, weakWish, unknown, chained};
    // At 500: a is fixed by a required equality. b has free room above 5. c's 750 wish is above
    // the line, so c is fixed. d's 250 wish is below, so d is not. e has no constraints. f = a + c
    // is fixed through both.
    EXPECT_EQ(solver.determined(variables, 500), (std::vector<bool>{true, false, true, false, false, true}));
    // Lowering the line to 100 puts d's 250 wish above it, so d becomes fixed as well.
    EXPECT_EQ(solver.determined(variables, 100), (std::vector<bool>{true, false, true, true, false, true}));
    // At 750, c's wish at exactly 750 does not count, so c is free, and f, which depends on c, is
    // free too. Only constraints strictly above the priority fix variables.
    EXPECT_EQ(solver.determined(variables, 750), (std::vector<bool>{true, false, false, false, false, false}));

    // A pull from above takes the slack's room away.
    add(solver, eq(slackRoom, 0, 900));
    // b wants 0 at 900 but is held at the bound 5, so the bound is tight and b is now fixed.
    EXPECT_EQ(solver.determined({slackRoom}, 500), std::vector<bool>{true});

    // Mid-batch the solution is not optimal yet: nothing is judged fixed.
    solver.beginUpdates();
    EXPECT_EQ(solver.determined({fixedByEquality}, 500), std::vector<bool>{false});
    ASSERT_TRUE(solver.endUpdates());
    EXPECT_EQ(solver.determined({fixedByEquality}, 500), std::vector<bool>{true});
}

// MARK: - Sizes

TEST(LayoutSolver, ChainOf500Variables) {
    std::vector<LayoutVariable> x;
    // Variables are created in order and named x0 to x499, matching their indices in the chain.
    for (int i = 0; i < 500; ++i) x.emplace_back("x" + std::to_string(i));
    LayoutSolver solver;
    add(solver, eq(x[0], 10, 750));
    // Each variable must be at least 2 above its predecessor, and weakly wants 0. x0 wants 10 at
    // 750, so the optimum is each one at its minimum, 10 + 2i.
    for (int i = 1; i < 500; ++i) {
        add(solver, ge(x[i], x[i - 1] + 2));
        add(solver, eq(x[i], 0, 250));
    }
    for (int i = 0; i < 500; ++i) ASSERT_NEAR(solver.value(x[i]), 10 + 2 * i, kTolerance) << i;

    // 999 is just under the required level, so the edit outranks x0's 750 wish.
    ASSERT_TRUE(solver.addEditVariable(x[0], 1000 - 1));
    ASSERT_TRUE(solver.suggestValue(x[0], -100));
    // Lifting any negative one toward 0 would push every later one further from 0.
    for (int i = 0; i < 500; ++i) ASSERT_NEAR(solver.value(x[i]), -100 + 2 * i, kTolerance) << i;

    ASSERT_TRUE(solver.suggestValue(x[0], 5));
    // Copies the solution into the variables, which the check below reads through value() instead
    // of asking the solver.
    solver.updateVariables();
    for (int i = 0; i < 500; ++i) ASSERT_NEAR(x[i].value(), 5 + 2 * i, kTolerance) << i;
}

// A form: rows of label and field in a container whose width is dragged.
struct Form {
    struct Row {
        // Each row has six variables: label and field positions and widths, plus the row's
        // vertical top and height.
        LayoutVariable labelLeft, labelWidth, fieldLeft, fieldWidth, top, height;
        // The row's own constraints, kept so the row can later be removed handle by handle.
        std::vector<LayoutConstraint> constraints;
    };
    LayoutVariable containerWidth{"containerWidth"};
    std::vector<Row> rows;

    // The first row sits at top 20. Each later row starts 8 below the previous row's bottom, so
    // with height 22 the rows are 30 apart.
    LayoutConstraint rowTop(std::size_t i) const {
        return i == 0 ? eq(rows[0].top, 20) : eq(rows[i].top, rows[i - 1].top + rows[i - 1].height + 8);
    }
};

TEST(LayoutSolver, FormLayoutFollowsTheContainer) {
    Form form;
    LayoutSolver solver;
    constexpr std::size_t rowCount = 300;
    for (std::size_t i = 0; i < rowCount; ++i) {
        std::string n = std::to_string(i);
        Form::Row row{LayoutVariable("labelLeft" + n),  LayoutVariable("labelWidth" + n),
                      LayoutVariable("fieldLeft" + n),  LayoutVariable("fieldWidth" + n),
                      LayoutVariable("top" + n),        LayoutVariable("height" + n), {}};
        LayoutExpression fieldRight = row.fieldLeft + row.fieldWidth;
        // Nine constraints per row. The field's right edge is held at containerWidth - 20,
        // preferred at 750 and required as an upper bound. The field width weakly wants half the
        // container, and the label's 80 hug is the weakest.
        row.constraints = {
            eq(row.labelLeft, 20),
            eq(row.labelWidth, 80, 250),                   // hugging its text
            ge(row.labelWidth, 60),                        // never clipped
            eq(row.fieldLeft, row.labelLeft + row.labelWidth + 8),
            eq(fieldRight, form.containerWidth - 20, 750),
            le(fieldRight, form.containerWidth - 20),
            eq(row.fieldWidth, 0.5 * form.containerWidth, 500),
            ge(row.fieldWidth, 100),
            eq(row.height, 22),
        };
        form.rows.push_back(std::move(row));
    }
    // Set before the edit is added, because an edit starts from the variable's current value.
    form.containerWidth.setValue(400);
    ASSERT_TRUE(solver.addEditVariable(form.containerWidth, 900));
    for (std::size_t i = 0; i < rowCount; ++i) {
        // rowTop is appended last, making ten constraints per row and letting the removal below
        // take it with back().
        form.rows[i].constraints.push_back(form.rowTop(i));
        for (const auto& constraint : form.rows[i].constraints) add(solver, constraint);
    }
    // Ten constraints per row. The edit on the container is not counted.
    EXPECT_EQ(solver.constraintCount(), rowCount * 10);

    struct Expectation {
        double container, labelWidth, fieldWidth;
    };
    // The field takes half and the label, hugging weakest, fills the rest,
    // until its minimum makes the field give up its half.
    for (Expectation e : {Expectation{400, 152, 200}, Expectation{300, 102, 150}, Expectation{210, 60, 102},
                          Expectation{1000, 452, 500}}) {
        ASSERT_TRUE(solver.suggestValue(form.containerWidth, e.container));
        // Every 37th row is sampled, since all rows share the same horizontal solution.
        for (std::size_t i = 0; i < rowCount; i += 37) {
            const Form::Row& row = form.rows[i];
            EXPECT_NEAR(solver.value(row.labelLeft), 20, kTolerance);
            EXPECT_NEAR(solver.value(row.labelWidth), e.labelWidth, kTolerance) << e.container;
            EXPECT_NEAR(solver.value(row.fieldWidth), e.fieldWidth, kTolerance) << e.container;
            // fieldLeft = 20 + labelWidth + 8, written as 108 - 80 + labelWidth.
            EXPECT_NEAR(solver.value(row.fieldLeft), 108 - 80 + e.labelWidth, kTolerance) << e.container;
            EXPECT_NEAR(solver.value(row.top), 20 + 30.0 * i, kTolerance);
        }
    }
    // The narrowest container cannot hold a row: right edge is required, so the
    // container itself is held wider than suggested.
    ASSERT_TRUE(solver.suggestValue(form.containerWidth, 100));
    // The required chain needs 20 + 60 + 8 + 100 + 20 = 208. The edit at 900 is not required, so
    // the container is held at 208 instead of the suggested 100.
    EXPECT_NEAR(solver.value(form.containerWidth), 20 + 60 + 8 + 100 + 20, kTolerance);

    // Taking a row out moves the rows below it up.
    ASSERT_TRUE(solver.suggestValue(form.containerWidth, 400));
    const std::size_t gone = 100;
    // All ten constraints of row 100 go, including its rowTop.
    for (const auto& constraint : form.rows[gone].constraints) ASSERT_TRUE(solver.removeConstraint(constraint));
    // back() is row 101's rowTop, which pointed at the removed row 100. It is replaced with a link
    // to row 99, so every row from 101 on shifts up by 30.
    ASSERT_TRUE(solver.removeConstraint(form.rows[gone + 1].constraints.back()));
    add(solver, eq(form.rows[gone + 1].top, form.rows[gone - 1].top + form.rows[gone - 1].height + 8));
    EXPECT_NEAR(solver.value(form.rows[gone - 1].top), 20 + 30.0 * (gone - 1), kTolerance);
    EXPECT_NEAR(solver.value(form.rows[gone + 1].top), 20 + 30.0 * gone, kTolerance);
    EXPECT_NEAR(solver.value(form.rows.back().top), 20 + 30.0 * (rowCount - 2), kTolerance);
    EXPECT_NEAR(solver.value(form.rows[gone + 1].fieldWidth), 200, kTolerance);
    // 3000 - 10 for the removed row, minus one rowTop and plus its replacement.
    EXPECT_EQ(solver.constraintCount(), (rowCount - 1) * 10);
}

TEST(LayoutSolver, ResetForgetsEverythingButVariableValues) {
    LayoutVariable x("x"), y("y");
    LayoutSolver solver;
    LayoutConstraint c = eq(x, 42);
    add(solver, c);
    // y = 2x at 500, with x = 42 required, gives 84. The edit on y at 100 has no suggestion and is
    // too weak to matter.
    add(solver, eq(y, x * 2, 500));
    ASSERT_TRUE(solver.addEditVariable(y, 100));
    ASSERT_TRUE(solver.addStay(x));
    solver.updateVariables();
    EXPECT_EQ(y.value(), 84);

    solver.reset();
    EXPECT_EQ(solver.constraintCount(), 0u);
    EXPECT_FALSE(solver.hasConstraint(c));
    EXPECT_FALSE(solver.hasEditVariable(y));
    EXPECT_FALSE(solver.hasStay(x));
    // Unknown variables read their own value.
    EXPECT_EQ(solver.value(x), 42);
    add(solver, c);
    add(solver, eq(x, 7, 1));
    // The re-added required c holds x at 42 against the weak 7. Once c is removed, the weak pull
    // takes over.
    EXPECT_NEAR(solver.value(x), 42, kTolerance);
    ASSERT_TRUE(solver.removeConstraint(c));
    EXPECT_NEAR(solver.value(x), 7, kTolerance);
}

// MARK: - Duplicate constraints

// Two identical required constraints: the second adds a dummy row, and
// removing either one must leave the other in force.
TEST(LayoutSolver, RemovingOneOfTwoIdenticalConstraintsKeepsTheOther) {
    for (int removeFirst = 0; removeFirst < 2; ++removeFirst) {
        SCOPED_TRACE(removeFirst ? "remove the first" : "remove the second");
        LayoutVariable left("left"), width("width"), right("right");
        LayoutSolver solver;
        add(solver, eq(left, 0, 250));
        add(solver, eq(width, 0, 250));
        add(solver, ge(width, 20));
        // a and b have the same content but are distinct handles, so the solver accepts both.
        LayoutConstraint a = eq(right, left + width + 100);
        LayoutConstraint b = eq(right, left + width + 100);
        add(solver, a);
        add(solver, b);
        add(solver, eq(right, 300, 500));
        ASSERT_TRUE(solver.removeConstraint(removeFirst ? a : b));
        // right must still equal left + width + 100 through whichever copy remains, and the 500
        // pull must still reach 300, so left + width becomes 200.
        EXPECT_NEAR(solver.value(right), solver.value(left) + solver.value(width) + 100, kTolerance);
        EXPECT_NEAR(solver.value(right), 300, kTolerance);
    }
}

// Random windows of required constraints, some of them added twice; after
// each removal of one copy every required constraint left must still hold.
TEST(LayoutSolver, DuplicateRequiredConstraintsStayInForceAfterRandomRemovals) {
    // Fixed seed, so failures reproduce.
    std::mt19937 random(20261214);
    int violations = 0;
    for (int window = 0; window < 300; ++window) {
        const int variableCount = 4;
        std::vector<LayoutVariable> v;
        for (int i = 0; i < variableCount; ++i) v.emplace_back("v" + std::to_string(i));
        LayoutSolver solver;
        // Each variable weakly wants 25i at a priority of its own (1 to 4), so none is left
        // unpinned.
        for (int i = 0; i < variableCount; ++i) add(solver, eq(v[i], i * 25, 1 + i));
        std::vector<LayoutConstraint> active;
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        for (int step = 0; step < 12; ++step) {
            // The constant lies in [-100, 99]. One variable is added with coefficient 1 to 3 and
            // one subtracted with 1 or 2. When both picks hit the same variable, the terms may
            // partly cancel.
            LayoutExpression e(pick(200) - 100);
            e += double(pick(3) + 1) * v[pick(variableCount)];
            e -= double(pick(2) + 1) * v[pick(variableCount)];
            // The cast assumes the relation enum has exactly three values numbered 0 to 2.
            auto relation = static_cast<LayoutRelation>(pick(3));
            // One constraint in three is preferred at 500. The rest are required.
            double priority = pick(3) == 0 ? 500.0 : LayoutPriority::required;
            // Half the time the same expression is added twice, giving two distinct handles with
            // the same content.
            for (int copy = pick(2) == 0 ? 2 : 1; copy > 0; --copy) {
                LayoutConstraint constraint(e, relation, 0, priority);
                // Only accepted constraints are tracked. Refused ones are expected, since random
                // required constraints often conflict.
                if (solver.addConstraint(constraint)) active.push_back(constraint);
            }
            // A random tracked copy is removed about one step in three. Its twin, if any, must
            // keep the required constraint in force.
            if (!active.empty() && pick(3) == 0) {
                std::size_t index = std::size_t(pick(int(active.size())));
                ASSERT_TRUE(solver.removeConstraint(active[index]));
                active.erase(active.begin() + std::ptrdiff_t(index));
            }
            solver.updateVariables();
            for (const auto& constraint : active) {
                if (!constraint.isRequired()) continue;
                double value = constraint.expression().value();
                // 1e-5 absorbs rounding from many pivots. Only required constraints are checked,
                // because preferences may lose.
                bool holds = constraint.relation() == LayoutRelation::equal ? std::abs(value) < 1e-5
                             : constraint.relation() == LayoutRelation::lessThanOrEqual ? value <= 1e-5
                                                                                          : value >= -1e-5;
                if (!holds) ++violations;
            }
        }
    }
    EXPECT_EQ(violations, 0);
}

// A batch optimises once at the end, but a required constraint that
// contradicts the ones before it is still refused at once.
TEST(LayoutSolver, BatchesRefuseConflictsAtOnceAndOptimiseAtTheEnd) {
    LayoutVariable x("x"), y("y");
    LayoutSolver solver;
    solver.beginUpdates();
    solver.beginUpdates();  // nested: only the outermost end optimises
    add(solver, eq(x, 10));
    // The conflict with x = 10 is reported at once, even inside the batch, and not deferred to the
    // end.
    EXPECT_EQ(solver.addConstraint(eq(x, 20)).error, LayoutError::unsatisfiableConstraint);
    add(solver, eq(y, x + 5, 500));
    add(solver, eq(y, 0, 250));
    ASSERT_TRUE(solver.endUpdates());
    ASSERT_TRUE(solver.endUpdates());
    EXPECT_NEAR(solver.value(x), 10, kTolerance);
    // y = x + 5 at 500 beats y = 0 at 250, so y = 15.
    EXPECT_NEAR(solver.value(y), 15, kTolerance);
    EXPECT_FALSE(solver.endUpdates()) << "an end without a beginning is an error";
}

// MARK: - Replacing constraints

LayoutConstraint withConstant(const LayoutConstraint& constraint, double constant) {
    // Rebuilds the constraint from the same terms with a new constant and 0 as the right-hand
    // side, keeping relation and priority. The result is always a new handle, even when the
    // constant is unchanged.
    const LayoutExpression& e = constraint.expression();
    return LayoutConstraint(LayoutExpression(e.terms(), constant), constraint.relation(), 0, constraint.priority());
}

// A replacement the rest refuses is reported, and the old constraint stays
// in force with the solution it had; one that fits takes over.
TEST(LayoutSolver, ReplacingAConstantThatConflictsKeepsTheOldConstraint) {
    struct Case {
        const char* name;
        bool duplicate;  // the constraint is there twice: the second copy is a basic dummy row
        double priority;
    };
    for (const Case& c : {Case{"required", false, LayoutPriority::required},
                          Case{"required, added twice", true, LayoutPriority::required},
                          Case{"preferred next to a required copy", true, 500.0}}) {
        SCOPED_TRACE(c.name);
        LayoutVariable x("x"), y("y");
        LayoutSolver solver;
        add(solver, eq(x, 10));
        add(solver, le(y, 100));
        // Read as y - x - 20 == 0, so withConstant(gap, -200) means y = x + 200.
        LayoutConstraint gap = eq(y, x + 20, c.priority);  // y - x - 20 == 0
        add(solver, gap);
        if (c.duplicate) add(solver, eq(y, x + 20));
        // The weak pull toward 0 decides y whenever nothing stronger sets it.
        add(solver, eq(y, 0, 1));

        // y == x + 200 breaks y <= 100 (and the copy, if any).
        LayoutConstraint tooFar = withConstant(gap, -200);
        LayoutResult refused = solver.replaceConstraint(gap, tooFar);
        if (c.priority < LayoutPriority::required) {
            // A preference may lose; it is still replaced.
            ASSERT_TRUE(refused) << refused.reason;
            // The required copy still forces y = x + 20 = 30. The 500-level replacement wanting
            // 210 loses but is kept.
            EXPECT_NEAR(solver.value(y), 30, kTolerance);
            ASSERT_TRUE(solver.replaceConstraint(tooFar, gap));
            continue;
        }
        EXPECT_EQ(refused.error, LayoutError::unsatisfiableConstraint) << refused.reason;
        EXPECT_TRUE(solver.hasConstraint(gap));
        EXPECT_FALSE(solver.hasConstraint(tooFar));
        EXPECT_NEAR(solver.value(x), 10, kTolerance);
        // The refusal leaves the old solution: x = 10, y = 30.
        EXPECT_NEAR(solver.value(y), 30, kTolerance);

        // y = x + 50 = 60, which is within y <= 100.
        LayoutConstraint closer = withConstant(gap, -50);
        LayoutResult moved = solver.replaceConstraint(gap, closer);
        if (c.duplicate) {
            EXPECT_EQ(moved.error, LayoutError::unsatisfiableConstraint) << "the copy still wants 20";
            EXPECT_NEAR(solver.value(y), 30, kTolerance);
        } else {
            ASSERT_TRUE(moved) << moved.reason;
            EXPECT_TRUE(solver.hasConstraint(closer));
            EXPECT_FALSE(solver.hasConstraint(gap));
            EXPECT_NEAR(solver.value(y), 60, kTolerance);
            ASSERT_TRUE(solver.removeConstraint(closer));
            // Without the gap only y <= 100 and the weak pull remain, so y drops to 0.
            EXPECT_NEAR(solver.value(y), 0, kTolerance);
        }
    }
}

TEST(LayoutSolver, ReplaceConstraintRefusesBadCalls) {
    LayoutVariable x("x");
    LayoutSolver solver;
    LayoutConstraint a = eq(x, 10), b = eq(x, 20, 500);
    // Replacing a constraint the solver never saw is an unknown-constraint error.
    EXPECT_EQ(solver.replaceConstraint(a, b).error, LayoutError::unknownConstraint);
    add(solver, a);
    add(solver, b);
    // b is already in the solver, so using it as the replacement is a duplicate.
    EXPECT_EQ(solver.replaceConstraint(a, b).error, LayoutError::duplicateConstraint);
    // A NaN constant is refused before anything changes.
    EXPECT_EQ(solver.replaceConstraint(a, withConstant(a, NAN)).error, LayoutError::invalidValue);
    // Replacing a constraint with itself succeeds and leaves it in place.
    EXPECT_TRUE(solver.replaceConstraint(a, a));
    EXPECT_TRUE(solver.hasConstraint(a));
    EXPECT_NEAR(solver.value(x), 10, kTolerance);
}

// Constraints change their constants (and now and then their terms) in a
// random system with duplicates; after each step the solver must agree with
// one that only ever saw the current constraints.
TEST(LayoutSolver, ReplacedConstraintsAgreeWithSolvingFromScratch) {
    // Same fixed seed as the duplicate test, so failures reproduce.
    std::mt19937 random(20261214);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    constexpr int variableCount = 6;
    std::vector<LayoutVariable> v;
    std::vector<LayoutConstraint> defaults;
    for (int i = 0; i < variableCount; ++i) {
        v.emplace_back("v" + std::to_string(i));
        // The default priorities 1, 1.01, …, 1.05 are all distinct, so each variable is pinned at
        // its own level and the optimum is unique.
        defaults.push_back(eq(v[i], i * 10 - 20, 1 + 0.01 * i));
    }
    auto randomExpression = [&] {
        const double coefficients[] = {-2, -1, 0.5, 1, 3};
        LayoutExpression e(pick(201) - 100);
        for (int t = pick(3) + 1; t > 0; --t) e += coefficients[pick(5)] * v[pick(variableCount)];
        return e;
    };
    // Required appears twice, so two in five picks are required.
    const double priorities[] = {LayoutPriority::required, LayoutPriority::required, 250, 500, 999};

    LayoutSolver solver;
    for (const auto& constraint : defaults) add(solver, constraint);
    std::vector<LayoutConstraint> active;
    int inPlace = 0, refused = 0;
    for (int step = 0; step < 400; ++step) {
        const bool batch = step % 3 == 0;
        if (batch) solver.beginUpdates();
        for (int change = batch ? 4 : 1; change > 0; --change) {
            const int action = pick(6);
            // Adds while fewer than six constraints are active, otherwise one action in three.
            // Half of the non-add actions are replacements.
            if (action <= 1 || active.size() < 6) {
                LayoutConstraint constraint(randomExpression(), static_cast<LayoutRelation>(pick(3)), 0,
                                            priorities[pick(5)]);
                for (int copy = pick(4) == 0 ? 2 : 1; copy > 0; --copy) {
                    // The second copy is rebuilt through withConstant with an unchanged constant,
                    // so it is the same constraint content under a new handle.
                    LayoutConstraint made = copy == 2 ? withConstant(constraint, constraint.expression().constant())
                                                      : constraint;
                    if (solver.addConstraint(made)) active.push_back(made);
                }
            } else if (action == 2) {
                std::size_t index = std::size_t(pick(int(active.size())));
                ASSERT_TRUE(solver.removeConstraint(active[index]));
                active.erase(active.begin() + std::ptrdiff_t(index));
            } else {
                std::size_t index = std::size_t(pick(int(active.size())));
                const LayoutConstraint& old = active[index];
                // Action 5 swaps in new terms with the old relation and priority. Actions 3 and 4
                // shift only the constant, by -40 to 40.
                LayoutConstraint replacement =
                    action == 5 ? LayoutConstraint(randomExpression(), old.relation(), 0, old.priority())
                                : withConstant(old, old.expression().constant() + pick(81) - 40);
                LayoutResult result = solver.replaceConstraint(old, replacement);
                if (result) {
                    // The tracked handle is updated only on success. A refused replacement keeps
                    // the old one, which the next line shows is still in the solver.
                    active[index] = replacement;
                    if (action != 5) ++inPlace;
                } else {
                    ASSERT_EQ(result.error, LayoutError::unsatisfiableConstraint) << result.reason;
                    ASSERT_TRUE(solver.hasConstraint(old));
                    ++refused;
                }
            }
        }
        if (batch) {
            ASSERT_TRUE(solver.endUpdates());
        }

        LayoutSolver fresh;
        for (const auto& constraint : defaults) add(fresh, constraint);
        // The fresh solver gets the defaults and then the current constraints. The add helper
        // asserts that each one is accepted.
        for (const auto& constraint : active) add(fresh, constraint);
        for (int i = 0; i < variableCount; ++i)
            ASSERT_NEAR(solver.value(v[i]), fresh.value(v[i]), 1e-5) << "step " << step << " v" << i;
        ASSERT_EQ(solver.constraintCount(), fresh.constraintCount());
    }
    // These counts show that both the accepted-replacement path and the refused-replacement path
    // actually ran.
    EXPECT_GT(inPlace, 100);
    EXPECT_GT(refused, 5);
}

// MARK: - Incremental against fresh

// Every variable gets a weak default at a priority of its own, which makes the
// optimum unique; a solver that only ever added the surviving constraints (and
// the edit as a plain constraint) must then agree with the one that went
// through every add, remove and suggestion.
struct RandomRun {
    // Seeds the generator, so each run replays the same sequence.
    unsigned seed;
    int variableCount;
    int steps;
};

// Shown in failure output in place of the raw struct.
void PrintTo(const RandomRun& r, std::ostream* os) { *os << "seed " << r.seed << ", " << r.variableCount << " variables"; }

class LayoutRandomRuns : public testing::TestWithParam<RandomRun> {};

TEST_P(LayoutRandomRuns, IncrementalChangesAgreeWithSolvingFromScratch) {
    std::mt19937 random(GetParam().seed);
    const int variableCount = GetParam().variableCount;
    std::vector<LayoutVariable> v;
    std::vector<LayoutConstraint> defaults;
    for (int i = 0; i < variableCount; ++i) {
        v.emplace_back("v" + std::to_string(i));
        // The distinct priorities 1, 1.01, … give the unique optimum described above.
        defaults.push_back(eq(v[i], i * 10 - 40, 1 + 0.01 * i));
    }
    auto randomConstraint = [&] {
        std::uniform_int_distribution<int> pick(0, variableCount - 1);
        std::uniform_int_distribution<int> termCount(1, 3);
        const double coefficients[] = {-2, -1, -0.5, 0.5, 1, 3};
        // Required is listed twice, so two in seven constraints are required. 250 and 251 sit at
        // separate adjacent levels.
        const double priorities[] = {LayoutPriority::required, LayoutPriority::required, 250, 251, 500, 750, 999};
        LayoutExpression e(std::uniform_int_distribution<int>(-100, 100)(random));
        for (int t = termCount(random); t > 0; --t)
            e += coefficients[std::uniform_int_distribution<int>(0, 5)(random)] * v[pick(random)];
        auto relation = static_cast<LayoutRelation>(std::uniform_int_distribution<int>(0, 2)(random));
        return LayoutConstraint(e, relation, 0, priorities[std::uniform_int_distribution<int>(0, 6)(random)]);
    };

    LayoutSolver solver;
    for (const auto& constraint : defaults) add(solver, constraint);
    const LayoutVariable& edited = v[1];
    // Below 750 and above 500, so the edit is beaten by some random preferences and beats others.
    constexpr double editPriority = 600;
    ASSERT_TRUE(solver.addEditVariable(edited, editPriority));
    // The edit's starting target is the current value, which the fresh solver must reproduce as a
    // plain constraint.
    double suggested = solver.value(edited);
    std::vector<LayoutConstraint> active;
    int rejected = 0;
    for (int step = 0; step < GetParam().steps; ++step) {
        // One action in eight is a suggestion. Two are removals when anything is active, and the
        // rest, including removals with nothing active, are adds.
        int action = std::uniform_int_distribution<int>(0, 7)(random);
        if (action == 0) {
            suggested = std::uniform_int_distribution<int>(-150, 150)(random);
            ASSERT_TRUE(solver.suggestValue(edited, suggested));
        } else if (action <= 2 && !active.empty()) {
            std::size_t index = std::uniform_int_distribution<std::size_t>(0, active.size() - 1)(random);
            ASSERT_TRUE(solver.removeConstraint(active[index]));
            active.erase(active.begin() + static_cast<std::ptrdiff_t>(index));
        } else {
            LayoutConstraint constraint = randomConstraint();
            LayoutResult result = solver.addConstraint(constraint);
            if (result) {
                active.push_back(constraint);
            } else {
                // The only accepted refusal is unsatisfiability, for conflicting required
                // constraints.
                ASSERT_EQ(result.error, LayoutError::unsatisfiableConstraint) << result.reason;
                ++rejected;
            }
        }

        // Every other step the fresh solver takes everything as one batch,
        // optimised once at the end: the optimum must be the same.
        const bool batch = step % 2 == 0;
        LayoutSolver fresh;
        if (batch) fresh.beginUpdates();
        for (const auto& constraint : defaults) add(fresh, constraint);
        // The edit is stood in for by an equality at the same priority and the last suggested
        // value.
        add(fresh, eq(edited, suggested, editPriority));
        for (const auto& constraint : active) add(fresh, constraint);
        if (batch) {
            ASSERT_TRUE(fresh.endUpdates());
        }
        for (int i = 0; i < variableCount; ++i)
            ASSERT_NEAR(solver.value(v[i]), fresh.value(v[i]), 1e-5) << "step " << step << " v" << i;

        // Writes the solution into the variables so that constraint expressions can be evaluated
        // from them.
        solver.updateVariables();
        for (const auto& constraint : active) {
            if (!constraint.isRequired()) continue;
            double value = constraint.expression().value();
            switch (constraint.relation()) {
            case LayoutRelation::equal: ASSERT_NEAR(value, 0, 1e-5) << step; break;
            case LayoutRelation::lessThanOrEqual: ASSERT_LE(value, 1e-5) << step; break;
            case LayoutRelation::greaterThanOrEqual: ASSERT_GE(value, -1e-5) << step; break;
            }
        }
    }
    // Enough steps ran that accepted constraints piled up beyond ten.
    EXPECT_GT(rejected, 0); // the conflict path was exercised
    EXPECT_GT(active.size(), 10u);
}

// Few variables make for many conflicts, many variables for bigger rows.
INSTANTIATE_TEST_SUITE_P(Layout, LayoutRandomRuns,
                         testing::Values(RandomRun{20240611, 12, 200}, RandomRun{7, 3, 150}, RandomRun{99, 5, 150}),
                         [](const testing::TestParamInfo<RandomRun>& info) {
                             // Test names come from the variable count, which differs in each run,
                             // so the names do not collide.
                             return "Variables" + std::to_string(info.param.variableCount);
                         });

} // namespace
