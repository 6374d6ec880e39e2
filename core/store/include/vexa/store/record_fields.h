// Field tables of the records: one table per record lists each field once,
// with its name and how to read it (a member, or a value computed from the
// record). The record's outputs (the record text, the trade wire, the web
// documents) walk a table in the order of a key list of their own; a key
// names a table field, or gives a field under another key. Keys resolve to
// table entries at compile time, so a walk costs what the hand-written list
// of calls it replaces costs, and a key without a field does not compile.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace vexa::store::fields {

// A field stored in a member of record R.
template <typename R, typename M>
struct MemberField {
  const char* name;
  M R::*member;
};

// A field computed from record R: shown by the outputs, never read back.
template <typename R, typename Get>
struct ComputedField {
  const char* name;
  Get get;
};

// `member` may be a member of a base of R.
template <typename R, typename M, typename B>
constexpr MemberField<R, M> Member(const char* name, M B::*member) {
  return {name, member};
}

// The member field `member` of R under the member's own name.
#define VEXA_FIELD(R, member) vexa::store::fields::Member<R>(#member, &R::member)

template <typename R, typename Get>
constexpr ComputedField<R, Get> Computed(const char* name, Get get) {
  return {name, get};
}

// One entry of an output's key list: the key the output writes and the
// table field whose value it writes under that key (by default the field of
// the same name).
struct Key {
  constexpr Key(const char* key_name) : key(key_name), field(key_name) {}
  constexpr Key(const char* key_name, const char* field_name) : key(key_name), field(field_name) {}

  const char* key;
  const char* field;
};

namespace detail {

template <typename T>
struct IsMemberField : std::false_type {};
template <typename R, typename M>
struct IsMemberField<MemberField<R, M>> : std::true_type {};

template <const auto& Table>
constexpr std::size_t kTableSize = std::tuple_size_v<std::remove_cvref_t<decltype(Table)>>;

// The index of the table field named `name`; no constant (a compile error)
// when the table has none.
template <const auto& Table>
consteval std::size_t IndexOf(std::string_view name) {
  std::size_t found = kTableSize<Table>;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((found = (found == kTableSize<Table> && std::string_view(std::get<I>(Table).name) == name)
                  ? I
                  : found),
     ...);
  }
  (std::make_index_sequence<kTableSize<Table>>{});
  if (found == kTableSize<Table>) throw "the table has no field of this name";
  return found;
}

// Calls visit(key, value): a member as the record's own lvalue, so that a
// reading output fills it; a computed value as a local, which a reading
// output fills and drops.
template <typename R, typename M, typename Record, typename Visit>
void VisitField(const MemberField<R, M>& field, const char* key, Record& record, Visit& visit) {
  visit(key, record.*field.member);
}
template <typename R, typename Get, typename Record, typename Visit>
void VisitField(const ComputedField<R, Get>& field, const char* key, Record& record, Visit& visit) {
  auto value = field.get(static_cast<const R&>(record));
  visit(key, value);
}

}  // namespace detail

// Calls visit(key, value) for each key of `Keys`, in order.
template <const auto& Table, const auto& Keys, typename Record, typename Visit>
void ForEachKey(Record& record, Visit&& visit) {
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (detail::VisitField(std::get<detail::IndexOf<Table>(Keys[K].field)>(Table), Keys[K].key, record,
                        visit),
     ...);
  }
  (std::make_index_sequence<std::size(Keys)>{});
}

// Calls visit(name, member) for each stored (member) field of the table, in
// table order.
template <const auto& Table, typename Record, typename Visit>
void ForEachMember(Record& record, Visit&& visit) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          constexpr auto& field = std::get<I>(Table);
          if constexpr (detail::IsMemberField<std::remove_cvref_t<decltype(field)>>::value) {
            visit(field.name, record.*field.member);
          }
        }(),
        ...);
  }
  (std::make_index_sequence<detail::kTableSize<Table>>{});
}

}  // namespace vexa::store::fields
