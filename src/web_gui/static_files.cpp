// Resolving request targets to the browser app's files.
#include "web_gui/static_files.h"

#include <array>
#include <utility>

namespace Lumak2::web {
namespace {

constexpr std::string_view kIndexFile = "index.html";

// An extension matches only when it is exactly equal to a suffix here, dot included and
// case-sensitive. So "a.HTML" and an extension-less file both fall through to
// application/octet-stream.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kContentTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".txt", "text/plain; charset=utf-8"},
    {".woff2", "font/woff2"},
}};

// Gives the value 0 to 15 of one hex digit in either case. It gives -1 for any other character, so
// that the caller rejects the escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits on both '/' and '\\', so a backslash cannot hide a ".." segment. For example, "/a/../b"
// yields the segments "", "a", "..", which gives true, while "/a..b/" gives false.
bool HasDotDotSegment(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.find_first_of("/\\");
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

// Whether `inner` lies in `outer`, both canonical.
bool IsInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  // Compares component by component rather than by string prefix. So "/srv/web2" is not inside
  // "/srv/web", and a path equal to `outer` counts as inside.
  auto it = inner.begin();
  for (const auto& part : outer) {
    if (part.empty()) continue;  // a trailing separator
    if (it == inner.end() || *it != part) return false;
    ++it;
  }
  return true;
}

}  // namespace

std::optional<std::string> DecodeTargetPath(std::string_view target) {
  // The query and fragment are cut before decoding, so an escaped "%3F" stays part of the path.
  target = target.substr(0, target.find_first_of("?#"));
  std::string decoded;
  decoded.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      decoded.push_back(target[i]);
      continue;
    }
    // Two characters must follow the '%'. For "a%4" (size 3) at i=1, i+2 is 3, which is at least
    // the size, so the target is rejected.
    if (i + 2 >= target.size()) return std::nullopt;
    const int high = HexValue(target[i + 1]);
    const int low = HexValue(target[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example, "%2F" gives 2*16+15 = 47, which is '/'. The ".." and NUL checks run after
    // decoding, so escaped separators count as separators.
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decoded;
}

std::optional<std::filesystem::path> ResolveStaticFile(const std::string& root,
                                                       std::string_view target) {
  if (root.empty()) return std::nullopt;
  const std::optional<std::string> path = DecodeTargetPath(target);
  if (!path || path->empty() || path->front() != '/') return std::nullopt;
  // Checked on the decoded text, because "%00" would otherwise put a NUL inside the path.
  if (path->find('\0') != std::string::npos || HasDotDotSegment(*path)) return std::nullopt;
  std::error_code error;
  const std::filesystem::path base = std::filesystem::canonical(root, error);
  if (error) return std::nullopt;
  // The leading '/' is dropped first, because joining an absolute path would replace `base`
  // instead of extending it.
  std::filesystem::path file = base / std::filesystem::path(path->substr(1));
  if (std::filesystem::is_directory(file, error)) file /= kIndexFile;
  const std::filesystem::path resolved = std::filesystem::canonical(file, error);
  // canonical follows symbolic links and fails for a missing file. A link that leads out of the
  // folder is therefore caught by the IsInside check, and a missing file is caught by the error.
  if (error || !IsInside(resolved, base)) return std::nullopt;
  // A folder target whose index.html is missing has already failed at canonical. This check
  // refuses anything left that is not a plain file.
  if (!std::filesystem::is_regular_file(resolved, error)) return std::nullopt;
  return resolved;
}

std::string_view ContentTypeOf(const std::filesystem::path& file) {
  const std::string extension = file.extension().string();
  for (const auto& [suffix, type] : kContentTypes) {
    if (extension == suffix) return type;
  }
  return "application/octet-stream";
}

}  // namespace Lumak2::web
