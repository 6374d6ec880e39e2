// Keeps the common library non-empty until its sources land.
namespace Lumak2::detail {
int common_anchor = 0;
}  // namespace Lumak2::detail
