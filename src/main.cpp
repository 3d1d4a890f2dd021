#include <cstdio>

// Placeholder until the run driver lands: print the usage text and exit 2.
int main() {
  std::fputs(
      "usage: kavor-observe --count N --out PATH --stats PATH\n"
      "\n"
      "Profile: KAVOR-POISSON-ETP-HORNER-V1\n"
      "Bridson: d_min=0.05 w=1 h=1 k=30 point_limit=256\n"
      "Horner: derive_horner_domain + 50,050 UTF-8 4-track fiber projection \u2192 moduli (64 x "
      "70)\n"
      "Optional: --tau0 N --seed HEX64 --self-test --evidence DIR\n"
      "Count range: 1..=200000\n",
      stderr);
  return 2;
}
