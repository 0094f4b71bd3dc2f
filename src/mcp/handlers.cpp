// Where each command finds its handler. A command whose handler is not built yet gets none:
// calling it fails inside the channel, which answers that failure like any other.
#include "mcp/catalogue.hpp"

namespace wren::mcp::cmd {

Handler handler_for(std::string_view) { return {}; }

}  // namespace wren::mcp::cmd
