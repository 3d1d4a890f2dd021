#include "entropy_engine/float_trig.hpp"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kavor::engine {
namespace {

// Multiples of pi/2 in double precision, used to move the angle into the
// kernels' range |x| <= pi/4.
constexpr double P1 = 0x1.921fb54442d18p0;  // pi/2
constexpr double P2 = 0x1.921fb54442d18p1;  // pi
constexpr double P3 = 0x1.2d97c7f3321d2p2;  // 3pi/2
constexpr double P4 = 0x1.921fb54442d18p2;  // 2pi

// The largest float below 2*pi rounds up to this value; angles of the pool
// sampler are products v * 6.2831855f with v < 1, so they stay below it.
constexpr float TWO_PI_F = 6.2831855f;

// Polynomial kernels on |x| <= pi/4, evaluated in double precision and
// rounded to float once. The evaluation order is part of the result: the
// pools are reproducible only with these exact sums.
float kernel_cos(double x) {
  constexpr double C0 = -0x1ffffffd0c5e81p-54;
  constexpr double C1 = 0x155553e1053a42p-57;
  constexpr double C2 = -0x16c087e80f1e27p-62;
  constexpr double C3 = 0x199342e0ee5069p-68;
  const double z = x * x;
  const double w = z * z;
  const double r = C2 + z * C3;
  return static_cast<float>(((1.0 + z * C0) + w * C1) + (w * z) * r);
}

float kernel_sin(double x) {
  constexpr double S1 = -0x15555554cbac77p-55;
  constexpr double S2 = 0x111110896efbb2p-59;
  constexpr double S3 = -0x1a00f9e2cae774p-65;
  constexpr double S4 = 0x16cd878c3b46a7p-71;
  const double z = x * x;
  const double w = z * z;
  const double r = S3 + z * S4;
  const double s = z * x;
  return static_cast<float>((x + s * (S1 + z * S2)) + s * w * r);
}

// Bit pattern of the angle without its sign, after checking that the angle
// lies in [0, 2*pi); any other argument is a programming error.
std::uint32_t checked_bits(float t, const char* name) {
  if (!(t >= 0.0f && t < TWO_PI_F)) {
    (void)std::fprintf(stderr, "%s: angle %.9g outside [0, 2*pi)\n", name, static_cast<double>(t));
    std::abort();
  }
  return std::bit_cast<std::uint32_t>(t) & 0x7fffffffu;
}

}  // namespace

float f32_cos(float t) {
  const std::uint32_t ix = checked_bits(t, "f32_cos");
  const double x = t;
  if (ix < 0x39800000u) {  // |t| < 2^-12: cos t rounds to 1
    return 1.0f;
  }
  if (ix <= 0x3f490fdau) {  // t <= pi/4
    return kernel_cos(x);
  }
  if (ix <= 0x407b53d1u) {   // t <= 5pi/4
    if (ix > 0x4016cbe3u) {  // t > 3pi/4
      return -kernel_cos(x - P2);
    }
    return kernel_sin(P1 - x);
  }
  if (ix > 0x40afeddfu) {  // t > 7pi/4
    return kernel_cos(x - P4);
  }
  return kernel_sin(x - P3);
}

float f32_sin(float t) {
  const std::uint32_t ix = checked_bits(t, "f32_sin");
  const double x = t;
  if (ix < 0x39800000u) {  // |t| < 2^-12: sin t rounds to t
    return t;
  }
  if (ix <= 0x3f490fdau) {
    return kernel_sin(x);
  }
  if (ix <= 0x407b53d1u) {
    if (ix <= 0x4016cbe3u) {
      return kernel_cos(x - P1);
    }
    return kernel_sin(-(x - P2));
  }
  if (ix <= 0x40afeddfu) {
    return -kernel_cos(x - P3);
  }
  return kernel_sin(x - P4);
}

}  // namespace kavor::engine
