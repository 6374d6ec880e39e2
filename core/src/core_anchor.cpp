// Keeps the core library non-empty while its services are added folder by folder.
namespace vexa::detail {
int core_anchor = 0;
}  // namespace vexa::detail
