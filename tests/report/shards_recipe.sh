#!/usr/bin/env bash
# The recipe of the README for a stream counted in shards, run as written:
# GNU parallel cutting one file on this machine, and the command lines of an
# array job whose tasks each read their own range. Both merges must give the
# same bytes of JSON as one pass over the whole file.
#   shards_recipe.sh KAVOR_OBSERVE KAVOR_REPORT
set -euo pipefail
observe=$1
report=$2
if ! command -v parallel >/dev/null; then
  echo "shards_recipe: GNU parallel is not installed (scripts/bootstrap installs it)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$observe" --count 9000 --out big.jsonl --stats stats.json
seed=(--seed builtin --tau0 1700000000000000)
"$report" --in big.jsonl --stats stats.json "${seed[@]}" --json whole.json >/dev/null

# One machine: parallel cuts the file at line boundaries into 4 blocks per
# job slot and numbers them in file order; the numbers are zero-padded, so
# the shell's glob lists them in order past 9 shards too.
parallel --will-cite --pipepart -a big.jsonl --block -6 \
  --rpl '{0#} $_=sprintf("%04d",$job->seq())' \
  "$report" --in - "${seed[@]}" --totals part{0#}.totals >/dev/null
shards=(part*.totals)
if [ ${#shards[@]} -le 9 ]; then
  echo "shards_recipe: expected more than 9 shards, got ${#shards[@]}" >&2
  exit 1
fi
"$report" --merge part*.totals --stats stats.json --json merged.json >/dev/null
cmp whole.json merged.json
# A merge reads one file at a time: fewer descriptors than shards suffice.
(
  ulimit -n 9
  "$report" --merge part*.totals --stats stats.json --json merged-few.json >/dev/null
)
cmp whole.json merged-few.json

# Many machines: an array job of 7 tasks, task i reading its own range of
# lines (here in turn; a batch system runs them anywhere), then one job that
# merges what they wrote.
lines=$(wc -l <big.jsonl)
tasks=7
for task in $(seq 0 $((tasks - 1))); do
  first=$((task * lines / tasks + 1))
  last=$(((task + 1) * lines / tasks))
  sed -n "${first},${last}p;${last}q" big.jsonl |
    "$report" --in - "${seed[@]}" --totals "task$(printf %04d "$task").totals" >/dev/null
done
"$report" --merge task*.totals --stats stats.json --json array.json >/dev/null
cmp whole.json array.json
echo "shards_recipe: ${#shards[@]} parallel shards and $tasks array tasks merge to the single report"
