#include "LayoutSolver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "LayoutInternal.h"

// The tableau follows the usual incremental Cassowary layout: every constraint
// becomes one row over symbols (the variables plus slack, error and dummy
// symbols that the constraint owns), rows are kept in basic form
// (basic = constant + sum(coefficient * parametric)), constants of rows whose
// basic symbol is restricted stay >= 0, and the objective is minimised by
// primal simplex after adding and removing, by dual simplex after edits.
//
// The objective is lexicographic: one row per distinct priority, compared from
// the highest priority down, so no amount of low-priority error can buy a unit
// of higher-priority error.

namespace {

constexpr double kEpsilon = 1.0e-8;

bool nearZero(double value) { return std::fabs(value) < kEpsilon; }

enum class SymbolKind : std::uint8_t { invalid, external, slack, error, dummy };

// Eight bytes, so a row cell is sixteen: pivots mostly move cells.
struct Symbol {
    std::uint64_t id : 56 = 0;
    SymbolKind kind : 8 = SymbolKind::invalid;

    bool valid() const { return id != 0; }
    // Slack, error and dummy symbols are >= 0 (dummies are exactly 0); variables are free.
    bool restricted() const { return kind != SymbolKind::external; }
    bool operator==(const Symbol& other) const { return id == other.id; }
};

struct Cell {
    Symbol symbol;
    double coefficient;
};

// The cells a merge adds, gathered in one buffer per thread instead of a new
// vector per merge (the buffer only lives during one merge).
std::vector<Cell>& mergeBuffer() {
    thread_local std::vector<Cell> buffer;
    return buffer;
}

// constant + sum(coefficient * symbol), cells sorted by symbol id.
class Row {
public:
    Row() = default;
    explicit Row(double constant) : constant_(constant) {}

    double constant() const { return constant_; }
    void setConstant(double constant) { constant_ = constant; }
    const std::vector<Cell>& cells() const { return cells_; }

    double add(double value) { return constant_ += value; }
    void reserve(std::size_t cells) { cells_.reserve(cells); }

    double coefficientFor(Symbol symbol) const {
        auto it = find(symbol);
        return it != cells_.end() && it->symbol == symbol ? it->coefficient : 0.0;
    }

    void insert(Symbol symbol, double coefficient) {
        auto it = find(symbol);
        if (it != cells_.end() && it->symbol == symbol) {
            it->coefficient += coefficient;
            if (nearZero(it->coefficient)) cells_.erase(it);
        } else if (!nearZero(coefficient)) {
            cells_.insert(it, Cell{symbol, coefficient});
        }
    }

    // this += factor * other. changed(symbol, added) hears of every cell that
    // appears or disappears.
    void insert(const Row& other, double factor) {
        insert(other, factor, [](Symbol, bool) {});
    }

    // Rows are merged in place: a pivot adds a short row to long ones, so
    // the cells are found by binary search, and the row only moves cells
    // when some appear or vanish.
    template <typename Changed>
    void insert(const Row& other, double factor, Changed changed) {
        constant_ += factor * other.constant_;
        if (other.cells_.empty()) return;
        std::vector<Cell>& added = mergeBuffer();
        added.clear();
        bool vanished = false;
        auto from = cells_.begin();
        for (const Cell& cell : other.cells_) {
            double coefficient = factor * cell.coefficient;
            from = std::lower_bound(from, cells_.end(), cell.symbol.id,
                                    [](const Cell& c, std::uint64_t id) { return c.symbol.id < id; });
            if (from != cells_.end() && from->symbol == cell.symbol) {
                from->coefficient += coefficient;
                if (nearZero(from->coefficient)) {
                    from->coefficient = 0.0; // no stored cell is zero otherwise
                    vanished = true;
                    changed(cell.symbol, false);
                }
                ++from;
            } else if (!nearZero(coefficient)) {
                added.push_back(Cell{cell.symbol, coefficient});
                changed(cell.symbol, true);
            }
        }
        if (vanished) std::erase_if(cells_, [](const Cell& cell) { return cell.coefficient == 0.0; });
        if (added.empty()) return;
        // Merge the new cells in from the back: each finds its place among
        // the old ones and the block after it moves up in one go (rows are
        // long and few cells are new). Rows grow in steps of at least a few
        // cells: most grow by one or two at a time.
        std::size_t kept = cells_.size();
        if (kept + added.size() > cells_.capacity())
            cells_.reserve(std::max<std::size_t>({2 * cells_.capacity(), kept + added.size(), 8}));
        cells_.resize(kept + added.size());
        auto write = cells_.end();
        auto read = cells_.begin() + static_cast<std::ptrdiff_t>(kept);
        for (auto next = added.end(); next != added.begin();) {
            --next;
            auto place = std::upper_bound(cells_.begin(), read, next->symbol.id,
                                          [](std::uint64_t id, const Cell& c) { return id < c.symbol.id; });
            write = std::move_backward(place, read, write);
            *--write = *next;
            read = place;
        }
    }

    void remove(Symbol symbol) {
        auto it = find(symbol);
        if (it != cells_.end() && it->symbol == symbol) cells_.erase(it);
    }

    void reverseSign() {
        constant_ = -constant_;
        for (auto& cell : cells_) cell.coefficient = -cell.coefficient;
    }

    // Read as 0 = row; rewrite as symbol = row'. False, and unchanged, when
    // the symbol does not occur.
    bool solveFor(Symbol symbol) {
        auto it = find(symbol);
        if (it == cells_.end() || !(it->symbol == symbol)) return false;
        double factor = -1.0 / it->coefficient;
        cells_.erase(it);
        constant_ *= factor;
        for (auto& cell : cells_) cell.coefficient *= factor;
        return true;
    }

    // Read as lhs = row; rewrite as rhs = row'.
    bool solveFor(Symbol lhs, Symbol rhs) {
        if (coefficientFor(rhs) == 0.0) return false;
        insert(lhs, -1.0);
        return solveFor(rhs);
    }

    // Replaces symbol by row; true when the symbol occurred.
    bool substitute(Symbol symbol, const Row& row) {
        return substitute(symbol, row, [](Symbol, bool) {});
    }

    template <typename Changed>
    bool substitute(Symbol symbol, const Row& row, Changed changed) {
        auto it = find(symbol);
        if (it == cells_.end() || !(it->symbol == symbol)) return false;
        double coefficient = it->coefficient;
        cells_.erase(it);
        changed(symbol, false);
        insert(row, coefficient, changed);
        return true;
    }

private:
    std::vector<Cell>::iterator find(Symbol symbol) {
        return std::lower_bound(cells_.begin(), cells_.end(), symbol.id,
                                [](const Cell& cell, std::uint64_t id) { return cell.symbol.id < id; });
    }
    std::vector<Cell>::const_iterator find(Symbol symbol) const {
        return std::lower_bound(cells_.begin(), cells_.end(), symbol.id,
                                [](const Cell& cell, std::uint64_t id) { return cell.symbol.id < id; });
    }

    double constant_ = 0.0;
    std::vector<Cell> cells_;
};

// Symbol id -> small index, open addressing with linear probing. Ids are
// never 0, so 0 marks a free slot.
class SymbolIndex {
public:
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

    std::size_t size() const { return count_; }

    std::uint32_t find(std::uint64_t id) const {
        if (slots_.empty()) return none;
        for (std::size_t i = home(id);; i = (i + 1) & mask()) {
            if (slots_[i].id == id) return slots_[i].value;
            if (slots_[i].id == 0) return none;
        }
    }

    void set(std::uint64_t id, std::uint32_t value) {
        if ((count_ + 1) * 4 > slots_.size() * 3) grow();
        std::size_t i = home(id);
        while (slots_[i].id != 0 && slots_[i].id != id) i = (i + 1) & mask();
        if (slots_[i].id == 0) ++count_;
        slots_[i] = Slot{id, value};
    }

    void erase(std::uint64_t id) {
        if (slots_.empty()) return;
        std::size_t i = home(id);
        while (slots_[i].id != id) {
            if (slots_[i].id == 0) return;
            i = (i + 1) & mask();
        }
        // Backward shift: later entries of the same probe run move up, so
        // lookups never need tombstones.
        for (std::size_t j = (i + 1) & mask(); slots_[j].id != 0; j = (j + 1) & mask()) {
            std::size_t wanted = home(slots_[j].id);
            bool between = i <= j ? (i < wanted && wanted <= j) : (i < wanted || wanted <= j);
            if (between) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = Slot{};
        --count_;
    }

private:
    struct Slot {
        std::uint64_t id = 0;
        std::uint32_t value = 0;
    };

    std::size_t mask() const { return slots_.size() - 1; }
    std::size_t home(std::uint64_t id) const {
        return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> 32) & mask();
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        count_ = 0;
        for (const Slot& slot : old) {
            if (slot.id != 0) set(slot.id, slot.value);
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// The rows in basic form, indexed by column so that a substitution only
// visits the rows that mention the symbol. Rows and columns live in pools
// reached through flat indexes, so pivots neither allocate nodes nor hash
// pointers. A column only counts the rows it loses: entries whose row no
// longer mentions the symbol are skipped when read and dropped once they
// outnumber the live ones, so taking a cell out of a row costs O(1).
class Tableau {
public:
    std::size_t size() const { return rowIndex_.size(); }

    // Calls visit(basic, row) for every row.
    template <typename Visit>
    void forEachRow(Visit visit) const {
        for (const auto& slot : rows_) {
            if (slot.basic.valid()) visit(slot.basic, slot.row);
        }
    }

    const Row* find(Symbol basic) const {
        std::uint32_t slot = rowIndex_.find(basic.id);
        return slot == SymbolIndex::none ? nullptr : &rows_[slot].row;
    }

    double constant(Symbol basic) const {
        const Row* row = find(basic);
        return row ? row->constant() : 0.0;
    }

    // Constants change without touching the index.
    double addToConstant(Symbol basic, double delta) { return rowAt(basic).add(delta); }
    void setConstant(Symbol basic, double value) { rowAt(basic).setConstant(value); }

    // The rows whose right side mentions the symbol, as basic symbols.
    std::vector<Symbol> rowsContaining(Symbol symbol) const {
        std::vector<Symbol> result;
        forEachRowContaining(symbol, [&](Symbol basic, const Row&) { result.push_back(basic); });
        return result;
    }
    bool occurs(Symbol symbol) const { return columnIndex_.find(symbol.id) != SymbolIndex::none; }
    // How many rows mention the symbol.
    std::size_t occurrences(Symbol symbol) const {
        std::uint32_t column = columnIndex_.find(symbol.id);
        return column == SymbolIndex::none ? 0 : columns_[column].live;
    }

    // Calls visit(basic, row) once for every row that mentions the symbol;
    // the tableau must not change meanwhile.
    template <typename Visit>
    void forEachRowContaining(Symbol symbol, Visit visit) const {
        std::uint32_t column = columnIndex_.find(symbol.id);
        if (column == SymbolIndex::none) return;
        const std::uint32_t stamp = nextStamp();
        for (std::uint32_t slot : columns_[column].rows) {
            if (!current(symbol, slot, stamp)) continue;
            visit(rows_[slot].basic, rows_[slot].row);
        }
    }

    void insert(Symbol basic, Row row) {
        std::uint32_t slot;
        if (!freeRows_.empty()) {
            slot = freeRows_.back();
            freeRows_.pop_back();
        } else {
            slot = static_cast<std::uint32_t>(rows_.size());
            rows_.emplace_back();
        }
        rows_[slot].basic = basic;
        rows_[slot].row = std::move(row);
        rowIndex_.set(basic.id, slot);
        for (const auto& cell : rows_[slot].row.cells()) index(cell.symbol, slot);
    }

    Row extract(Symbol basic) {
        std::uint32_t slot = rowIndex_.find(basic.id);
        Row row = std::move(rows_[slot].row);
        rows_[slot] = RowSlot{};
        rowIndex_.erase(basic.id);
        freeRows_.push_back(slot);
        for (const auto& cell : row.cells()) unindex(cell.symbol);
        return row;
    }

    // Replaces symbol by row everywhere; restricted rows that turn negative
    // are reported.
    template <typename Negative>
    void substitute(Symbol symbol, const Row& row, Negative negative) {
        std::uint32_t column = columnIndex_.find(symbol.id);
        if (column == SymbolIndex::none) return;
        std::vector<std::uint32_t> visiting = takeColumn(symbol, column);
        const std::uint32_t stamp = nextStamp();
        for (std::uint32_t slot : visiting) {
            // Stale entries fall out here: the row no longer has the symbol.
            if (walk_.stamps[slot] == stamp || !rows_[slot].basic.valid()) continue;
            walk_.stamps[slot] = stamp;
            Row& target = rows_[slot].row;
            const bool found = target.substitute(symbol, row, [&](Symbol changed, bool added) {
                if (changed == symbol) return;
                if (added) index(changed, slot);
                else unindex(changed);
            });
            if (!found) continue;
            Symbol basic = rows_[slot].basic;
            if (basic.restricted() && target.constant() < -kEpsilon) negative(basic);
        }
        recycle(std::move(visiting));
    }

    // Drops a symbol that is zero for good.
    void eraseSymbol(Symbol symbol) {
        std::uint32_t column = columnIndex_.find(symbol.id);
        if (column == SymbolIndex::none) return;
        std::vector<std::uint32_t> visiting = takeColumn(symbol, column);
        const std::uint32_t stamp = nextStamp();
        for (std::uint32_t slot : visiting) {
            if (current(symbol, slot, stamp)) rows_[slot].row.remove(symbol);
        }
        recycle(std::move(visiting));
    }

private:
    struct RowSlot {
        Symbol basic; // invalid when the slot is free
        Row row;
    };
    struct Column {
        std::vector<std::uint32_t> rows; // row slots, possibly stale or repeated
        std::size_t live = 0;            // how many rows really mention the symbol
    };

    Row& rowAt(Symbol basic) { return rows_[rowIndex_.find(basic.id)].row; }

    // Walks over a column and pruning (which a substitution's walk can set
    // off) keep their marks apart.
    struct Marks {
        std::vector<std::uint32_t> stamps; // per row slot
        std::uint32_t stamp = 0;
    };

    std::uint32_t nextStamp(Marks& marks) const {
        marks.stamps.resize(rows_.size(), 0);
        if (++marks.stamp == 0) {
            std::fill(marks.stamps.begin(), marks.stamps.end(), 0);
            marks.stamp = 1;
        }
        return marks.stamp;
    }
    std::uint32_t nextStamp() const { return nextStamp(walk_); }

    // The entry is a row that mentions the symbol and was not seen before
    // under this stamp.
    bool current(Symbol symbol, std::uint32_t slot, std::uint32_t stamp, Marks& marks) const {
        if (marks.stamps[slot] == stamp || !rows_[slot].basic.valid()) return false;
        if (rows_[slot].row.coefficientFor(symbol) == 0.0) return false;
        marks.stamps[slot] = stamp;
        return true;
    }
    bool current(Symbol symbol, std::uint32_t slot, std::uint32_t stamp) const {
        return current(symbol, slot, stamp, walk_);
    }

    void index(Symbol symbol, std::uint32_t slot) {
        std::uint32_t column = columnIndex_.find(symbol.id);
        if (column == SymbolIndex::none) {
            if (!freeColumns_.empty()) {
                column = freeColumns_.back();
                freeColumns_.pop_back();
            } else {
                column = static_cast<std::uint32_t>(columns_.size());
                columns_.emplace_back();
            }
            columnIndex_.set(symbol.id, column);
        }
        Column& entry = columns_[column];
        // Pruned before the new entry goes in: the row being changed may
        // not hold its new cell yet.
        if (entry.rows.size() >= 2 * entry.live + 8) prune(symbol, entry);
        entry.rows.push_back(slot);
        ++entry.live;
    }

    void unindex(Symbol symbol) {
        std::uint32_t column = columnIndex_.find(symbol.id);
        if (column == SymbolIndex::none) return;
        Column& entry = columns_[column];
        if (--entry.live > 0) return;
        entry.rows.clear();
        columnIndex_.erase(symbol.id);
        freeColumns_.push_back(column);
    }

    void prune(Symbol symbol, Column& entry) {
        const std::uint32_t stamp = nextStamp(prune_);
        std::erase_if(entry.rows, [&](std::uint32_t slot) { return !current(symbol, slot, stamp, prune_); });
    }

    // Removes a whole column from the index, handing back its rows.
    std::vector<std::uint32_t> takeColumn(Symbol symbol, std::uint32_t column) {
        std::vector<std::uint32_t> rows = std::move(spare_);
        rows.swap(columns_[column].rows);
        columns_[column].rows.clear();
        columns_[column].live = 0;
        columnIndex_.erase(symbol.id);
        freeColumns_.push_back(column);
        return rows;
    }

    void recycle(std::vector<std::uint32_t> rows) {
        rows.clear();
        if (rows.capacity() > spare_.capacity()) spare_ = std::move(rows);
    }

    std::vector<RowSlot> rows_;
    std::vector<std::uint32_t> freeRows_;
    SymbolIndex rowIndex_;
    std::vector<Column> columns_;
    std::vector<std::uint32_t> freeColumns_;
    SymbolIndex columnIndex_;
    std::vector<std::uint32_t> spare_;
    mutable Marks walk_;
    Marks prune_;
};

// The symbols a constraint adds: the marker identifies its row; `other` is the
// second error symbol of a preferred equality or the error of a preferred inequality.
struct Tag {
    Symbol marker;
    Symbol other;
    // The marker's coefficient in the row as built from the expression, so
    // a change of the expression's constant can be carried by the marker.
    double markerCoefficient = 0.0;
};

struct VariableInfo {
    LayoutVariable variable;
    Symbol symbol;
    std::size_t uses = 0;
};

struct ConstraintInfo {
    LayoutConstraint constraint;
    Tag tag;
};

struct EditInfo {
    LayoutConstraint constraint;
    double constant;
};

struct Level {
    double priority;
    Row row;
    std::size_t users = 0;
};

int compareLexicographically(const std::vector<double>& a, const std::vector<double>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        double difference = a[i] - b[i];
        if (difference < -kEpsilon) return -1;
        if (difference > kEpsilon) return 1;
    }
    return 0;
}

bool isFinite(const LayoutExpression& expression) {
    if (!std::isfinite(expression.constant())) return false;
    return std::all_of(expression.terms().begin(), expression.terms().end(),
                       [](const LayoutTerm& term) { return std::isfinite(term.coefficient); });
}

LayoutResult failure(LayoutError error, std::string reason) { return LayoutResult{error, std::move(reason)}; }

} // namespace

struct LayoutSolver::Impl {
    std::unordered_map<const void*, VariableInfo> variables;
    std::unordered_map<LayoutConstraint, ConstraintInfo> constraints;
    std::unordered_map<const void*, EditInfo> edits;
    std::unordered_map<const void*, LayoutConstraint> stays;
    Tableau tableau;
    std::vector<Level> levels; // highest priority first
    std::vector<Symbol> infeasible;
    std::optional<Row> artificial;
    // While set, pivots are recorded so they can be undone.
    std::vector<std::pair<Symbol, Symbol>>* pivotLog = nullptr;
    std::uint64_t lastSymbolId = 0;
    // Variables nothing uses any more that still occur in some row.
    std::size_t unusedVariables = 0;
    // Open beginUpdates() calls; while any is open, optimising the objective
    // waits for the last endUpdates().
    int updateDepth = 0;
    bool optimizeDeferred = false;

    enum class AddOutcome { added, unsatisfiable, failed };

    // MARK: Symbols and variables

    Symbol makeSymbol(SymbolKind kind) { return Symbol{++lastSymbolId, kind}; }
    static_assert(sizeof(Cell) == 16);

    Symbol acquireVariable(const LayoutVariable& variable) {
        auto it = variables.find(variable.identity());
        if (it == variables.end()) {
            // Built from the handle: a default VariableInfo would make (and
            // name) a variable of its own only to drop it.
            it = variables.emplace(variable.identity(), VariableInfo{variable, makeSymbol(SymbolKind::external), 0})
                     .first;
        } else if (it->second.uses == 0) {
            --unusedVariables;
        }
        ++it->second.uses;
        return it->second.symbol;
    }

    void releaseVariable(const LayoutVariable& variable) {
        auto it = variables.find(variable.identity());
        if (it == variables.end() || it->second.uses == 0) return;
        VariableInfo& info = it->second;
        if (--info.uses > 0) return;
        // Nothing constrains it any more: keep its last value on the handle.
        Symbol symbol = info.symbol;
        info.variable.setValue(tableau.constant(symbol));
        if (tableau.find(symbol)) {
            // A basic variable occurs in no other row, so its row goes with it.
            tableau.extract(symbol);
        } else if (tableau.occurs(symbol) || occursInObjective(symbol)) {
            // Still woven into other rows: swept once those let go of it.
            if (++unusedVariables > 64 && unusedVariables * 2 > variables.size()) sweepUnusedVariables();
            return;
        }
        variables.erase(it);
    }

    void sweepUnusedVariables() {
        for (auto it = variables.begin(); it != variables.end();) {
            Symbol symbol = it->second.symbol;
            // Pivots may have made it basic meanwhile; then its row can go.
            if (it->second.uses == 0 && tableau.find(symbol)) tableau.extract(symbol);
            if (it->second.uses == 0 && !tableau.occurs(symbol) && !occursInObjective(symbol)) {
                it = variables.erase(it);
                --unusedVariables;
            } else {
                ++it;
            }
        }
    }

    bool occursInObjective(Symbol symbol) const {
        return std::any_of(levels.begin(), levels.end(),
                           [&](const Level& level) { return level.row.coefficientFor(symbol) != 0.0; });
    }

    // MARK: Objective levels

    Level& level(double priority) {
        auto it = std::lower_bound(levels.begin(), levels.end(), priority,
                                   [](const Level& level, double p) { return level.priority > p; });
        if (it == levels.end() || it->priority != priority) it = levels.insert(it, Level{priority, Row(), 0});
        return *it;
    }

    void releaseLevel(double priority) {
        auto it = std::find_if(levels.begin(), levels.end(), [&](const Level& l) { return l.priority == priority; });
        if (it != levels.end() && --it->users == 0) levels.erase(it);
    }

    std::vector<Row*> objective() {
        std::vector<Row*> result;
        result.reserve(levels.size());
        for (auto& level : levels) result.push_back(&level.row);
        return result;
    }

    static void objectiveCoefficients(const std::vector<Row*>& objective, Symbol symbol, std::vector<double>& out) {
        out.resize(objective.size());
        for (std::size_t i = 0; i < objective.size(); ++i) out[i] = objective[i]->coefficientFor(symbol);
    }

    // MARK: Building rows

    Row createRow(const LayoutConstraint& constraint, Tag& tag) {
        const LayoutExpression& expression = constraint.expression();
        Row row(expression.constant());
        // The terms, the constraint's own symbols and a few from substitutions.
        row.reserve(expression.terms().size() + 6);
        for (const auto& term : expression.terms()) {
            if (nearZero(term.coefficient)) continue;
            Symbol symbol = acquireVariable(term.variable);
            if (const Row* basic = tableau.find(symbol)) row.insert(*basic, term.coefficient);
            else row.insert(symbol, term.coefficient);
        }

        bool required = constraint.isRequired();
        Row* objectiveRow = nullptr;
        if (!required) {
            Level& preferred = level(constraint.priority());
            ++preferred.users;
            objectiveRow = &preferred.row;
        }

        switch (constraint.relation()) {
        case LayoutRelation::lessThanOrEqual:
        case LayoutRelation::greaterThanOrEqual: {
            // expr <= 0 becomes expr + slack = 0; expr >= 0 becomes expr - slack = 0.
            double coefficient = constraint.relation() == LayoutRelation::lessThanOrEqual ? 1.0 : -1.0;
            tag.marker = makeSymbol(SymbolKind::slack);
            tag.markerCoefficient = coefficient;
            row.insert(tag.marker, coefficient);
            if (!required) {
                tag.other = makeSymbol(SymbolKind::error);
                row.insert(tag.other, -coefficient);
                objectiveRow->insert(tag.other, 1.0);
            }
            break;
        }
        case LayoutRelation::equal:
            if (required) {
                tag.marker = makeSymbol(SymbolKind::dummy);
                tag.markerCoefficient = 1.0;
                row.insert(tag.marker, 1.0);
            } else {
                // expr = plus - minus, both >= 0 and minimised.
                tag.marker = makeSymbol(SymbolKind::error);
                tag.other = makeSymbol(SymbolKind::error);
                tag.markerCoefficient = -1.0;
                row.insert(tag.marker, -1.0);
                row.insert(tag.other, 1.0);
                objectiveRow->insert(tag.marker, 1.0);
                objectiveRow->insert(tag.other, 1.0);
            }
            break;
        }
        if (row.constant() < 0.0) row.reverseSign();
        return row;
    }

    // Releases what createRow acquired.
    void releaseVariables(const LayoutConstraint& constraint) {
        for (const auto& term : constraint.expression().terms()) {
            if (!nearZero(term.coefficient)) releaseVariable(term.variable);
        }
    }

    Symbol chooseSubject(const Row& row, const Tag& tag) const {
        // Any variable will do; the one fewest rows mention costs least to
        // substitute and spreads the new row into fewest others.
        Symbol best;
        std::size_t fewest = 0;
        for (const auto& cell : row.cells()) {
            if (cell.symbol.kind != SymbolKind::external) continue;
            const std::size_t count = tableau.occurrences(cell.symbol);
            if (!best.valid() || count < fewest) {
                best = cell.symbol;
                fewest = count;
                if (count == 0) break;
            }
        }
        if (best.valid()) return best;
        for (Symbol symbol : {tag.marker, tag.other}) {
            if ((symbol.kind == SymbolKind::slack || symbol.kind == SymbolKind::error) &&
                row.coefficientFor(symbol) < 0.0)
                return symbol;
        }
        return Symbol();
    }

    static bool allDummies(const Row& row) {
        return std::all_of(row.cells().begin(), row.cells().end(),
                           [](const Cell& cell) { return cell.symbol.kind == SymbolKind::dummy; });
    }

    // MARK: Pivoting

    void substitute(Symbol symbol, const Row& row) {
        tableau.substitute(symbol, row, [&](Symbol basic) { infeasible.push_back(basic); });
        for (auto& level : levels) level.row.substitute(symbol, row);
        if (artificial) artificial->substitute(symbol, row);
    }

    // `leaving` is basic; afterwards `entering` is basic in its place. False,
    // and nothing changes, when entering does not occur in leaving's row.
    bool pivot(Symbol leaving, Symbol entering) {
        const Row* current = tableau.find(leaving);
        if (!current || current->coefficientFor(entering) == 0.0) return false;
        if (pivotLog) pivotLog->emplace_back(leaving, entering);
        Row row = tableau.extract(leaving);
        row.solveFor(leaving, entering);
        substitute(entering, row);
        tableau.insert(entering, std::move(row));
        return true;
    }

    std::size_t iterationLimit() const { return 10000 + 100 * tableau.size(); }

    // Primal simplex with Bland's rule (lowest symbol id enters and, among
    // equal ratios, leaves), so it cannot cycle; free variables enter in
    // whichever direction improves the objective and never leave.
    bool optimize(const std::vector<Row*>& objective) {
        for (std::size_t iteration = 0; iteration < iterationLimit(); ++iteration) {
            double direction = 0.0;
            Symbol entering = enteringSymbol(objective, direction);
            if (!entering.valid()) return true;

            Symbol leaving;
            double bestRatio = std::numeric_limits<double>::infinity();
            tableau.forEachRowContaining(entering, [&](Symbol basic, const Row& row) {
                if (!basic.restricted()) return;
                double coefficient = row.coefficientFor(entering) * direction;
                if (coefficient >= 0.0) return;
                double ratio = row.constant() / -coefficient;
                if (ratio < bestRatio - kEpsilon || (ratio <= bestRatio + kEpsilon && basic.id < leaving.id)) {
                    if (ratio < bestRatio) bestRatio = ratio;
                    leaving = basic;
                }
            });
            // A sum of errors is bounded below; getting here means numerical trouble.
            if (!leaving.valid()) return false;
            if (!pivot(leaving, entering)) return false;
        }
        return false;
    }

    // Bland's rule, level by level: the highest level that can still improve
    // picks its lowest-id symbol that helps it without touching the levels
    // above (a negative coefficient for a restricted symbol, either sign for
    // a free one, which then enters in the direction that helps). Pivots on
    // such symbols leave the higher levels' rows alone, so the improving
    // level only moves down and each level is plain Bland's rule on a fixed
    // set of symbols: no cycling. Stopping at the first find keeps the scan
    // short.
    static Symbol enteringSymbol(const std::vector<Row*>& objective, double& direction) {
        for (std::size_t level = 0; level < objective.size(); ++level) {
            for (const Cell& cell : objective[level]->cells()) {
                if (cell.symbol.kind == SymbolKind::dummy) continue;
                const double coefficient = cell.coefficient;
                if (!(coefficient < -kEpsilon || (coefficient > kEpsilon && !cell.symbol.restricted()))) continue;
                bool leads = true;
                for (std::size_t higher = 0; higher < level && leads; ++higher)
                    leads = std::fabs(objective[higher]->coefficientFor(cell.symbol)) <= kEpsilon;
                if (!leads) continue;
                direction = coefficient < 0.0 ? 1.0 : -1.0;
                return cell.symbol;
            }
        }
        return Symbol();
    }

    // Dual simplex: restores feasibility after edit constants moved, keeping
    // the objective optimal.
    bool dualOptimize() {
        const std::vector<Row*> goal = objective();
        std::vector<double> coefficients;
        std::vector<double> ratio;
        std::vector<double> bestRatio;
        std::size_t iterations = 0;
        while (!infeasible.empty()) {
            // Lowest id first, as Bland's rule wants.
            auto lowest = std::min_element(infeasible.begin(), infeasible.end(),
                                           [](Symbol a, Symbol b) { return a.id < b.id; });
            Symbol leaving = *lowest;
            infeasible.erase(lowest);
            const Row* row = tableau.find(leaving);
            if (!row || row->constant() >= -kEpsilon) continue;
            if (++iterations > iterationLimit()) {
                infeasible.clear();
                return false;
            }

            Symbol entering;
            for (const auto& cell : row->cells()) {
                Symbol symbol = cell.symbol;
                if (symbol.kind == SymbolKind::dummy) continue;
                if (symbol.kind == SymbolKind::external) {
                    // Free variables cost nothing at an optimum: ratio zero.
                    ratio.assign(goal.size(), 0.0);
                } else if (cell.coefficient > 0.0) {
                    objectiveCoefficients(goal, symbol, coefficients);
                    ratio.resize(goal.size());
                    for (std::size_t i = 0; i < goal.size(); ++i) ratio[i] = coefficients[i] / cell.coefficient;
                } else {
                    continue;
                }
                if (!entering.valid() || compareLexicographically(ratio, bestRatio) < 0) {
                    entering = symbol;
                    bestRatio = ratio;
                }
            }
            if (!entering.valid()) {
                infeasible.clear();
                return false;
            }
            if (!pivot(leaving, entering)) {
                infeasible.clear();
                return false;
            }
        }
        return true;
    }

    // The row to pivot a parametric marker into, so its row can be dropped.
    // A basic dummy goes first: it stands for an identical required
    // constraint, which holds only while the dummy is non-basic (zero); left
    // basic, dropping the marker's row could give it any value.
    Symbol markerLeavingRow(Symbol marker) const {
        double firstRatio = std::numeric_limits<double>::infinity();
        double secondRatio = std::numeric_limits<double>::infinity();
        Symbol dummy, first, second, third;
        for (Symbol basic : tableau.rowsContaining(marker)) {
            const Row& row = *tableau.find(basic);
            double coefficient = row.coefficientFor(marker);
            if (basic.kind == SymbolKind::dummy) {
                if (!dummy.valid() || basic.id < dummy.id) dummy = basic;
            } else if (!basic.restricted()) {
                if (!third.valid() || basic.id < third.id) third = basic;
            } else if (coefficient < 0.0) {
                double ratio = -row.constant() / coefficient;
                if (ratio < firstRatio || (ratio == firstRatio && basic.id < first.id)) {
                    firstRatio = ratio;
                    first = basic;
                }
            } else {
                double ratio = row.constant() / coefficient;
                if (ratio < secondRatio || (ratio == secondRatio && basic.id < second.id)) {
                    secondRatio = ratio;
                    second = basic;
                }
            }
        }
        if (dummy.valid()) return dummy;
        if (first.valid()) return first;
        if (second.valid()) return second;
        return third;
    }

    // Takes a marker and its row out of the tableau.
    void eliminateMarker(Symbol marker) {
        if (tableau.find(marker)) {
            tableau.extract(marker);
            return;
        }
        Symbol leaving = markerLeavingRow(marker);
        // Not found anywhere: the constraint was redundant and left no trace.
        if (!leaving.valid()) return;
        Row row = tableau.extract(leaving);
        if (row.solveFor(leaving, marker)) substitute(marker, row);
    }

    // MARK: Adding and removing

    // For a row no symbol of which can be made basic without breaking
    // feasibility: minimise an artificial variable equal to the row; the row
    // is satisfiable exactly when it reaches zero.
    AddOutcome addWithArtificialVariable(const Row& row) {
        Symbol art = makeSymbol(SymbolKind::slack);
        tableau.insert(art, row);
        artificial = row;
        std::vector<std::pair<Symbol, Symbol>> pivots;
        pivotLog = &pivots;
        bool converged = optimize({&*artificial});
        pivotLog = nullptr;
        bool satisfied = converged && nearZero(artificial->constant());
        artificial.reset();

        AddOutcome outcome = satisfied ? AddOutcome::added : converged ? AddOutcome::unsatisfiable : AddOutcome::failed;
        if (tableau.find(art)) {
            Row artRow = tableau.extract(art);
            if (!satisfied) {
                // Only the artificial row mentions the new constraint (nothing
                // left the basis for it), so dropping it undoes the add; walking
                // the pivots back returns to the very same solution.
                for (auto it = pivots.rbegin(); it != pivots.rend(); ++it) {
                    if (!pivot(it->second, it->first)) {
                        // Rounding lost the way back; any optimum will do.
                        if (!optimize(objective())) outcome = AddOutcome::failed;
                        break;
                    }
                }
                return outcome;
            }
            if (artRow.cells().empty()) return outcome;
            Symbol entering = pivotableSymbol(artRow);
            if (artRow.solveFor(art, entering)) {
                substitute(entering, artRow);
                tableau.insert(entering, std::move(artRow));
            }
        } else if (!satisfied) {
            eliminateMarker(art);
            return outcome;
        }
        // art = 0 is the constraint.
        tableau.eraseSymbol(art);
        for (auto& level : levels) level.row.remove(art);
        return outcome;
    }

    static Symbol pivotableSymbol(const Row& row) {
        for (const auto& cell : row.cells()) {
            if (cell.symbol.kind == SymbolKind::slack || cell.symbol.kind == SymbolKind::error) return cell.symbol;
        }
        // Only dummies: the constraint is implied by required equalities.
        return row.cells().front().symbol;
    }

    AddOutcome addToTableau(const LayoutConstraint& constraint) {
        Tag tag;
        Row row = createRow(constraint, tag);
        Symbol subject = chooseSubject(row, tag);
        if (!subject.valid() && allDummies(row)) {
            if (!nearZero(row.constant())) {
                releaseVariables(constraint);
                return AddOutcome::unsatisfiable;
            }
            subject = tag.marker;
        }
        if (!subject.valid() && nearZero(row.constant())) {
            // The row already holds with every parametric symbol at zero, so
            // any slack or error in it can become basic at zero: no other
            // row's value moves, and the artificial detour is not needed.
            // (Common in a first layout, where everything starts at zero.)
            Symbol candidate = pivotableSymbol(row);
            if (candidate.kind == SymbolKind::slack || candidate.kind == SymbolKind::error) subject = candidate;
        }
        if (subject.valid()) {
            row.solveFor(subject); // the subject comes from the row
            substitute(subject, row);
            tableau.insert(subject, std::move(row));
        } else {
            AddOutcome outcome = addWithArtificialVariable(row);
            if (outcome != AddOutcome::added) {
                // Unsatisfiable constraints are required, so they own no objective terms.
                releaseVariables(constraint);
                if (outcome == AddOutcome::failed) optimize(objective());
                return outcome;
            }
        }
        constraints.emplace(constraint, ConstraintInfo{constraint, tag});
        if (!optimizeUnlessDeferred()) {
            removeFromTableau(constraint);
            return AddOutcome::failed;
        }
        return AddOutcome::added;
    }

    bool removeFromTableau(const LayoutConstraint& constraint) {
        auto it = constraints.find(constraint);
        Tag tag = it->second.tag;
        constraints.erase(it);
        if (!constraint.isRequired()) {
            Row& goal = level(constraint.priority()).row;
            for (Symbol error : {tag.marker, tag.other}) {
                if (error.kind != SymbolKind::error) continue;
                if (const Row* basic = tableau.find(error)) goal.insert(*basic, -1.0);
                else goal.insert(error, -1.0);
            }
        }
        eliminateMarker(tag.marker);
        if (!constraint.isRequired()) releaseLevel(constraint.priority());
        releaseVariables(constraint);
        return optimizeUnlessDeferred();
    }

    // Each change keeps the tableau feasible on its own; only the objective
    // can wait, so a batch of changes is optimised once.
    bool optimizeUnlessDeferred() {
        if (updateDepth > 0) {
            optimizeDeferred = true;
            return true;
        }
        return optimize(objective());
    }

    LayoutResult add(const LayoutConstraint& constraint) {
        switch (addToTableau(constraint)) {
        case AddOutcome::added:
            return LayoutResult();
        case AddOutcome::unsatisfiable:
            return failure(LayoutError::unsatisfiableConstraint,
                           "Unable to satisfy required constraint " + constraint.description() +
                               ": it contradicts the required constraints already added");
        case AddOutcome::failed:
            break;
        }
        return failure(LayoutError::solverFailure,
                       "Gave up on constraint " + constraint.description() + ": the iteration limit was reached");
    }

    LayoutResult remove(const LayoutConstraint& constraint) {
        if (removeFromTableau(constraint)) return LayoutResult();
        return failure(LayoutError::solverFailure, "Removed constraint " + constraint.description() +
                                                       ", but re-optimising hit the iteration limit");
    }

    // A new constant for a constraint whose terms, relation and priority stay:
    // expression + delta = -m * marker - ... is the old row with the marker
    // read as marker' + delta / m, so only the constants of the rows that
    // mention the marker move, and the dual simplex restores feasibility
    // without touching the objective. Falls back to removing and adding when
    // that is not possible (a basic dummy would move) or fails; then a
    // replacement that cannot be satisfied leaves the old one in place.
    LayoutResult replace(const LayoutConstraint& old, const LayoutConstraint& replacement) {
        const double delta = replacement.expression().constant() - old.expression().constant();
        const Tag tag = constraints.at(old).tag;
        if (shiftMarker(tag, delta)) {
            if (dualOptimize()) {
                auto node = constraints.extract(old);
                node.key() = replacement;
                node.mapped().constraint = replacement;
                constraints.insert(std::move(node));
                if (updateDepth > 0) optimizeDeferred = true;
                return LayoutResult();
            }
            // Back to where it was: the old constants in whatever basis the
            // failed attempt left behind.
            shiftMarker(tag, -delta);
            collectInfeasibleRows();
            if (!dualOptimize())
                return failure(LayoutError::solverFailure, "Changing the constant of " + old.description() +
                                                               " hit the iteration limit");
        }
        return rebuild(old, replacement);
    }

    // Remove and add; when the add is refused the old constraint goes back.
    LayoutResult rebuild(const LayoutConstraint& old, const LayoutConstraint& replacement) {
        LayoutResult removed = remove(old);
        if (!removed) return removed;
        LayoutResult added = add(replacement);
        if (added.error == LayoutError::unsatisfiableConstraint) {
            // It held together with everything else a moment ago.
            if (LayoutResult restored = add(old); !restored) return restored;
        }
        return added;
    }

    // Moves the constants for a marker change of delta / m (see replace).
    // False, and nothing changes, when a basic dummy row would move: a
    // dummy is exactly zero, which the dual simplex does not enforce.
    bool shiftMarker(const Tag& tag, double delta) {
        const double shift = delta / tag.markerCoefficient;
        if (tableau.find(tag.marker)) {
            if (tag.marker.kind == SymbolKind::dummy) return false;
            if (tableau.addToConstant(tag.marker, -shift) < -kEpsilon) infeasible.push_back(tag.marker);
            return true;
        }
        const std::vector<Symbol> rows = tableau.rowsContaining(tag.marker);
        if (std::any_of(rows.begin(), rows.end(), [](Symbol basic) { return basic.kind == SymbolKind::dummy; }))
            return false;
        for (Symbol basic : rows) {
            double coefficient = tableau.find(basic)->coefficientFor(tag.marker);
            if (tableau.addToConstant(basic, coefficient * shift) < -kEpsilon && basic.restricted())
                infeasible.push_back(basic);
        }
        return true;
    }

    void collectInfeasibleRows() {
        infeasible.clear();
        tableau.forEachRow([&](Symbol basic, const Row& row) {
            if (basic.restricted() && row.constant() < -kEpsilon) infeasible.push_back(basic);
        });
    }

    // Moves an edit's target by delta: the same as shifting its plus error by
    // delta wherever that symbol occurs.
    void moveEditTarget(const Tag& tag, double delta) {
        if (tableau.find(tag.marker)) {
            if (tableau.addToConstant(tag.marker, -delta) < -kEpsilon) infeasible.push_back(tag.marker);
        } else if (const Row* other = tableau.find(tag.other)) {
            if (tableau.addToConstant(tag.other, delta * other->coefficientFor(tag.marker)) < -kEpsilon)
                infeasible.push_back(tag.other);
        } else {
            for (Symbol basic : tableau.rowsContaining(tag.marker)) {
                double coefficient = tableau.find(basic)->coefficientFor(tag.marker);
                if (tableau.addToConstant(basic, delta * coefficient) < -kEpsilon && basic.restricted())
                    infeasible.push_back(basic);
            }
        }
    }

    // Stays hold what the last solve produced: move each stay's target to the
    // current value. Only a basic error symbol carries the difference, and its
    // row is the only place that needs to change.
    void resetStayConstants() {
        for (const auto& [key, stay] : stays) {
            const Tag& tag = constraints.at(stay).tag;
            for (Symbol error : {tag.marker, tag.other}) {
                if (tableau.find(error)) {
                    tableau.setConstant(error, 0.0);
                    break;
                }
            }
        }
    }

    std::string symbolName(Symbol symbol, const std::unordered_map<std::uint64_t, std::string>& names) const {
        auto it = names.find(symbol.id);
        if (it != names.end()) return it->second;
        switch (symbol.kind) {
        case SymbolKind::slack: return "s" + std::to_string(symbol.id);
        case SymbolKind::error: return "e" + std::to_string(symbol.id);
        case SymbolKind::dummy: return "d" + std::to_string(symbol.id);
        default: return "?" + std::to_string(symbol.id);
        }
    }

    std::string rowDescription(const Row& row, const std::unordered_map<std::uint64_t, std::string>& names) const {
        std::string text = layoutNumberDescription(row.constant());
        for (const auto& cell : row.cells())
            text += " + " + layoutNumberDescription(cell.coefficient) + "*" + symbolName(cell.symbol, names);
        return text;
    }
};

LayoutSolver::LayoutSolver() : impl_(std::make_unique<Impl>()) {}
LayoutSolver::~LayoutSolver() = default;
LayoutSolver::LayoutSolver(LayoutSolver&&) noexcept = default;
LayoutSolver& LayoutSolver::operator=(LayoutSolver&&) noexcept = default;

namespace {

// Priorities are AppKit's: anything above zero, 1000 and up meaning required.
// `what` names the offender; it is only asked for when the priority is bad,
// so the common case builds no text.
template <typename What>
std::optional<LayoutResult> checkPriority(double priority, bool allowRequired, What what) {
    if (!(priority > 0.0))
        return failure(LayoutError::invalidPriority, "Invalid priority " + layoutNumberDescription(priority) + " for " +
                                                         what() + ": must be above 0");
    if (!allowRequired && priority >= LayoutPriority::required)
        return failure(LayoutError::invalidPriority, "Invalid priority " + layoutNumberDescription(priority) + " for " +
                                                         what() + ": must be below required (1000)");
    return std::nullopt;
}

// Same relation, priority, variables and coefficients (in the same order).
bool differOnlyInConstant(const LayoutConstraint& a, const LayoutConstraint& b) {
    if (a.relation() != b.relation() || a.priority() != b.priority()) return false;
    const auto& mine = a.expression().terms();
    const auto& theirs = b.expression().terms();
    if (mine.size() != theirs.size()) return false;
    for (std::size_t i = 0; i < mine.size(); ++i) {
        if (!(mine[i].variable == theirs[i].variable) || mine[i].coefficient != theirs[i].coefficient) return false;
    }
    return true;
}

} // namespace

LayoutResult LayoutSolver::addConstraint(const LayoutConstraint& constraint) {
    if (impl_->constraints.count(constraint))
        return failure(LayoutError::duplicateConstraint, "Constraint already added: " + constraint.description());
    if (auto bad = checkPriority(constraint.priority(), true,
                                 [&] { return "constraint " + constraint.description(); }))
        return *bad;
    if (!isFinite(constraint.expression()))
        return failure(LayoutError::invalidValue, "Constraint has a value that is not finite: " + constraint.description());
    LayoutResult result = impl_->add(constraint);
    if (impl_->updateDepth == 0) impl_->resetStayConstants();
    return result;
}

void LayoutSolver::beginUpdates() { ++impl_->updateDepth; }

LayoutResult LayoutSolver::endUpdates() {
    if (impl_->updateDepth == 0) return failure(LayoutError::invalidValue, "endUpdates without beginUpdates");
    if (--impl_->updateDepth > 0) return LayoutResult();
    LayoutResult result;
    if (std::exchange(impl_->optimizeDeferred, false)) {
        if (!impl_->optimize(impl_->objective()))
            result = failure(LayoutError::solverFailure, "Optimising a batch of changes hit the iteration limit");
        impl_->resetStayConstants();
    }
    return result;
}

LayoutResult LayoutSolver::removeConstraint(const LayoutConstraint& constraint) {
    if (!hasConstraint(constraint))
        return failure(LayoutError::unknownConstraint, "Constraint was never added: " + constraint.description());
    LayoutResult result = impl_->remove(constraint);
    if (impl_->updateDepth == 0) impl_->resetStayConstants();
    return result;
}

LayoutResult LayoutSolver::replaceConstraint(const LayoutConstraint& constraint, const LayoutConstraint& replacement) {
    if (!hasConstraint(constraint))
        return failure(LayoutError::unknownConstraint, "Constraint was never added: " + constraint.description());
    if (constraint == replacement) return LayoutResult();
    if (impl_->constraints.count(replacement))
        return failure(LayoutError::duplicateConstraint, "Constraint already added: " + replacement.description());
    if (auto bad = checkPriority(replacement.priority(), true,
                                 [&] { return "constraint " + replacement.description(); }))
        return *bad;
    if (!isFinite(replacement.expression()))
        return failure(LayoutError::invalidValue,
                       "Constraint has a value that is not finite: " + replacement.description());
    LayoutResult result = differOnlyInConstant(constraint, replacement) ? impl_->replace(constraint, replacement)
                                                                        : impl_->rebuild(constraint, replacement);
    if (impl_->updateDepth == 0) impl_->resetStayConstants();
    return result;
}

bool LayoutSolver::hasConstraint(const LayoutConstraint& constraint) const {
    // Edits and stays live in the same table but under handles nobody else holds.
    return impl_->constraints.count(constraint) > 0;
}

std::size_t LayoutSolver::constraintCount() const {
    return impl_->constraints.size() - impl_->edits.size() - impl_->stays.size();
}

LayoutResult LayoutSolver::addEditVariable(const LayoutVariable& variable, double priority) {
    if (impl_->edits.count(variable.identity()))
        return failure(LayoutError::duplicateEditVariable, "Variable " + variable.name() + " is already being edited");
    if (auto bad = checkPriority(priority, false, [&] { return "edit variable " + variable.name(); })) return *bad;
    double current = value(variable);
    if (!std::isfinite(current))
        return failure(LayoutError::invalidValue, "Variable " + variable.name() + " has a value that is not finite");
    LayoutConstraint constraint(variable, LayoutRelation::equal, current, priority);
    LayoutResult result = impl_->add(constraint);
    if (result) impl_->edits.emplace(variable.identity(), EditInfo{constraint, current});
    impl_->resetStayConstants();
    return result;
}

LayoutResult LayoutSolver::removeEditVariable(const LayoutVariable& variable) {
    auto it = impl_->edits.find(variable.identity());
    if (it == impl_->edits.end())
        return failure(LayoutError::unknownEditVariable, "Variable " + variable.name() + " is not being edited");
    LayoutConstraint constraint = it->second.constraint;
    impl_->edits.erase(it);
    LayoutResult result = impl_->remove(constraint);
    if (impl_->updateDepth == 0) impl_->resetStayConstants();
    return result;
}

bool LayoutSolver::hasEditVariable(const LayoutVariable& variable) const {
    return impl_->edits.count(variable.identity()) > 0;
}

LayoutResult LayoutSolver::suggestValue(const LayoutVariable& variable, double value) {
    auto it = impl_->edits.find(variable.identity());
    if (it == impl_->edits.end())
        return failure(LayoutError::unknownEditVariable, "Variable " + variable.name() + " is not being edited");
    if (!std::isfinite(value))
        return failure(LayoutError::invalidValue, "Suggested value " + layoutNumberDescription(value) + " for " +
                                                      variable.name() + " is not finite");
    EditInfo& edit = it->second;
    Impl& impl = *impl_;
    impl.moveEditTarget(impl.constraints.at(edit.constraint).tag, value - edit.constant);
    edit.constant = value;
    bool solved = impl.dualOptimize();
    impl.resetStayConstants();
    if (!solved)
        return failure(LayoutError::solverFailure,
                       "Suggesting " + layoutNumberDescription(value) + " for " + variable.name() +
                           " hit the iteration limit");
    return LayoutResult();
}

LayoutResult LayoutSolver::addStay(const LayoutVariable& variable, double priority) {
    if (impl_->stays.count(variable.identity()))
        return failure(LayoutError::duplicateStay, "Variable " + variable.name() + " already has a stay");
    if (auto bad = checkPriority(priority, false, [&] { return "stay on " + variable.name(); })) return *bad;
    double current = value(variable);
    if (!std::isfinite(current))
        return failure(LayoutError::invalidValue, "Variable " + variable.name() + " has a value that is not finite");
    LayoutConstraint constraint(variable, LayoutRelation::equal, current, priority);
    LayoutResult result = impl_->add(constraint);
    if (result) impl_->stays.emplace(variable.identity(), constraint);
    impl_->resetStayConstants();
    return result;
}

LayoutResult LayoutSolver::removeStay(const LayoutVariable& variable) {
    auto it = impl_->stays.find(variable.identity());
    if (it == impl_->stays.end())
        return failure(LayoutError::unknownStay, "Variable " + variable.name() + " has no stay");
    LayoutConstraint constraint = it->second;
    impl_->stays.erase(it);
    LayoutResult result = impl_->remove(constraint);
    if (impl_->updateDepth == 0) impl_->resetStayConstants();
    return result;
}

bool LayoutSolver::hasStay(const LayoutVariable& variable) const { return impl_->stays.count(variable.identity()) > 0; }

std::vector<bool> LayoutSolver::determined(const std::vector<LayoutVariable>& variables, double priority) const {
    std::vector<bool> result(variables.size(), false);
    const Impl& impl = *impl_;
    if (impl.updateDepth > 0 || impl.optimizeDeferred) return result;
    // A parametric symbol is held at zero when moving it off zero costs
    // something above `priority`: its first non-zero objective coefficient,
    // from the highest level down, is positive (always so at an optimum).
    std::vector<bool> decided(impl.lastSymbolId + 1, false);
    std::vector<bool> held(impl.lastSymbolId + 1, false);
    for (const auto& level : impl.levels) {
        if (level.priority <= priority) break;
        for (const auto& cell : level.row.cells()) {
            if (decided[cell.symbol.id] || nearZero(cell.coefficient)) continue;
            decided[cell.symbol.id] = true;
            held[cell.symbol.id] = cell.coefficient > 0.0;
        }
    }
    for (std::size_t i = 0; i < variables.size(); ++i) {
        auto it = impl.variables.find(variables[i].identity());
        if (it == impl.variables.end() || it->second.uses == 0) continue;
        // A parametric variable is free to move.
        const Row* row = impl.tableau.find(it->second.symbol);
        if (!row) continue;
        result[i] = std::all_of(row->cells().begin(), row->cells().end(), [&](const Cell& cell) {
            return cell.symbol.kind == SymbolKind::dummy ||
                   (cell.symbol.kind != SymbolKind::external && held[cell.symbol.id]);
        });
    }
    return result;
}

double LayoutSolver::value(const LayoutVariable& variable) const {
    auto it = impl_->variables.find(variable.identity());
    if (it == impl_->variables.end() || it->second.uses == 0) return variable.value();
    return impl_->tableau.constant(it->second.symbol);
}

void LayoutSolver::updateVariables() {
    for (auto& [key, info] : impl_->variables) {
        if (info.uses > 0) info.variable.setValue(impl_->tableau.constant(info.symbol));
    }
}

void LayoutSolver::reset() { impl_ = std::make_unique<Impl>(); }

std::string LayoutSolver::debugDescription() const {
    std::unordered_map<std::uint64_t, std::string> names;
    for (const auto& [key, info] : impl_->variables) names.emplace(info.symbol.id, info.variable.name());

    std::vector<std::pair<std::uint64_t, std::string>> rows;
    impl_->tableau.forEachRow([&](Symbol basic, const Row& row) {
        rows.emplace_back(std::uint64_t(basic.id),
                          impl_->symbolName(basic, names) + " = " + impl_->rowDescription(row, names));
    });
    std::sort(rows.begin(), rows.end());

    std::string text;
    for (const auto& level : impl_->levels)
        text += "minimise @" + layoutNumberDescription(level.priority) + ": " +
                impl_->rowDescription(level.row, names) + "\n";
    for (const auto& [id, line] : rows) text += line + "\n";
    return text;
}
