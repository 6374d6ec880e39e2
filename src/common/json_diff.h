// The leaves of a JSON document as JSON pointers, and the diff of two state
// documents: the leaves of the new one that are missing or different in the
// old one. A diff only adds and overwrites; removals are never reported.
#pragma once

#include <vector>

#include "vexa/base/rapidjson.h"

namespace Lumak2 {

// Appends the path of every leaf under `value` (reached by `path`) in
// depth-first document order. Empty objects and arrays hold no leaf.
void GetPath(const rapidjson::Value& value, const rapidjson::Pointer& path,
             std::vector<rapidjson::Pointer>& paths);

// Adds to `diff` (null when the caller starts) every leaf of `new_doc` that is
// missing or different in `old_doc`. Null leaves are never copied; NaN and the
// infinities travel as the string "-". A diff still null afterwards means
// there is nothing to send.
void MergeDiff(const rapidjson::Document& old_doc, const rapidjson::Document& new_doc,
               rapidjson::Document& diff);

}  // namespace Lumak2
