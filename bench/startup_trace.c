// Start-up benchmark's breakdown (startup_runner --breakdown): preloaded into the program and the bare
// window, it writes one line "startup-trace <ms since exec> <step>" to standard error at each step of the
// start, from the toolkit and web view calls both programs make. It links nothing but libc: the calls it
// wraps are found in the libraries already loaded, so it loads nothing early itself. Its look-ups take the
// dynamic loader's lock, so a step that overlaps a library load may show a little late. Never part of the
// program.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;
typedef struct _GSubprocess GSubprocess;
typedef struct _GSubprocessLauncher GSubprocessLauncher;
typedef struct _GError GError;
typedef void (*Callback)(void);

static int active = 0;
static double start_ms = 0;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

static void step(const char* what) {
  if (!active) return;
  char line[320];
  int n = snprintf(line, sizeof line, "startup-trace %.1f %s\n", now_ms() - start_ms, what);
  if (n > 0) (void)!write(2, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
}

// The runner gives the time of its spawn (CLOCK_MONOTONIC, ms); only the two programs are traced, and
// the preload goes no further (web processes, bubblewrap and its helpers start without it).
__attribute__((constructor)) static void start(void) {
  const char* t0 = getenv("VELLORA_TRACE_T0");
  char exe[512] = {0};
  if (readlink("/proc/self/exe", exe, sizeof exe - 1) < 0) exe[0] = '\0';
  unsetenv("LD_PRELOAD");
  if (t0 == NULL || (strstr(exe, "startup_bare") == NULL && strstr(exe, "vellora") == NULL)) return;
  start_ms = atof(t0);
  active = 1;
  step("libraries before main loaded");
}

static void* next(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  // The program loads the toolkit and the web view with its module, outside the global scope.
  static const char* libraries[] = {"libwebkit2gtk-4.1.so.0", "libgtk-3.so.0", "libgio-2.0.so.0",
                                    "libgobject-2.0.so.0", NULL};
  for (int i = 0; found == NULL && libraries[i] != NULL; ++i) {
    void* handle = dlopen(libraries[i], RTLD_LAZY | RTLD_NOLOAD);
    if (handle != NULL) found = dlsym(handle, name);
  }
  return found;
}

// dlsym answers an object pointer; copied into the function pointer as POSIX allows.
#define NEXT(name)                       \
  static __typeof__(&name) real = NULL;  \
  if (real == NULL) {                    \
    void* found = next(#name);           \
    memcpy(&real, &found, sizeof found); \
  }

void* dlopen(const char* file, int flags) {
  static void* (*real)(const char*, int) = NULL;
  if (real == NULL) {
    void* found = dlsym(RTLD_NEXT, "dlopen");
    memcpy(&real, &found, sizeof found);
  }
  int module = file != NULL && strstr(file, "libvellora-desktop") != NULL;
  if (module) step("desktop module: loading starts");
  void* handle = real(file, flags);
  if (module) step("desktop module: loaded");
  return handle;
}

int gtk_init_check(int* argc, char*** argv) {
  NEXT(gtk_init_check);
  static int calls = 0;
  int first = calls++ == 0;
  if (first) step("gtk_init: starts");
  int ok = real(argc, argv);
  if (first) step("gtk_init: done");
  return ok;
}

WebKitWebContext* webkit_web_context_new_with_website_data_manager(WebKitWebsiteDataManager* manager) {
  NEXT(webkit_web_context_new_with_website_data_manager);
  step("web context: created");
  return real(manager);
}

void webkit_web_context_set_sandbox_enabled(WebKitWebContext* context, int enabled) {
  NEXT(webkit_web_context_set_sandbox_enabled);
  step("web sandbox: enabled");
  real(context, enabled);
}

void gtk_widget_show_all(GtkWidget* widget) {
  NEXT(gtk_widget_show_all);
  step("window: shown");
  real(widget);
}

static void on_load_changed(WebKitWebView* view, int event, void* data) {
  (void)view;
  (void)data;
  static const char* names[] = {"page: load started (web process up)", "page: redirected", "page: committed",
                                "page: loaded"};
  if (event >= 0 && event < 4) step(names[event]);
}

void webkit_web_view_load_uri(WebKitWebView* view, const char* uri) {
  NEXT(webkit_web_view_load_uri);
  typedef unsigned long (*Connect)(void*, const char*, Callback, void*, void*, int);
  static Connect connect = NULL;
  if (connect == NULL) {
    void* found = next("g_signal_connect_data");
    memcpy(&connect, &found, sizeof found);
  }
  step("page: load asked for");
  if (connect != NULL) connect(view, "load-changed", (Callback)on_load_changed, NULL, NULL, 0);
  real(view, uri);
  step("web process: launch returned");
}

GSubprocess* g_subprocess_launcher_spawnv(GSubprocessLauncher* launcher, const char* const* argv,
                                          GError** error) {
  NEXT(g_subprocess_launcher_spawnv);
  char what[300];
  const char* name = argv != NULL && argv[0] != NULL ? strrchr(argv[0], '/') : NULL;
  snprintf(what, sizeof what, "spawn: %s", name != NULL ? name + 1 : "?");
  step(what);
  return real(launcher, argv, error);
}

void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
  NEXT(webkit_script_message_reply_return_value);
  static int replies = 0;
  step(replies++ == 0 ? "first command: answered" : "second command: answered");
  real(reply, value);
}

void _exit(int code) {
  static void (*real)(int) = NULL;
  if (real == NULL) {
    void* found = dlsym(RTLD_NEXT, "_exit");
    memcpy(&real, &found, sizeof found);
  }
  step("process: exits");
  real(code);
  __builtin_unreachable();
}
