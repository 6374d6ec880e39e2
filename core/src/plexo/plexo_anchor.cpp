// Keeps the logging library non-empty until its sources land.
namespace plexo::detail {
int plexo_anchor = 0;
}  // namespace plexo::detail
