/*
 * Builds a JSON diff. GetPath gathers a pointer to each leaf of the new document, depth first.
 * MergeDiff looks each leaf up in both documents and asks ChangedLeaf whether it differs from the
 * old one; if it does, the new value is written at the same path in the diff, and the objects and
 * arrays on the way are created. A leaf that the old document lacks counts as changed, while a
 * leaf found only in the old document never reaches the diff.
 */
#include "common/json_diff.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/common.h"

namespace Lumak2 {

void GetPath(const rapidjson::Value& value, const rapidjson::Pointer& path,
             std::vector<rapidjson::Pointer>& paths) {
  // An empty object or array adds no path, so it never appears in the diff.
  if (value.IsObject()) {
    for (const auto& member : value.GetObject()) {
      GetPath(member.value, path.Append(member.name.GetString(), member.name.GetStringLength()),
              paths);
    }
  } else if (value.IsArray()) {
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
      GetPath(value[i], path.Append(i), paths);
    }
  } else {
    paths.push_back(path);
  }
}

namespace {

// The value to copy into the diff for the new leaf, or null when the old leaf
// counts as unchanged (or the new leaf is never sent).
bool ChangedLeaf(const rapidjson::Value* old_leaf, const rapidjson::Value& leaf,
                 rapidjson::Value& out, rapidjson::Document::AllocatorType& allocator) {
  if (leaf.IsString()) {
    // Strings match by length and bytes, so strings with embedded NULs compare correctly.
    if (old_leaf != nullptr && old_leaf->IsString() &&
        old_leaf->GetStringLength() == leaf.GetStringLength() &&
        std::equal(leaf.GetString(), leaf.GetString() + leaf.GetStringLength(),
                   old_leaf->GetString())) {
      return false;
    }
    out.SetString(leaf.GetString(), leaf.GetStringLength(), allocator);
    return true;
  }
  if (leaf.IsDouble()) {
    double d = leaf.GetDouble();
    // Any old number, int included, is read as a double and counts as unchanged within
    // DoubleEqual's tolerance.
    if (old_leaf != nullptr && old_leaf->IsNumber() && DoubleEqual(old_leaf->GetDouble(), d)) {
      return false;
    }
    // NaN and the infinities have no JSON form, so they are sent as the text "-".
    if (std::isnan(d) || std::fabs(d) > std::numeric_limits<double>::max()) {
      out.SetString("-", 1, allocator);
    } else {
      out.SetDouble(d);
    }
    return true;
  }
  // Int is tested before Int64 because every int also passes IsInt64; an old value that is not an
  // int is treated as changed.
  if (leaf.IsInt()) {
    if (old_leaf != nullptr && old_leaf->IsInt() && old_leaf->GetInt() == leaf.GetInt()) {
      return false;
    }
    out.SetInt(leaf.GetInt());
    return true;
  }
  if (leaf.IsInt64()) {
    if (old_leaf != nullptr && old_leaf->IsInt64() && old_leaf->GetInt64() == leaf.GetInt64()) {
      return false;
    }
    out.SetInt64(leaf.GetInt64());
    return true;
  }
  if (leaf.IsBool()) {
    if (old_leaf != nullptr && old_leaf->IsBool() && old_leaf->GetBool() == leaf.GetBool()) {
      return false;
    }
    out.SetBool(leaf.GetBool());
    return true;
  }
  return false;  // null, or an unsigned integer beyond the signed 64-bit range
}

}  // namespace

void MergeDiff(const rapidjson::Document& old_doc, const rapidjson::Document& new_doc,
               rapidjson::Document& diff) {
  std::vector<rapidjson::Pointer> paths;
  GetPath(new_doc, rapidjson::Pointer(), paths);
  for (const auto& path : paths) {
    const rapidjson::Value* leaf = path.Get(new_doc);
    if (leaf == nullptr) continue;
    rapidjson::Value value;
    if (ChangedLeaf(path.Get(old_doc), *leaf, value, diff.GetAllocator())) {
      // Create builds any missing parents in the diff, and Swap moves the value in without copying
      // it again.
      path.Create(diff, diff.GetAllocator()).Swap(value);
    }
  }
}

}  // namespace Lumak2
