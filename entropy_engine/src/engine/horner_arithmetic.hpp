#pragma once

#include <array>
#include <cstdint>

#include "entropy_engine/horner_domain.hpp"
#include "entropy_engine/types.hpp"

// The arithmetic of mod_u128_horner, on its own for the tests. Defined in
// horner_domain.cpp, beside the evaluation that uses it.
namespace kavor::engine {

// tau ^ (tau*m0 mod 2^128) ^ (tau*m1 mod 2^128), never 0.
u128 enhanced_tau(u128 tau, const HornerCoefficients& m);

// s_i = m_i + (e mod m_i) * m_i modulo 2^64, or 0 where m_i is 0.
std::array<std::uint64_t, 8> scaled_coefficients(u128 e, const HornerCoefficients& m);

// (acc * 2^64) mod e for acc < e and a fixed e, exactly, without a wider
// integer type. The Horner evaluation reduces by the same e for every word,
// so the one division that the reduction needs (the reciprocal of e's top
// word) is done once, when the reducer is made; each product after that is
// reduced with multiplications alone.
class MulPow64Mod {
 public:
  explicit MulPow64Mod(u128 e);
  // In the header, so that a caller reducing several accumulators side by
  // side gets it inline and their chains of multiplications overlap.
  u128 operator()(u128 acc) const {
    // A modulus below 2^64 leaves acc below 2^64 too, so acc * 2^64 fits.
    if (d1_ == 0) return (acc << 64) % e_;

    // The three-word acc * 2^64, shifted as e was, divided by the two-word
    // shifted e: the quotient word is estimated from the top numerator word
    // and the reciprocal, and the remainder is then off by at most one e in
    // either direction, which the two corrections undo. Every step wraps
    // modulo 2^64 or 2^128 on purpose.
    const u128 an = acc << shift_;  // below e << shift_, so nothing is lost
    const auto n2 = static_cast<std::uint64_t>(an >> 64);
    const auto n1 = static_cast<std::uint64_t>(an);
    const u128 en = (u128{d1_} << 64) | d0_;

    const u128 estimate = u128{inverse_} * n2 + an;
    const auto q1 = static_cast<std::uint64_t>(estimate >> 64);
    const auto q0 = static_cast<std::uint64_t>(estimate);
    const std::uint64_t r1 = n1 - q1 * d1_;
    u128 r = (u128{r1} << 64) - u128{q1} * d0_ - en;
    if (static_cast<std::uint64_t>(r >> 64) >= q0) r += en;
    if (r >= en) r -= en;
    return r >> shift_;
  }

 private:
  u128 e_;
  int shift_ = 0;              // e_ << shift_ has its top bit set
  std::uint64_t d1_ = 0;       // the top word of e_ << shift_
  std::uint64_t d0_ = 0;       // its low word
  std::uint64_t inverse_ = 0;  // floor((2^192 - 1) / (e_ << shift_)) - 2^64
};

// The same for one product.
u128 mul_2_64_mod(u128 acc, u128 e);

}  // namespace kavor::engine
