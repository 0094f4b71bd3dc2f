// Steps of the core's start and language change whose features come later: each does nothing
// until its feature lands with its real body.
namespace wren {

// The desktop entry, file type and link scheme.
void register_app_identity() {}
void refresh_shell_registration() {}

}  // namespace wren
