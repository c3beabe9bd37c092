// WebKit's downloads under the rules of downloads.h: a download that is not allowed is cancelled at once;
// an allowed one is written to a temporary file inside a hidden folder of mode 0700 in the download folder
// (so no one else can read it while WebKit writes it with its own mode) and renamed to its free name when
// complete, or removed when it fails.
#include <webkit2/webkit2.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/glib_handle.h"
#include "shell/bridge.h"
#include "shell/downloads.h"
#include "shell/window_state_gtk.h"

namespace vellora::shell {
namespace {

constexpr const char* kJobKey = "vellora-download";

struct DownloadJob {
  std::filesystem::path folder;
  std::filesystem::path temporary;  // inside private_folder
  std::string name;
  bool failed = false;
  std::filesystem::path private_folder;

  ~DownloadJob() {
    std::error_code ignored;
    if (!private_folder.empty()) std::filesystem::remove_all(private_folder, ignored);
  }
};

DownloadJob* job_of(WebKitDownload* download) {
  return static_cast<DownloadJob*>(g_object_get_data(G_OBJECT(download), kJobKey));
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  auto* job =
      new DownloadJob{download_folder(), {}, download_basename(suggested != nullptr ? suggested : ""), false};
  g_object_set_data_full(G_OBJECT(download), kJobKey, job,
                         [](gpointer data) { delete static_cast<DownloadJob*>(data); });
  std::error_code error;
  std::filesystem::create_directories(job->folder, error);
  std::string private_folder = (job->folder / ".vellora-XXXXXX").string();
  if (!error && ::mkdtemp(private_folder.data()) != nullptr) job->private_folder = private_folder;
  job->temporary = job->private_folder / "download.part";
  GCharPtr uri(g_filename_to_uri(job->temporary.c_str(), nullptr, nullptr));
  if (error || job->private_folder.empty() || !uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void remove_private_folder(DownloadJob& job) {
  std::error_code ignored;
  if (!job.private_folder.empty()) std::filesystem::remove_all(job.private_folder, ignored);
  job.private_folder.clear();
}

void on_download_failed(WebKitDownload* download, GError*, gpointer) {
  if (DownloadJob* job = job_of(download)) {
    job->failed = true;
    remove_private_folder(*job);
  }
}

void on_download_finished(WebKitDownload* download, gpointer) {
  DownloadJob* job = job_of(download);
  if (job == nullptr || job->failed) return;
  Result<std::filesystem::path> saved = commit_download(job->temporary, job->folder, job->name);
  if (!saved) std::fprintf(stderr, "Vellora: %s\n", saved.error().c_str());
  remove_private_folder(*job);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  const char* url = webkit_uri_request_get_uri(webkit_download_get_request(download));
  WebKitWebView* view = webkit_download_get_web_view(download);
  const char* page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  if (url == nullptr || page == nullptr || !is_allowed_download(url, page)) {
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

}  // namespace

void handle_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace vellora::shell
