/*
 * Parses version text of the form major.minor.patch, with optional -pre and +build suffixes, into
 * a SemVer, and panics with the whole text on any malformed part.
 */
#include <charconv>
#include <fmt/format.h>

#include "shell/context.h"
#include "shell/panic.h"

namespace shell {

SemVer parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // Build is cut off first, so in "1.2.3+b-1" the dash stays in build "b-1" instead of starting a
  // pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    std::string_view num = i < 2 ? rest.substr(0, dot) : rest;
    if ((i < 2 && dot == std::string_view::npos) || num.empty() ||
        (num.size() > 1 && num[0] == '0')) {
      panic(fmt::format("invalid version text \"{}\"", text));
    }
    auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), *parts[i]);
    if (ec != std::errc() || ptr != num.data() + num.size())
      panic(fmt::format("invalid version text \"{}\"", text));
    if (i < 2) rest = rest.substr(dot + 1);
  }
  return v;
}

}  // namespace shell
