#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "entropy_engine/fiber_projection.hpp"
#include "entropy_engine/types.hpp"

namespace kavor {

struct HornerCoefficients {
  std::array<std::uint64_t, 8> m{};
};

// The record every caller passes: ETP_CONSTANT followed by seven zero words.
HornerCoefficients engine_coefficients();

struct HornerDomain {
  std::array<TrackDescriptor, COLUMNS> tracks{};
  std::array<std::uint32_t, COLUMNS> offsets{};
  u128 rotation = 0;
};

// tau ^ (tau*m0 mod 2^128) ^ (tau*m1 mod 2^128), never 0.
u128 enhanced_tau(u128 tau, const HornerCoefficients& m);

// s_i = m_i + (e mod m_i) * m_i modulo 2^64, or 0 where m_i is 0.
std::array<std::uint64_t, 8> scaled_coefficients(u128 e, const HornerCoefficients& m);

// (acc * 2^64) mod e for acc < e, exactly, without a wider integer type.
u128 mul_2_64_mod(u128 acc, u128 e);

// A labelled SHA-512 digest of `digest` read as eight 64-bit words and
// evaluated by Horner's rule modulo enhanced_tau.
u128 mod_u128_horner(std::span<const std::uint8_t, 64> digest, const HornerCoefficients& m,
                     u128 tau, std::string_view label);

// The domain of one challenge: per column a track descriptor and an offset,
// plus the rotation. A pure function of its inputs.
HornerDomain derive_horner_domain(ByteSpan payload, const HornerCoefficients& m, u128 tau,
                                  ByteSpan context);

}  // namespace kavor
