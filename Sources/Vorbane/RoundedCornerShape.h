#pragma once

#include <initializer_list>

#include "DeclarativeUI.h"

// A set of rectangle corners, in y-down shape coordinates.
struct RectCorners {
    int rawValue = 0;

    static const RectCorners topLeft, bottomLeft, topRight, bottomRight;

    constexpr RectCorners() = default;
    constexpr explicit RectCorners(int raw) : rawValue(raw) {}
    // The members ORed together.
    constexpr RectCorners(std::initializer_list<RectCorners> members) {
        for (auto member : members) rawValue |= member.rawValue;
    }

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(RectCorners member) const { return (rawValue & member.rawValue) == member.rawValue; }
    constexpr RectCorners unionWith(RectCorners other) const { return RectCorners(rawValue | other.rawValue); }
    constexpr RectCorners intersection(RectCorners other) const { return RectCorners(rawValue & other.rawValue); }
    constexpr RectCorners symmetricDifference(RectCorners other) const { return RectCorners(rawValue ^ other.rawValue); }
    // True when the member was not in the set yet.
    constexpr bool insert(RectCorners member) {
        const bool inserted = !contains(member);
        rawValue |= member.rawValue;
        return inserted;
    }
    // The part of `member` that was in the set; absent when none was.
    constexpr std::optional<RectCorners> remove(RectCorners member) {
        const RectCorners removed = intersection(member);
        rawValue &= ~member.rawValue;
        return removed.isEmpty() ? std::nullopt : std::optional(removed);
    }
    // Inserts the member; the part that was already there, if any.
    constexpr std::optional<RectCorners> update(RectCorners member) {
        const RectCorners present = intersection(member);
        rawValue |= member.rawValue;
        return present.isEmpty() ? std::nullopt : std::optional(present);
    }
    constexpr bool isSubset(RectCorners of) const { return (rawValue & ~of.rawValue) == 0; }
    constexpr bool isSuperset(RectCorners of) const { return of.isSubset(*this); }
    constexpr bool isDisjoint(RectCorners with) const { return (rawValue & with.rawValue) == 0; }

    // The same corners with top and bottom exchanged.
    constexpr RectCorners verticallyFlipped() const {
        // top-left 1 <-> bottom-left 2, top-right 4 <-> bottom-right 8.
        return RectCorners(((rawValue & 5) << 1) | ((rawValue & 10) >> 1) | (rawValue & ~15));
    }

    constexpr bool operator==(const RectCorners&) const = default;
};

inline constexpr RectCorners RectCorners::topLeft{1};
inline constexpr RectCorners RectCorners::bottomLeft{2};
inline constexpr RectCorners RectCorners::topRight{4};
inline constexpr RectCorners RectCorners::bottomRight{8};

// A rectangle whose chosen corners are cut by quadratic curves. A value.
struct RoundedCornerShape {
    CGFloat radius = 0;
    RectCorners corners;

    // The outline in a rectangle of `in`'s size, starting at the local
    // origin (the rectangle's origin is not used). The radius is not
    // limited to half a side.
    Path path(CGRect in) const;
};
