// Store nodes and records with exactly the slots and members a test asks
// for. A record is given as a dict from record member name to value (None:
// no record); enumerations are given as their integer codes, text as str or
// bytes. Each record type lists its members once, as a table of setters.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "vexa/base/nstring.h"
#include "vexa/store/content_node.h"

namespace lumak2_testing {

template <typename M>
void Assign(M& member, pybind11::handle value) {
  if constexpr (std::is_enum_v<M>) {
    member = static_cast<M>(value.cast<std::underlying_type_t<M>>());
  } else if constexpr (std::is_same_v<M, vexa::NString>) {
    member = value.cast<std::string>();
  } else {
    member = value.cast<M>();
  }
}

template <typename R>
using Setters = std::map<std::string, std::function<void(R&, pybind11::handle)>>;

template <typename R, typename C, typename M>
std::pair<const std::string, std::function<void(R&, pybind11::handle)>> Member(const char* name,
                                                                               M C::*member) {
  return {name, [member](R& record, pybind11::handle value) { Assign(record.*member, value); }};
}

// The setter of member `name` of record type R.
#define MEMBER(R, name) ::lumak2_testing::Member<R>(#name, &R::name)

// A record from a dict, or no record for None. An unknown member name is an
// error, so a misspelt fixture cannot pass silently.
template <typename R>
std::shared_ptr<const R> MakeRecord(const Setters<R>& setters, const pybind11::object& fields,
                                    const std::function<void(R&)>& prepare = {}) {
  if (fields.is_none()) return nullptr;
  auto record = std::make_shared<R>();
  if (prepare) prepare(*record);
  const pybind11::dict dict = pybind11::cast<pybind11::dict>(fields);
  for (const std::pair<pybind11::handle, pybind11::handle> item : dict) {
    const std::string key = pybind11::cast<std::string>(item.first);
    const auto it = setters.find(key);
    if (it == setters.end()) throw pybind11::key_error("no record member " + key);
    it->second(*record, item.second);
  }
  return record;
}

template <typename R>
std::shared_ptr<const R>& SlotOf(vexa::ContentNode<R>& node, const std::string& slot) {
  if (slot == "latest") return node.latest;
  if (slot == "snap") return node.snap;
  if (slot == "prev_snap") return node.prev_snap;
  throw pybind11::value_error("no slot " + slot);
}

template <typename R>
std::shared_ptr<vexa::ContentNode<R>> MakeNode(const Setters<R>& setters,
                                               const pybind11::object& latest,
                                               const pybind11::object& snap,
                                               const pybind11::object& prev_snap,
                                               const std::function<void(R&)>& prepare = {}) {
  auto node = std::make_shared<vexa::ContentNode<R>>("node");
  node->latest = MakeRecord(setters, latest, prepare);
  node->snap = MakeRecord(setters, snap, prepare);
  node->prev_snap = MakeRecord(setters, prev_snap, prepare);
  return node;
}

template <typename R>
void BindSetSlot(pybind11::module_& m, const Setters<R>& (*setters)()) {
  m.def(
      "set_slot",
      [setters](vexa::ContentNode<R>& node, const std::string& slot,
                const pybind11::object& fields) {
        std::shared_ptr<const R>& target = SlotOf(node, slot);
        target = MakeRecord(setters(), fields);
      },
      pybind11::arg("node"), pybind11::arg("slot"), pybind11::arg("fields"));
}

}  // namespace lumak2_testing
