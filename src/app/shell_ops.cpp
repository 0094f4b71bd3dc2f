#include "app/shell_ops.hpp"

namespace wren {
namespace {
// Set and read on the user-interface thread only.
ShellOps* installed_shell = nullptr;
}  // namespace

ShellOps* shell() { return installed_shell; }

namespace app_internal {
void set_shell(ShellOps* ops) { installed_shell = ops; }
}  // namespace app_internal

}  // namespace wren
