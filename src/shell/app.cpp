/*
 * Runs the GTK application that hosts the program's WebKit windows. AppBuilder collects
 * facilities, a setup hook and a command handler, and build creates App::Impl with the shell's
 * core facilities ahead of the program's, checks the identifier and creates the GtkApplication.
 * App::run starts the GApplication loop, and the first local command-line signal calls on_ready
 * once: it makes the web context, creates the configured windows, then raises the ready event and
 * the setup hook. Each window is tracked in Impl::windows under a numeric view id, which deliver
 * uses to queue events from any thread and flush_events uses to hand them to pages in batches.
 * Destroying the last window raises exit_requested and exit and ends the process with _exit, and
 * Resolver answers a page call at most once, on the main thread.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "shell/app_impl.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include "shell/bridge_script.hpp"
#include "shell/facilities/app_facility.hpp"
#include "shell/facilities/event_facility.hpp"
#include "shell/facilities/path_facility.hpp"
#include "shell/facilities/store_facility.hpp"
#include "shell/facilities/unsupported_facility.hpp"
#include "shell/facilities/webview_facility.hpp"
#include "shell/facilities/window_facility.hpp"
#include "shell/runtime.hpp"
#include "shell/tls_trust.hpp"

namespace nuvo::shell {

// ---------------------------------------------------------------------------------------------
// Resolver

struct Resolver::State {
  // Guards answered and finish, since copies of one Resolver sharing this State may call resolve
  // concurrently.
  std::mutex mutex;
  Finish finish;
  bool answered = false;

  // A call must never hang the page: one dropped without an answer is answered here.
  ~State() {
    if (answered || !finish) return;
    // finish is moved into the task so that it outlives this State, which is being destroyed.
    run_on_main([finish = std::move(finish)] {
      finish(std::unexpected(std::string("the call ended without an answer")));
    });
  }
};

// Every copy of a Resolver shares this one State, so the first resolve among them wins and the
// fallback answer fires only when the last copy goes unanswered.
Resolver::Resolver(Finish finish) : state_(std::make_shared<State>()) {
  state_->finish = std::move(finish);
}

void Resolver::resolve(CommandResult result) const {
  // A Resolver without state ignores the call.
  if (!state_) return;
  Finish finish;
  {
    std::lock_guard lock(state_->mutex);
    // A later resolve from any copy returns here, so the page sees only the first result.
    if (state_->answered) return;
    state_->answered = true;
    finish = std::move(state_->finish);
  }
  if (!finish) return;
  // finish is taken under the lock but called outside it, on the main thread, so no lock is held
  // while the callback runs.
  run_on_main([finish = std::move(finish), result = std::move(result)] { finish(result); });
}

bool Resolver::answered() const {
  // No state counts as answered, so no caller waits on a Resolver that can never answer.
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

// ---------------------------------------------------------------------------------------------
// Windows

WindowEntry* App::Impl::find(std::string_view label) {
  // create_window refuses duplicate labels, so the first match is the only one.
  for (auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

WindowEntry* App::Impl::find(WebKitWebView* view) {
  for (auto& w : windows)
    if (w.view == view) return &w;
  return nullptr;
}

namespace {

GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
  // g_bytes_new_static does not copy, so the pixbuf reads icon.rgba directly.
  // gdk_pixbuf_new_from_bytes takes its own reference to the bytes, which is why ours is dropped
  // at once. Each row is width*4 bytes, so a 16x16 icon is 1024 bytes.
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

WebKitUserContentManager* content_manager_for(App::Impl& impl, const std::string& label) {
  // Builds one user script per window: the bridge for this label, then each facility's non-empty
  // page script. They are joined with a newline and a semicolon so that a script without a
  // trailing semicolon cannot run into the next. The script is injected at document start in all
  // frames, so the bridge exists before page code runs.
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script = bridge_script(label);
  for (const auto& f : impl.facilities) {
    std::string extra = f->page_script();
    if (!extra.empty()) script += "\n;" + extra;
  }
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, user_script);
  webkit_user_script_unref(user_script);
  return ucm;
}

}  // namespace

std::expected<WindowEntry*, std::string> App::Impl::create_window(const WindowOptions& options) {
  // Both failure checks come before any GTK object is made, so a refused request leaves nothing
  // behind.
  if (find(options.label))
    return std::unexpected("a window with label `" + options.label + "` already exists");
  std::optional<GdkRGBA> background;
  if (options.background_color) {
    background.emplace();
    // gdk_rgba_parse takes CSS colour forms such as "#1e1e1e" or "rgb(30,30,30)".
    if (!gdk_rgba_parse(&*background, options.background_color->c_str()))
      return std::unexpected("`" + *options.background_color + "` is not a colour");
  }
  WebKitUserContentManager* ucm = content_manager_for(*this, options.label);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", ucm,
                   "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  // The web view keeps its own reference to the content manager through the property, so ours is
  // dropped.
  g_object_unref(ucm);
  if (background) webkit_web_view_set_background_color(view, &*background);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (background) {
    // Until the web view has drawn, GTK paints the window's theme background and the X server
    // the window's own: both in the same colour.
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + *options.background_color + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    // The realize handler sets the GdkWindow's background once that window exists. It gets its own
    // copy of the colour, which the destroy-notify frees when the handler is disconnected.
    g_signal_connect_data(
        window, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer colour) {
          G_GNUC_BEGIN_IGNORE_DEPRECATIONS
          gdk_window_set_background_rgba(gtk_widget_get_window(w),
                                         static_cast<const GdkRGBA*>(colour));
          G_GNUC_END_IGNORE_DEPRECATIONS
        }),
        gdk_rgba_copy(&*background), +[](gpointer colour, GClosure*) {
          gdk_rgba_free(static_cast<GdkRGBA*>(colour));
        },
        GConnectFlags{});
  }
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window), options.decorations);
  gtk_window_set_resizable(GTK_WINDOW(window), options.resizable);
  // Both width and height must be given; with only one, GTK's own default size applies.
  if (options.width && options.height) {
    auto w = static_cast<int>(*options.width);
    auto h = static_cast<int>(*options.height);
    gtk_window_set_default_size(GTK_WINDOW(window), w, h);
    // A fixed-size window takes its size from its content's request, not the default size.
    if (!options.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), w, h);
  }
  if (options.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // The icon is applied only when its byte count is exactly width*height*4, computed in
  // std::size_t; a 32x32 icon needs 4096 bytes.
  if (context.default_window_icon.rgba.size() ==
      std::size_t{context.default_window_icon.width} * context.default_window_icon.height * 4) {
    GdkPixbuf* icon = icon_pixbuf(context.default_window_icon);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_application_add_window(gtk_app, GTK_WINDOW(window));

  // Each window takes the next view id, and ids are never handed out twice, so a batch for a
  // closed window's id cannot reach a newer one.
  windows.push_back({options.label, GTK_WINDOW(window), view, next_view_id++});
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                     static_cast<App::Impl*>(data)->on_window_destroyed(GTK_WINDOW(w));
                   }),
                   this);

  // window.alert and window.confirm as native message boxes over this window.
  g_signal_connect(
      view, "script-dialog",
      G_CALLBACK(+[](WebKitWebView* v, WebKitScriptDialog* d, gpointer) -> gboolean {
        auto type = webkit_script_dialog_get_dialog_type(d);
        // Only alert and confirm are handled here; returning FALSE leaves prompt and other dialogs
        // to WebKit's default handling.
        if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)
          return FALSE;
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v));
        GtkWidget* box = gtk_message_dialog_new(
            GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, GTK_DIALOG_MODAL,
            type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
            type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
            webkit_script_dialog_get_message(d));
        // gtk_dialog_run blocks in a nested main loop until the user answers, so the page's script
        // waits as it would for a real alert.
        int response = gtk_dialog_run(GTK_DIALOG(box));
        gtk_widget_destroy(box);
        if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM)
          webkit_script_dialog_confirm_set_confirmed(d, response == GTK_RESPONSE_OK);
        return TRUE;
      }),
      nullptr);
  // A new document starts with no listeners; the old one's are gone with it.
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent load, gpointer data) {
                     // Commit is where the new document takes over; earlier load stages still
                     // belong to the old page and its listeners.
                     if (load != WEBKIT_LOAD_COMMITTED) return;
                     auto* impl = static_cast<App::Impl*>(data);
                     if (WindowEntry* w = impl->find(v)) impl->events.forget(w->id);
                   }),
                   this);
  if (shows_local_page(options.url)) keep_local_page(*this, view);
  webkit_web_view_load_uri(view, options.url.c_str());
  // A hidden window is still created and loads its page; show_window can show it later.
  if (options.visible) {
    gtk_widget_show_all(window);
    if (options.focus) gtk_window_present(GTK_WINDOW(window));
  }
  return &windows.back();
}

void App::Impl::on_window_destroyed(GtkWindow* window) {
  std::string label;
  std::uint64_t view_id = 0;
  // Matches by GtkWindow pointer. If no entry matches, label stays empty and view_id stays 0.
  std::erase_if(windows, [&](const WindowEntry& w) {
    if (w.window != window) return false;
    label = w.label;
    view_id = w.id;
    return true;
  });
  // A listener belongs to its web view and ends with it.
  events.forget(view_id);
  // window_destroyed is raised before the exit check, so facilities and the hook see every window
  // close, the last one included.
  dispatch_event({RunEventKind::window_destroyed, label});
  if (!windows.empty() || exiting) return;
  // The last window of the program is gone, plugin windows included: exit.
  exiting = true;
  dispatch_event({RunEventKind::exit_requested, {}});
  final_exit(0);
}

void App::Impl::dispatch_event(const RunEvent& event) {
  // Facilities see each event before the run hook, in registration order: the core facilities
  // first, then the program's.
  for (auto& f : facilities) f->on_event(*self, event);
  if (hook) hook(*self, event);
}

void App::Impl::final_exit(int code) {
  dispatch_event({RunEventKind::exit, {}});
  // _exit skips static destructors and atexit handlers, so buffered output is flushed by hand
  // first.
  std::fflush(nullptr);
  // Worker tasks still running are not waited for; they end with the process.
  _exit(code);
}

// ---------------------------------------------------------------------------------------------
// Start-up of the loop

namespace {

// Tells an automation session the product name and version. When the session asks for a web view,
// it gets the first window's view rather than a new one, or null when there is no window.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->context.config.product_name.c_str());
  const auto& v = impl->context.package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                      static_cast<guint64>(v.minor), static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     auto* impl = static_cast<App::Impl*>(d);
                     WindowEntry* main = impl->windows.empty() ? nullptr : &impl->windows.front();
                     return main ? main->view : nullptr;
                   }),
                   impl);
}

std::string website_data_dir(const AppConfig& config, const char* base) {
  // An identifier "app.demo" and a base "/data" give "/data/app.demo/webview".
  return std::string(base) + "/" + config.identifier + "/webview";
}

}  // namespace

void App::Impl::on_ready() {
  // started makes later command-line signals leave the running application alone.
  if (started) return;
  started = true;
  // Keep the application alive on our own terms: it ends when the last window is destroyed.
  g_application_hold(G_APPLICATION(gtk_app));

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", website_data_dir(context.config, g_get_user_data_dir()).c_str(),
      "base-cache-directory", website_data_dir(context.config, g_get_user_cache_dir()).c_str(),
      nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The web context must exist before certificates and schemes are registered on it, and before
  // any window is created.
  trust_certificate_from_environment(web_context);
  register_schemes(*this);
  if (automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  // Configured windows are created in config order, with URLs relative to local_origin. Any
  // failure ends the process with code 1 before the ready event.
  for (const auto& w : context.config.windows) {
    if (!w.create) continue;
    WindowOptions options{.label = w.label,
                          .url = std::string(local_origin) + "/" + w.url,
                          .title = w.title,
                          .width = w.width,
                          .height = w.height,
                          .center = w.center,
                          .resizable = w.resizable,
                          .decorations = w.decorations,
                          .visible = w.visible,
                          .focus = w.focus,
                          .background_color = w.background_color};
    if (auto made = create_window(options); !made) {
      std::cerr << "Failed to setup app: " << made.error() << '\n';
      final_exit(1);
    }
  }
  // ready goes out only after every configured window exists, and before the program's setup hook
  // runs.
  dispatch_event({RunEventKind::ready, {}});
  if (setup) {
    if (auto ok = setup(*self); !ok) {
      std::cerr << "Failed to setup app: " << ok.error() << '\n';
      final_exit(1);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Builder and application

AppBuilder::AppBuilder() = default;
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::facility(std::unique_ptr<Facility> facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::honour_test_hooks(bool honour) {
  test_hooks_ = honour;
  return *this;
}

namespace {

// A local invocation starts the app. A remote one comes from a second launch with the same
// identifier, which GApplication forwards to this running instance.
int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  if (!g_application_command_line_get_is_remote(cmdline)) {
    impl->on_ready();
    return 0;
  }
  // A second launch: hand its arguments to the program while it waits for our answer.
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(cmdline);
  // The launcher's startup id lets the window manager accept the focus request that follows.
  if (GVariant* platform = g_application_command_line_get_platform_data(cmdline)) {
    const gchar* id = nullptr;
    // The id is kept for the next focus_window call, which uses it once.
    if (g_variant_lookup(platform, "desktop-startup-id", "&s", &id) && id) impl->startup_id = id;
    g_variant_unref(platform);
  }
  if (impl->on_second_instance) impl->on_second_instance(*impl->self, args, cwd ? cwd : "");
  return 0;
}

}  // namespace

// Facility order is fixed: event, app info, window, webview and path, then stubs for image, menu,
// resources and tray, then the program's own. Because App::facility returns the first name match,
// a program facility that reuses a core name is never found by name.
std::expected<std::unique_ptr<App>, std::string> AppBuilder::build(AppContext context, int argc,
                                                                   char** argv) {
  auto impl = std::make_unique<App::Impl>();
  impl->context = std::move(context);
  // The shell's own core facilities come first.
  impl->facilities.push_back(std::make_unique<EventFacility>());
  impl->facilities.push_back(std::make_unique<AppInfoFacility>());
  impl->facilities.push_back(std::make_unique<WindowFacility>());
  impl->facilities.push_back(std::make_unique<WebviewFacility>());
  impl->facilities.push_back(std::make_unique<PathFacility>());
  for (const char* unsupported : {"image", "menu", "resources", "tray"})
    impl->facilities.push_back(std::make_unique<UnsupportedFacility>(unsupported));
  for (auto& f : facilities_) impl->facilities.push_back(std::move(f));
  impl->setup = std::move(setup_);
  impl->handler = std::move(handler_);
  for (int i = 0; i < argc; ++i) impl->args.emplace_back(argv[i]);
  // args is filled completely before argv takes pointers into its strings, since growing args
  // afterwards could move them. The trailing null follows the C argv convention.
  for (auto& a : impl->args) impl->argv.push_back(a.data());
  impl->argv.push_back(nullptr);
  const char* automation = test_hooks_ ? std::getenv("NUVO_AUTOMATION") : nullptr;
  // Automation is on only when test hooks are honoured and the variable is exactly "1".
  impl->automation = automation && std::string_view(automation) == "1";

  const std::string& id = impl->context.config.identifier;
  // GApplication ids need at least two dot-separated elements, so a single-word identifier fails
  // here before any GTK object exists.
  if (!g_application_id_is_valid(id.c_str()))
    return std::unexpected("invalid application identifier `" + id + "`");
  impl->gtk_app = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(impl->gtk_app, "command-line", G_CALLBACK(on_command_line), impl.get());

  auto app = std::unique_ptr<App>(new App(std::move(impl)));
  // self is set before the facilities' setup runs, so any event they cause is dispatched with an
  // App to pass.
  app->impl_->self = app.get();
  for (auto& f : app->impl_->facilities) {
    // A failing facility setup aborts the build, and the App made so far is dropped with the
    // returned error.
    if (auto ok = f->setup(*app); !ok)
      return std::unexpected("facility `" + std::string(f->name()) + "`: " + ok.error());
  }
  return app;
}

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::Impl& impl_of(App& app) { return *app.impl_; }
App::~App() = default;

void App::run(RunEventHook hook) {
  // Records the calling thread as the main thread before the loop starts.
  mark_main_thread();
  impl_->hook = std::move(hook);
  // The command-line handler connected in build is what calls on_ready once the loop runs.
  int status = g_application_run(G_APPLICATION(impl_->gtk_app),
                                 static_cast<int>(impl_->args.size()), impl_->argv.data());
  // The loop only returns without our exit path when GApplication gives up on its own.
  std::fflush(nullptr);
  _exit(status);
}

void App::Impl::deliver(std::string_view event, const nlohmann::json& payload,
                        std::optional<std::string_view> only) {
  // With only set, the event goes to that window's view, and an unknown label drops it silently.
  // Without only, view stays empty and the event is for all views.
  std::optional<std::uint64_t> view;
  if (only) {
    WindowEntry* w = find(*only);
    if (!w) return;
    view = w->id;
  }
  // A main-thread arrangement is posted only when push returns true, so pushes made between
  // flushes need not each post one.
  if (events.push(event, payload, view)) post_to_main([this] { handovers.arrange(); });
}

void App::Impl::flush_events() {
  // One constant function for every batch: the web process compiles it once, and what changes
  // from call to call is only its argument.
  static constexpr char kDeliver[] = "window.__NUVO_IPC__.deliver(batch);";
  // take empties the queue, and batches whose view has closed since then are skipped.
  auto batches = events.take();
  if (!batches.empty()) handovers.handed_over();
  for (auto& batch : batches) {
    auto w = std::find_if(windows.begin(), windows.end(),
                          [&](const WindowEntry& e) { return e.id == batch.view_id; });
    if (w == windows.end()) continue;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    // The batch travels as a string argument rather than being spliced into the script source,
    // which keeps kDeliver constant.
    g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_string(batch.items.c_str()));
    webkit_web_view_call_async_javascript_function(w->view, kDeliver, -1,
                                                   g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }
}

void App::emit(std::string_view event, const nlohmann::json& payload) {
  impl_->deliver(event, payload);
}

const AppPackage& App::package() const { return impl_->context.package; }
const AppConfig& App::config() const { return impl_->context.config; }
const AppContext& App::context() const { return impl_->context; }

std::expected<std::shared_ptr<Store>, std::string> App::store(std::string_view file) {
  // Looks the store facility up by the name "store"; with none registered, the call fails instead
  // of opening a file.
  auto* stores = facility_as<StoreFacility>("store");
  if (!stores) return std::unexpected("the key-value store facility is not registered");
  return stores->stores().open(file);
}

void App::exit_immediately(int code) {
  // No exit events, so no exit hook and no store saves: only what was printed must not be lost.
  std::cout.flush();
  std::fflush(nullptr);
  _exit(code);
}

Facility* App::facility(std::string_view name) const {
  // The first match in registration order wins.
  for (const auto& f : impl_->facilities)
    if (f->name() == name) return f.get();
  return nullptr;
}

bool App::show_window(std::string_view label) {
  WindowEntry* w = impl_->find(label);
  if (!w) return false;
  gtk_widget_show(GTK_WIDGET(w->window));
  return true;
}

bool App::focus_window(std::string_view label) {
  WindowEntry* w = impl_->find(label);
  if (!w) return false;
  // A startup id from a second launch is used once and then cleared.
  if (!impl_->startup_id.empty()) {
    // Presents the window with the launch's own timestamp.
    gtk_window_set_startup_id(w->window, impl_->startup_id.c_str());
    impl_->startup_id.clear();
    return true;
  }
  // GDK_CURRENT_TIME remains the fallback off X11 or before the window is realized.
  guint32 now = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  // A request that carries a real server time is not taken for focus stealing.
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window)); gdk && GDK_IS_X11_WINDOW(gdk))
    now = gdk_x11_get_server_time(gdk);
#endif
  gtk_window_present_with_time(w->window, now);
  return true;
}

bool App::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

std::vector<std::string> App::window_labels() const {
  std::vector<std::string> labels;
  // Labels come out in creation order, because entries are appended on creation and erasing keeps
  // the rest in order.
  for (const auto& w : impl_->windows) labels.push_back(w.label);
  return labels;
}

const std::vector<std::string>& App::args() const { return impl_->args; }

}  // namespace nuvo::shell
