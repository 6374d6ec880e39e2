// Keeps the store library non-empty; most of the store is header templates.
namespace vexa::detail {
int store_anchor = 0;
}  // namespace vexa::detail
