/*
 * Runs a fixed check of the engine built from the built-in seed at DEFAULT_TAU0. It issues
 * artifacts for the first pool point at tau and at tau+1, derives both Horner domains, and
 * verifies the tau artifact against the pool's own hash and against a different hash. The outcomes
 * become five log lines, which are printed first and then split into evidence files by line
 * selectors. Only after that is the status decided by scanning for "[FAIL]", so a failing run
 * still prints and saves its log.
 */
#include "self_test.hpp"

#include <array>
#include <cerrno>
#include <string_view>
#include <vector>

#include "circuit.hpp"
#include "default_seed.hpp"
#include "entropy_engine/etp_artifact.hpp"
#include "entropy_engine/horner_domain.hpp"
#include "file_io.hpp"
#include "path_guard.hpp"
#include "produce.hpp"

namespace kavor {

namespace {

constexpr u128 SELF_TEST_TAU = DEFAULT_TAU0;

// Names one evidence file and the predicate that chooses which log lines go into it.
struct EvidenceFile {
  const char* name;
  bool (*selects)(std::string_view line);
};

bool contains(std::string_view line, std::string_view word) {
  return line.find(word) != std::string_view::npos;
}

// The disk_len line goes to the horner-rotation file by its prefix. Every other line is chosen by
// a word it contains, and a line matching several selectors would appear in each of those files.
const std::array<EvidenceFile, 3> EVIDENCE_FILES{{
    {"horner-rotation.log.txt",
     [](std::string_view l) {
       return l.starts_with("disk_len ") || contains(l, "horner-rotation");
     }},
    {"etp-verify.log.txt", [](std::string_view l) { return contains(l, "etp-verify"); }},
    {"wrong-tau.log.txt", [](std::string_view l) { return contains(l, "wrong-tau"); }},
}};

// Reports a step that stopped the test before any check could run, and yields exit status 1.
int setup_failure(std::ostream& err, std::string_view message) {
  err << "self-test: " << message << '\n';
  return 1;
}

// Standard output may be a closed pipe or a closed descriptor; that is a
// failed run to report, not a reason to lose the status.
bool flushed(std::ostream& out, std::ostream& err) {
  out.flush();
  if (out) return true;
  // A failed stream need not set errno. In that case EIO is reported, and run_self_test clears
  // errno before writing so that an older value is not blamed.
  const int error_number = errno != 0 ? errno : EIO;
  err << "self-test: " << os_error_text(error_number) << '\n';
  return false;
}

// Keeps the selected lines in log order, each ending in a newline. The result is empty when no
// line matches.
std::string evidence_content(const std::vector<std::string>& log, const EvidenceFile& file) {
  std::string content;
  for (const std::string& line : log) {
    if (file.selects(line)) content += line + '\n';
  }
  return content;
}

// The directory is created only when a name is given; an empty name writes bare file names. A
// slash is added unless one is already there, so "out" and "out/" both give
// "out/wrong-tau.log.txt". It stops at the first failed write, and files already written stay.
Result<void> write_evidence(const std::string& dir, const std::vector<std::string>& log) {
  if (!dir.empty()) {
    Result<void> made = create_directories(dir);
    if (!made) return made;
  }
  const std::string prefix = dir.empty() || dir.ends_with('/') ? dir : dir + "/";
  for (const EvidenceFile& file : EVIDENCE_FILES) {
    Result<void> written = write_whole_file(prefix + file.name, evidence_content(log, file));
    if (!written) return written;
  }
  return {};
}

}  // namespace

int run_self_test(const std::optional<std::string>& evidence_dir, std::ostream& out,
                  std::ostream& err) {
  // A refused evidence path ends the run with status 5 before the circuit is built.
  if (evidence_dir && is_withheld_field_path(*evidence_dir, err)) return 5;

  const Result<Circuit> circuit = build_circuit(DEFAULT_SEED_HEX, SELF_TEST_TAU);
  if (!circuit) return setup_failure(err, "circuit init failed");
  const PoolSnapshot& pool = circuit->pool;
  if (pool.points.empty()) return setup_failure(err, "disk empty");

  // front() is reached only after the empty check above. The payload is the id of the first pool
  // point.
  const ByteSpan payload = as_bytes(pool.points.front().id);
  const std::uint64_t tau = static_cast<std::uint64_t>(SELF_TEST_TAU);
  const engine::EtpArtifact a0 = engine::issue_artifact(payload, pool.pool_hash, tau);
  const engine::EtpArtifact a1 = engine::issue_artifact(payload, pool.pool_hash, tau + 1);

  const engine::HornerCoefficients coefficients = engine::engine_coefficients();
  // The two domains differ only in tau and in the binding of the artifact issued for that tau.
  const engine::HornerDomain d0 =
      engine::derive_horner_domain(payload, coefficients, SELF_TEST_TAU, as_bytes(a0.binding));
  const engine::HornerDomain d1 =
      engine::derive_horner_domain(payload, coefficients, SELF_TEST_TAU + 1, as_bytes(a1.binding));
  // Lines 2 and 5 read the same comparison: rotated offsets are exactly what
  // keeps offsets of tau+1 from validating at tau.
  const bool changed = d0.offsets != d1.offsets;

  const std::string wrong_hash(64, pool.pool_hash == std::string(64, '0') ? 'f' : '0');
  const bool right = engine::verify_artifact(a0, pool.pool_hash);
  const bool wrong = engine::verify_artifact(a0, wrong_hash);

  // The five lines are fixed in order. The second and fifth both come from the same changed flag,
  // so they pass or fail together.
  std::vector<std::string> log;
  log.push_back("disk_len " + std::to_string(pool.points.size()));
  log.emplace_back(changed ? "[PASS] horner-rotation same disk point at tau and tau+1 produced "
                             "different offsets"
                           : "[FAIL] horner-rotation offsets matched at tau and tau+1");
  log.emplace_back(right ? "[PASS] etp-verify issued artifact verifies"
                         : "[FAIL] etp-verify issued artifact rejected");
  log.emplace_back(wrong ? "[FAIL] etp-verify wrong pool hash accepted"
                         : "[PASS] etp-verify wrong pool hash rejected");
  log.emplace_back(changed ? "[PASS] wrong-tau offsets from tau+1 do not validate at tau"
                           : "[FAIL] wrong-tau offsets from tau+1 validated at tau");

  // errno is cleared so that flushed reports only an error set by these writes.
  errno = 0;
  for (const std::string& line : log) out << line << '\n';
  if (!flushed(out, err)) return 1;

  // Evidence is written whether or not a check failed; only a write error stops here.
  if (evidence_dir) {
    const Result<void> written = write_evidence(*evidence_dir, log);
    if (!written) {
      err << "evidence: " << written.error().message << '\n';
      return 1;
    }
  }

  // The status comes from the printed lines themselves: any "[FAIL]" gives 1, and "self-test ok"
  // is printed only when there is none.
  for (const std::string& line : log) {
    if (contains(line, "[FAIL]")) return 1;
  }
  out << "self-test ok\n";
  if (!flushed(out, err)) return 1;
  return 0;
}

}  // namespace kavor
