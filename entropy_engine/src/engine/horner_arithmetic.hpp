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

// (acc * 2^64) mod e for acc < e, exactly, without a wider integer type.
u128 mul_2_64_mod(u128 acc, u128 e);

}  // namespace kavor::engine
