/*
 * Splits paths into components, refuses paths that reach withheld data either by their written
 * names or by probing where they lead, and compares probed destinations to tell whether two names
 * reach one regular file. same_file_message ranks option labels by command-line order so its
 * wording is stable.
 */
#include "path_guard.hpp"

#include <algorithm>
#include <array>

namespace kavor {

namespace {

// "/", "." and ".." are path structure, never names, so they never match a withheld name.
bool is_name(const std::string& component) {
  return component != "/" && component != "." && component != "..";
}

bool withheld_as_written(const std::vector<std::string>& components) {
  if (!components.empty() && is_name(components.back()) && components.back() == WITHHELD_FILE) {
    return true;
  }
  for (const std::string& c : components) {
    if (is_name(c) && c == WITHHELD_DIRECTORY) return true;
  }
  return false;
}

// The files of a run in the order the command lines list them.
constexpr std::array<std::string_view, 7> OUTPUT_ORDER{
    "--in", "--out", "--stats", "--html", "--json", "--evidence", "standard output"};

}  // namespace

std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> out;
  if (path.starts_with('/')) out.emplace_back("/");
  std::size_t start = 0;
  // The <= takes the part after the last slash too: "/a/./b/" yields "/", "a", "b".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

bool is_withheld_field_path(std::string_view path, std::ostream& err, PathKind kind) {
  // The written-name check runs first; probe_path runs only when it passes.
  if (withheld_as_written(path_components(path)) || probe_path(path, kind).refused) {
    err << REFUSAL_MESSAGE << '\n';
    return true;
  }
  return false;
}

bool same_regular_file(const Destination& a, const Destination& b) {
  // Once either exists, both must be that same existing file; otherwise both must be new under one
  // directory with one name.
  if (a.existing || b.existing) return a.existing == b.existing;
  return a.new_in && a.new_in == b.new_in && a.new_name == b.new_name;
}

bool names_same_regular_file(std::string_view a, std::string_view b) {
  return same_regular_file(probe_path(a, PathKind::file), probe_path(b, PathKind::file));
}

std::string same_file_message(std::string_view a, std::string_view b) {
  // A label not in OUTPUT_ORDER ranks 7, after every listed one.
  const auto rank = [](std::string_view label) {
    return std::find(OUTPUT_ORDER.begin(), OUTPUT_ORDER.end(), label) - OUTPUT_ORDER.begin();
  };
  if (rank(b) < rank(a)) std::swap(a, b);
  if (a == b) return std::string(a) + " names one file twice";
  return std::string(a) + " and " + std::string(b) + " name the same file";
}

}  // namespace kavor
