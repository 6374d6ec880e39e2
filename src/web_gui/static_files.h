// The browser app's files, served from one folder. A request target is
// percent-decoded; a path with a ".." segment, a NUL byte or a malformed
// escape, or one whose canonical form leaves the folder (through a symbolic
// link, say), is not served.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Lumak2::web {

// The decoded path of a request target (query and fragment dropped), or none
// for a malformed escape.
std::optional<std::string> DecodeTargetPath(std::string_view target);

// The regular file that `target` names under `root`, or none. "/" and folder
// targets name the folder's index.html. An empty root serves nothing.
std::optional<std::filesystem::path> ResolveStaticFile(const std::string& root,
                                                       std::string_view target);

// The content type of a file by its extension.
std::string_view ContentTypeOf(const std::filesystem::path& file);

}  // namespace Lumak2::web
