// SPDX-License-Identifier: GPL-2.0-or-later
// Arrays that count things are numbered from 1, as the game's rules number them.
#pragma once

#include <cassert>

template <typename T, int N>
struct OneBased {
  T items[N] = {};

  constexpr T& operator[](int i) {
    assert(i >= 1 && i <= N);
    return items[i - 1];
  }
  constexpr const T& operator[](int i) const {
    assert(i >= 1 && i <= N);
    return items[i - 1];
  }
  static constexpr int size() { return N; }
  constexpr bool operator==(const OneBased&) const = default;
};
