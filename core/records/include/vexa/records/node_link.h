// Records link to the store nodes of other records (a position to its
// instrument, an option to its underlying). The node template belongs to the
// store; records only hold shared pointers to it.
#pragma once

#include <memory>

namespace vexa {

template <typename T>
struct ContentNode;

template <typename T>
using NodeLink = std::shared_ptr<ContentNode<T>>;

}  // namespace vexa
