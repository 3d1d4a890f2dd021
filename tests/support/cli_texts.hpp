#pragma once

#include <string>

// The tool's own diagnostic texts, written out once for every test and fuzz
// target that checks what the command line prints. They are pinned here, not
// taken from the code, so that a change to a text fails a test.
namespace kavor::test_support {

inline const std::string USAGE =
    "usage: kavor-observe --count N --out PATH --stats PATH\n"
    "\n"
    "Profile: KAVOR-POISSON-ETP-HORNER-V1\n"
    "Bridson: d_min=0.05 w=1 h=1 k=30 point_limit=256\n"
    "Horner: derive_horner_domain + 50,050 UTF-8 4-track fiber projection \xe2\x86\x92 moduli (64 "
    "x 70)\n"
    "Optional: --tau0 N --seed HEX64 --self-test --evidence DIR\n"
    "Count range: 1..=200000\n";
inline const std::string COUNT_MESSAGE = "--count N required with 1..=200000\n";
inline const std::string REFUSAL = "refusing withheld-field path\n";

}  // namespace kavor::test_support
