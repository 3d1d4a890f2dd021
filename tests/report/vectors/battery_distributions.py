#!/usr/bin/python3
# Reference values for kavor-report's battery, computed by SciPy.
#
# Regenerate with Debian's python3-scipy (apt-get install -y python3-scipy):
#   /usr/bin/python3 tests/report/vectors/battery_distributions.py > tests/report/vectors/battery_distributions.txt
#
# One case a line, the kind first:
#   chi2_sf X DOF P            upper tail of chi-square
#   corr_p R SAMPLES P         two-sided p of Pearson's r (Student's t, samples - 2 dof)
#   binom2 K N RATE P          two-sided binomial p: twice the smaller tail, at most 1
#   counts C0 .. C69 X         Pearson's chi-square of 70 counts against equal shares
#   table ROWS C.. X DOF MINE  chi-square of a ROWS x 70 table against its margins,
#                              degrees of freedom over non-empty rows and columns,
#                              and the smallest expected count
import numpy as np
from scipy import stats

rng = np.random.default_rng(20241216)
out = []

for x, dof in [(69.0, 69), (111.055, 69), (150.0, 69), (200.0, 69), (4416.0, 4416),
               (4700.0, 4416), (5000.0, 4416), (2016.0, 2016), (2300.0, 2016),
               (139104.0, 139104), (141000.0, 139104), (621.0, 621), (760.0, 621),
               (39744.0, 39744), (41000.0, 39744), (4761.0, 4761), (5200.0, 4761),
               (0.5, 1), (30.0, 9)]:
    out.append(f"chi2_sf {x!r} {dof} {stats.chi2.sf(x, dof)!r}")

for r, n in [(0.01, 200000), (0.02, 7000), (-0.05, 7000), (0.1, 1000), (0.3, 100),
             (0.0123, 199999)]:
    t = abs(r) * np.sqrt((n - 2) / (1 - r * r))
    out.append(f"corr_p {r!r} {n} {min(1.0, 2 * stats.t.sf(t, n - 2))!r}")

for k, n, rate in [(100, 7000, 1 / 70), (140, 7000, 1 / 70), (60, 7000, 1 / 70),
                   (2857, 200000, 1 / 70), (3100, 200000, 1 / 70),
                   (182857, 12800000, 1 / 70), (185000, 12800000, 1 / 70), (0, 10, 0.5)]:
    low = stats.binom.cdf(k, n, rate)
    high = stats.binom.sf(k - 1, n, rate)
    out.append(f"binom2 {k} {n} {rate!r} {min(1.0, 2 * min(low, high))!r}")

for total, skew in [(7000, 0.0), (7000, 0.3), (200000, 0.05), (500, 1.0)]:
    p = np.full(70, 1.0)
    p[3] += skew
    p /= p.sum()
    counts = rng.multinomial(total, p)
    x = stats.chisquare(counts).statistic
    out.append("counts " + " ".join(str(c) for c in counts) + f" {x!r}")

for rows_n, total in [(10, 7000), (5, 3000), (2, 1400)]:
    table = rng.multinomial(total // rows_n, np.full(70, 1 / 70), size=rows_n)
    table[0, 5] = 0
    table[1:, 5] = 0  # an empty column of positions is left out of the degrees of freedom
    table[rows_n - 1, 9] += 40
    res = stats.chi2_contingency(table[:, table.sum(axis=0) > 0], correction=False)
    out.append(f"table {rows_n} " + " ".join(str(c) for c in table.flatten()) +
               f" {res.statistic!r} {res.dof} {res.expected_freq.min()!r}")

print("\n".join(out))
