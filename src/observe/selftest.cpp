#include "selftest.hpp"

#include <cerrno>
#include <string_view>
#include <vector>

#include "circuit.hpp"
#include "default_seed.hpp"
#include "entropy_engine/etp_artifact.hpp"
#include "entropy_engine/horner_domain.hpp"
#include "exit_status.hpp"
#include "path_guard.hpp"
#include "path_walk.hpp"
#include "produce.hpp"

namespace kavor {

namespace {

constexpr u128 SELF_TEST_TAU = DEFAULT_TAU0;

// What one check found: its result lines, in order, and the evidence log
// that holds them.
struct CheckReport {
  std::string_view evidence_log;
  std::vector<std::string> lines;
  bool passed = false;
};

// The Horner domain of one pool point at tau and at tau+1 differ. The pool's
// size heads its evidence.
CheckReport horner_rotation(std::size_t disk_len, bool changed) {
  return {HORNER_ROTATION_LOG,
          {"disk_len " + std::to_string(disk_len),
           changed ? "[PASS] horner-rotation same disk point at tau and tau+1 produced different "
                     "offsets"
                   : "[FAIL] horner-rotation offsets matched at tau and tau+1"},
          changed};
}

// An issued artifact verifies against its own pool hash and no other.
CheckReport etp_verify(bool right, bool wrong) {
  return {ETP_VERIFY_LOG,
          {right ? "[PASS] etp-verify issued artifact verifies"
                 : "[FAIL] etp-verify issued artifact rejected",
           wrong ? "[FAIL] etp-verify wrong pool hash accepted"
                 : "[PASS] etp-verify wrong pool hash rejected"},
          right && !wrong};
}

// Offsets of tau+1 do not validate at tau: rotated offsets are exactly
// what keeps them from it, so this reads the same comparison as
// horner-rotation.
CheckReport wrong_tau(bool changed) {
  return {WRONG_TAU_LOG,
          {changed ? "[PASS] wrong-tau offsets from tau+1 do not validate at tau"
                   : "[FAIL] wrong-tau offsets from tau+1 validated at tau"},
          changed};
}

int setup_failure(std::ostream& err, std::string_view message) {
  err << "self-test: " << message << '\n';
  return EXIT_FAILED;
}

// Standard output may be a closed pipe or a closed descriptor; that is a
// failed run to report, not a reason to lose the status.
bool flushed(std::ostream& out, std::ostream& err) {
  out.flush();
  if (out) return true;
  const int error_number = errno != 0 ? errno : EIO;
  err << "self-test: " << os_error_text(error_number) << '\n';
  return false;
}

// Writes each check's lines into its log. Every log is judged where it is
// opened, and none may be another output of the run or a log written
// before it: such a log is left alone and the run fails.
int write_evidence(const std::string& dir, const std::vector<CheckReport>& reports, RunFiles& files,
                   std::ostream& err) {
  const FileResult<Place> place = make_output_directories(dir);
  if (!place) return file_failure(place.error(), "evidence: ", err);
  for (const CheckReport& report : reports) {
    std::string content;
    for (const std::string& line : report.lines) content += line + '\n';
    const FileResult<void> written =
        files.write_output(*place, report.evidence_log, "--evidence", content);
    if (!written) return file_failure(written.error(), "evidence: ", err);
  }
  return EXIT_OK;
}

}  // namespace

std::string evidence_log_path(std::string_view dir, std::string_view log) {
  std::string path(dir);
  if (!path.empty() && !path.ends_with('/')) path += '/';
  return path += log;
}

int run_self_test(const std::optional<std::string>& evidence_dir, std::ostream& out,
                  std::ostream& err, RunFiles& files) {
  if (evidence_dir && is_withheld_field_path(*evidence_dir, err, PathKind::directory)) {
    return EXIT_REFUSED;
  }

  const Result<Circuit> circuit = build_circuit(DEFAULT_SEED_HEX, SELF_TEST_TAU);
  if (!circuit) return setup_failure(err, "circuit init failed");
  const PoolSnapshot& pool = circuit->pool;
  if (pool.points.empty()) return setup_failure(err, "disk empty");

  const ByteSpan payload = as_bytes(pool.points.front().id);
  const std::uint64_t tau = static_cast<std::uint64_t>(SELF_TEST_TAU);
  const engine::EtpArtifact a0 = engine::issue_artifact(payload, pool.pool_hash, tau);
  const engine::EtpArtifact a1 = engine::issue_artifact(payload, pool.pool_hash, tau + 1);

  const engine::HornerCoefficients coefficients = engine::engine_coefficients();
  const engine::HornerDomain d0 =
      engine::derive_horner_domain(payload, coefficients, SELF_TEST_TAU, as_bytes(a0.binding));
  const engine::HornerDomain d1 =
      engine::derive_horner_domain(payload, coefficients, SELF_TEST_TAU + 1, as_bytes(a1.binding));
  const bool changed = d0.offsets != d1.offsets;

  const std::string wrong_hash(64, pool.pool_hash == std::string(64, '0') ? 'f' : '0');
  const std::vector<CheckReport> reports = {
      horner_rotation(pool.points.size(), changed),
      etp_verify(engine::verify_artifact(a0, pool.pool_hash),
                 engine::verify_artifact(a0, wrong_hash)),
      wrong_tau(changed),
  };

  errno = 0;
  for (const CheckReport& report : reports) {
    for (const std::string& line : report.lines) out << line << '\n';
  }
  const bool printed = flushed(out, err);
  // The evidence asked for is written even when standard output failed.
  if (evidence_dir) {
    const int status = write_evidence(*evidence_dir, reports, files, err);
    if (status != EXIT_OK) return status;
  }
  if (!printed) return EXIT_FAILED;

  for (const CheckReport& report : reports) {
    if (!report.passed) return EXIT_FAILED;
  }
  out << "self-test ok\n";
  if (!flushed(out, err)) return EXIT_FAILED;
  return EXIT_OK;
}

}  // namespace kavor
