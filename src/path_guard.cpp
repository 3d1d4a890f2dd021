#include "path_guard.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <optional>

namespace kavor {

namespace {

// Symbolic links followed in one resolution before giving up, as the system
// does.
constexpr int MAX_LINKS = 40;

bool is_name(const std::string& component) {
  return component != "/" && component != "." && component != "..";
}

bool withheld(const std::vector<std::string>& components) {
  if (!components.empty() && is_name(components.back()) && components.back() == "enrollment.json") {
    return true;
  }
  for (const std::string& c : components) {
    if (is_name(c) && c == "grader") return true;
  }
  return false;
}

void split_into(std::string_view path, std::deque<std::string>& out) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out.emplace_back(part);
    start = end + 1;
  }
}

std::optional<std::string> working_directory() {
  std::string buffer(256, '\0');
  while (true) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> read_link(const std::string& path) {
  std::string buffer(256, '\0');
  while (true) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += "/" + n;
  return out.empty() ? "/" : out;
}

}  // namespace

std::vector<std::string> path_components(std::string_view path) {
  std::deque<std::string> parts;
  split_into(path, parts);
  std::vector<std::string> out;
  if (!path.empty() && path.front() == '/') out.emplace_back("/");
  out.insert(out.end(), parts.begin(), parts.end());
  return out;
}

std::vector<std::string> resolved_path_components(std::string_view path) {
  std::deque<std::string> pending;
  if (path.empty() || path.front() != '/') {
    // Without a working directory the relative path is all there is to judge.
    const std::optional<std::string> cwd = working_directory();
    if (!cwd) return path_components(path);
    split_into(*cwd, pending);
  }
  split_into(path, pending);

  // Names below the root; resolved holds only real directories (or the one
  // link-free name last added) while `exists` is true.
  std::vector<std::string> resolved;
  bool exists = true;
  int links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == "..") {
      // The prefix is free of links, so stepping up is lexical and exact.
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(std::move(name));
    if (!exists) continue;
    const std::string here = join(resolved);
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0) {
      exists = false;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    const std::optional<std::string> target = read_link(here);
    if (!target || ++links > MAX_LINKS) {
      exists = false;
      continue;
    }
    resolved.pop_back();
    if (!target->empty() && target->front() == '/') resolved.clear();
    std::deque<std::string> spliced;
    split_into(*target, spliced);
    pending.insert(pending.begin(), spliced.begin(), spliced.end());
  }
  std::vector<std::string> out{"/"};
  out.insert(out.end(), resolved.begin(), resolved.end());
  return out;
}

bool names_same_regular_file(std::string_view a, std::string_view b) {
  struct stat sa {};
  struct stat sb {};
  const bool a_exists = ::stat(std::string(a).c_str(), &sa) == 0;
  const bool b_exists = ::stat(std::string(b).c_str(), &sb) == 0;
  if (a_exists && b_exists) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && S_ISREG(sa.st_mode);
  }
  // One name that exists and one that does not are two files; two that do
  // not exist yet become one file when they resolve alike.
  return !a_exists && !b_exists && resolved_path_components(a) == resolved_path_components(b);
}

bool is_withheld_field_path(std::string_view path, std::ostream& err) {
  if (withheld(path_components(path)) || withheld(resolved_path_components(path))) {
    err << "refusing withheld-field path\n";
    return true;
  }
  return false;
}

}  // namespace kavor
