#include <gtest/gtest.h>

#include <random>

#include "engine/horner_arithmetic.hpp"
#include "test_values.hpp"

namespace kavor::engine {
namespace {

using test_support::make_u128;

// acc * 2^64 mod e as 64 modular doublings, each without overflow.
u128 by_doubling(u128 acc, u128 e) {
  for (int bit = 0; bit < 64; ++bit) acc = acc >= e - acc ? acc - (e - acc) : acc + acc;
  return acc;
}

// Moduli of every shape the one-step division treats differently: below
// 2^64, exactly 2^64, top word with one bit or all bits, top bit set (no
// normalising shift), and values just under a power of two (where the
// quotient estimate is most often too large).
TEST(MulPow2Mod, MatchesRepeatedDoubling) {
  const u128 moduli[] = {
      1,
      2,
      3,
      0xffffffffffffffff,
      make_u128(1, 0),
      make_u128(1, 1),
      make_u128(1, 0xffffffffffffffff),
      make_u128(0x7fffffffffffffff, 0xffffffffffffffff),
      make_u128(0x8000000000000000, 0),
      make_u128(0x8000000000000000, 1),
      make_u128(0xffffffffffffffff, 0xffffffffffffffff),
      make_u128(0xffffffffffffffff, 0),
      make_u128(0x5e3a, 0x0123456789abcdef),
  };
  std::mt19937_64 rng(99);
  for (const u128 e : moduli) {
    // One reducer serves every product by its modulus, as in the evaluation.
    const MulPow64Mod reduce(e);
    for (const u128 acc : {u128{0}, u128{1}, e - 1, e / 2, e - e / 3}) {
      if (acc >= e) continue;
      EXPECT_TRUE(mul_2_64_mod(acc, e) == by_doubling(acc, e));
      EXPECT_TRUE(reduce(acc) == by_doubling(acc, e));
    }
    for (int i = 0; i < 200; ++i) {
      const u128 acc = make_u128(rng(), rng()) % e;
      ASSERT_TRUE(reduce(acc) == by_doubling(acc, e));
    }
  }
  // Random moduli of every bit length.
  for (int bits = 1; bits <= 128; ++bits) {
    for (int i = 0; i < 50; ++i) {
      u128 e = make_u128(rng(), rng());
      if (bits < 128) e &= (u128{1} << bits) - 1;
      e |= u128{1} << (bits - 1);
      const MulPow64Mod reduce(e);
      for (const u128 acc : {make_u128(rng(), rng()) % e, e - 1}) {
        ASSERT_TRUE(reduce(acc) == by_doubling(acc, e)) << bits << " bits";
      }
    }
  }
}

}  // namespace
}  // namespace kavor::engine
