// Steps of the core's start and language change whose features come later: each does nothing
// until its feature lands with its real body.
namespace wren {

// The folder of files offered for sharing, left by an earlier run.
void clean_share_folder() {}

}  // namespace wren
