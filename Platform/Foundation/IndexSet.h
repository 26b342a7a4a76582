/*
 * A sorted set of non-negative ints kept in a std::set, so iteration, first() and last() follow
 * ascending order and a duplicate insert changes nothing. Every way in passes through insert(),
 * which drops negatives, so the set never holds one. Copies are independent values: unionWith
 * builds a new set and leaves both inputs alone.
 */
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <set>

// A sorted set of non-negative integers (rows, positions). A value.
class IndexSet {
public:
    using const_iterator = std::set<int>::const_iterator;

    IndexSet() = default;
    // The platform's IndexSet(integer:); a negative integer makes an empty set.
    explicit IndexSet(int integer) { insert(integer); }
    IndexSet(std::initializer_list<int> integers) {
        for (int integer : integers) insert(integer);
    }
    // [lower, upper)
    static IndexSet integersIn(int lower, int upper) {
        IndexSet set;
        // With lower >= upper the loop never runs and the set is empty; for lower = -2, upper = 2
        // only 0 and 1 remain, as insert drops the negatives.
        for (int i = lower; i < upper; ++i) set.insert(i);
        return set;
    }

    // Negative integers are not indexes and are ignored.
    void insert(int integer) {
        if (integer >= 0) indexes_.insert(integer);
    }
    void remove(int integer) { indexes_.erase(integer); }
    void removeAll() { indexes_.clear(); }
    bool contains(int integer) const { return indexes_.count(integer) != 0; }
    std::size_t count() const { return indexes_.size(); }
    bool isEmpty() const { return indexes_.empty(); }
    // Absent on an empty set rather than a sentinel, as every int of 0 and above may be a member.
    std::optional<int> first() const {
        if (indexes_.empty()) return std::nullopt;
        return *indexes_.begin();
    }
    std::optional<int> last() const {
        if (indexes_.empty()) return std::nullopt;
        return *indexes_.rbegin();
    }
    IndexSet unionWith(const IndexSet& other) const {
        IndexSet result = *this;
        result.indexes_.insert(other.indexes_.begin(), other.indexes_.end());
        return result;
    }

    const_iterator begin() const { return indexes_.begin(); }
    const_iterator end() const { return indexes_.end(); }
    // Defaulted, so two sets are equal exactly when their std::set members match.
    bool operator==(const IndexSet&) const = default;

private:
    std::set<int> indexes_;
};

using NSIndexSet = IndexSet;
