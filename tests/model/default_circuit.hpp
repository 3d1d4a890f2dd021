#pragma once

// The circuit of the built-in seed at the tests' first counter, built once
// per test process (building it is most of a test's time), and copies of it
// set to any counter.

#include "circuit.hpp"
#include "default_seed.hpp"

namespace kavor::test_support {

inline constexpr u128 TAU0 = 1700000000000000;

inline const Circuit& default_circuit() {
  static const Circuit circuit = build_circuit(DEFAULT_SEED_HEX, TAU0).value();
  return circuit;
}

inline Circuit fresh_circuit(u128 tau0 = TAU0) {
  Circuit copy = default_circuit();
  copy.tau = tau0;
  return copy;
}

}  // namespace kavor::test_support
