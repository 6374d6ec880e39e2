// A compile-time list of record types, and the position of a type in it.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>

namespace vexa {

template <typename... T>
struct TypeList {
  static constexpr std::size_t kSize = sizeof...(T);
};

template <typename T, typename List>
struct TypeIndex;

template <typename T, typename... Rest>
struct TypeIndex<T, TypeList<T, Rest...>> : std::integral_constant<std::size_t, 0> {};

template <typename T, typename First, typename... Rest>
struct TypeIndex<T, TypeList<First, Rest...>>
    : std::integral_constant<std::size_t, 1 + TypeIndex<T, TypeList<Rest...>>::value> {};

template <std::size_t I, typename List>
struct TypeAt;

template <std::size_t I, typename... T>
struct TypeAt<I, TypeList<T...>> {
  using type = std::tuple_element_t<I, std::tuple<T...>>;
};

template <std::size_t I, typename List>
using TypeAtT = typename TypeAt<I, List>::type;

// Applies a template to the types of a list: Apply<std::variant, L> is
// std::variant<T...>.
template <template <typename...> class Template, typename List>
struct ApplyTypes;

template <template <typename...> class Template, typename... T>
struct ApplyTypes<Template, TypeList<T...>> {
  using type = Template<T...>;
};

template <template <typename...> class Template, typename List>
using ApplyTypesT = typename ApplyTypes<Template, List>::type;

}  // namespace vexa
