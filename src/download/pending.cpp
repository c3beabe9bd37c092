// Bodies not built yet answer a plain failure that says so; never a fake success.
#include "download/commands.h"

namespace vellora::download {
namespace {
// Every body below answers this failure; for example pause_courseware_download gives
// "NATIVE_NOT_IMPLEMENTED: pause_courseware_download is not built yet".
Failure not_built(std::string_view command) {
  return fail("NATIVE_NOT_IMPLEMENTED: " + std::string(command) + " is not built yet");
}
}  // namespace

// Holds only the settings passed to make_download_state; the bodies here that take it read nothing
// from it.
struct DownloadState {
  DownloadSettings settings;
};

// Shared ownership lets every holder of the state keep the settings alive.
std::shared_ptr<DownloadState> make_download_state(DownloadSettings settings) {
  return std::make_shared<DownloadState>(DownloadState{std::move(settings)});
}
Result<std::string> download_courseware(const DownloadContext&, const DownloadRequest&) {
  return not_built("download_courseware");
}
Status pause_courseware_download(DownloadState&, const Uuid&) { return not_built("pause_courseware_download"); }
Status resume_courseware_download(DownloadState&, const Uuid&) { return not_built("resume_courseware_download"); }
Result<std::string> list_courseware_cache(const CacheLocation&) { return not_built("list_courseware_cache"); }
Result<std::string> prune_courseware_cache(const CacheLocation&, std::uint64_t, const std::vector<Uuid>&) {
  return not_built("prune_courseware_cache");
}
Status open_courseware(const CacheLocation&, std::string_view, const Opener&) { return not_built("open_courseware"); }

}  // namespace vellora::download
