// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QHashFunctions>

#include <initializer_list>

namespace Norvane
{

// Where an overlay sits: libvlc's position bits. `center` is 0, the empty set, so every position
// contains it.
class OverlayPosition
{
public:
    // Keeps the bits as given, without checking them. Being explicit also keeps a plain number
    // from passing as a position.
    constexpr explicit OverlayPosition(int rawValue = 0) : m_rawValue(rawValue) {}
    // Unites the members: {top, left} gives 4 | 1 = 5, the same value as topLeft.
    constexpr OverlayPosition(std::initializer_list<OverlayPosition> members)
    {
        for (OverlayPosition member : members) {
            m_rawValue |= member.m_rawValue;
        }
    }
    constexpr int rawValue() const { return m_rawValue; }

    // Only declared here, since the class is still incomplete inside its own body; the values
    // follow below it.
    static const OverlayPosition center;
    static const OverlayPosition left;
    static const OverlayPosition right;
    static const OverlayPosition top;
    static const OverlayPosition bottom;
    static const OverlayPosition topLeft;
    static const OverlayPosition topRight;
    static const OverlayPosition bottomLeft;
    static const OverlayPosition bottomRight;

    constexpr bool isEmpty() const { return m_rawValue == 0; }
    // Needs all bits of the other: topLeft (5) contains top (4), but top does not contain topLeft,
    // as 4 & 5 is 4 and not 5.
    constexpr bool contains(OverlayPosition other) const
    {
        return (m_rawValue & other.m_rawValue) == other.m_rawValue;
    }
    // True for center against every position, itself included, as it has no bits to share.
    constexpr bool isDisjoint(OverlayPosition other) const { return (m_rawValue & other.m_rawValue) == 0; }
    constexpr OverlayPosition united(OverlayPosition other) const
    {
        return OverlayPosition(m_rawValue | other.m_rawValue);
    }
    constexpr OverlayPosition intersected(OverlayPosition other) const
    {
        return OverlayPosition(m_rawValue & other.m_rawValue);
    }
    // Example: topLeft (5) and topRight (6) share top, so 5 ^ 6 = 3 leaves left and right.
    constexpr OverlayPosition symmetricDifference(OverlayPosition other) const
    {
        return OverlayPosition(m_rawValue ^ other.m_rawValue);
    }
    constexpr OverlayPosition subtracting(OverlayPosition other) const
    {
        return OverlayPosition(m_rawValue & ~other.m_rawValue);
    }
    constexpr void insert(OverlayPosition other) { m_rawValue |= other.m_rawValue; }
    constexpr void remove(OverlayPosition other) { m_rawValue &= ~other.m_rawValue; }

    friend constexpr bool operator==(OverlayPosition, OverlayPosition) = default;

private:
    int m_rawValue = 0;
};

// Because the int constructor is explicit, the braces cannot be read as a list of positions, and
// the number becomes the raw value.
inline constexpr OverlayPosition OverlayPosition::center{0};
inline constexpr OverlayPosition OverlayPosition::left{1};
inline constexpr OverlayPosition OverlayPosition::right{2};
inline constexpr OverlayPosition OverlayPosition::top{4};
inline constexpr OverlayPosition OverlayPosition::bottom{8};
inline constexpr OverlayPosition OverlayPosition::topLeft{5};
inline constexpr OverlayPosition OverlayPosition::topRight{6};
inline constexpr OverlayPosition OverlayPosition::bottomLeft{9};
inline constexpr OverlayPosition OverlayPosition::bottomRight{10};

inline size_t qHash(OverlayPosition position, size_t seed = 0)
{
    // Hashes what operator== compares, so equal positions hash alike. The global scope is spelled
    // out because this function hides the int overload.
    return ::qHash(position.rawValue(), seed);
}

// A 64-bit overlay value narrowed to libvlc's 32 bits, saturating at the ends.
constexpr int clampedOverlayValue(long long value)
{
    // 3000000000 becomes 2147483647, while -5 stays -5. The lower end is written as a subtraction
    // because 2147483648 does not fit in an int literal.
    return value < -2147483648LL ? int(-2147483647 - 1) : value > 2147483647LL ? 2147483647 : int(value);
}

} // namespace Norvane
