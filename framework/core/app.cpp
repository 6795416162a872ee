/*
 * Implements the application core that AppBuilder, App and AppHandle share through one AppCore.
 * The builder sets up components in order, opening the windowing backend along the way, and
 * returns an App. Tasks posted from any thread go to the backend under backend_mutex, or wait in
 * early_posts until open_backend drains them in order. Events fan out to listeners copied under
 * listener_mutex and run on the main thread, while typed state lives in a map guarded by
 * state_mutex. run_loop runs the setup hook and ready events inside the backend's loop, then exit
 * events, then marks the core ended so later posts are dropped.
 */
#include "core/app.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/app_core.hpp"
#include "core/guarded.hpp"
#include "platform/threads.hpp"

namespace fw {

namespace {

// Opens the backend and hands it the tasks posted while there was none, in their order.
Result<> open_backend(AppCore &core, const BackendFactory &factory) {
    // The factory runs without the mutex held; installing the backend and draining early posts
    // happen under it, so a concurrent post either lands in early_posts before the drain or goes
    // straight to the new backend, and posting order is kept.
    auto backend = factory(core.context);
    if (!backend) return fail(std::move(backend).error());
    std::lock_guard lock(core.backend_mutex);
    core.backend = std::move(*backend);
    for (auto &task : core.early_posts)
        core.backend->post(std::move(task));
    core.early_posts.clear();
    return {};
}

} // namespace

const Config &AppHandle::config() const { return core_->context.config; }
const ProductInfo &AppHandle::product() const { return core_->context.product; }
const EmbeddedAssetTable &AppHandle::assets() const { return core_->context.assets; }
const std::vector<std::string> &AppHandle::args() const { return core_->args; }

void AppHandle::post_to_main(std::function<void()> task) const {
    // Once run_loop has marked the core ended, tasks are dropped instead of being queued or
    // posted; checking and queueing under backend_mutex keeps this consistent with open_backend.
    if (core_->ended.load()) return;
    std::lock_guard lock(core_->backend_mutex);
    if (!core_->backend) {
        core_->early_posts.push_back(std::move(task));
        return;
    }
    core_->backend->post(std::move(task));
}

// main_thread is captured when AppCore is constructed, which build does on the calling thread.
bool AppHandle::on_main_thread() const { return std::this_thread::get_id() == core_->main_thread; }

Result<std::shared_ptr<Window>> AppHandle::build_window(WindowBuilder builder) const {
    // Each component's window_created hook sees the window before the caller gets it; a failed
    // build is returned as it is and no hook runs.
    if (!on_main_thread()) return fail("windows can only be built on the main thread");
    if (!core_->backend) return fail("windows cannot be built before the backend is open");
    auto window = core_->backend->build_window(*this, std::move(builder.attributes()));
    if (!window) return window;
    for (auto &plugin : core_->plugins)
        plugin->window_created(**window);
    return window;
}

std::shared_ptr<Window> AppHandle::find_window(std::string_view label) const {
    // The registry belongs to the main thread.
    if (!on_main_thread() || !core_->backend) return nullptr;
    return core_->backend->find_window(label);
}

void AppHandle::emit(std::string_view event, std::string payload) const {
    // Callbacks are copied as shared pointers under the lock and invoked after it is released, so
    // a listener may call listen or unlisten, and an unlistened callback stays alive until this
    // delivery ends.
    std::vector<std::shared_ptr<std::function<void(const std::string &)>>> targets;
    {
        std::lock_guard lock(core_->listener_mutex);
        for (auto &l : core_->listeners) {
            if (l.event == event) targets.push_back(l.callback);
        }
    }
    if (targets.empty()) return;
    auto deliver = [targets = std::move(targets), payload = std::move(payload)] {
        for (const auto &t : targets)
            (*t)(payload);
    };
    // On the main thread delivery is immediate and synchronous; from other threads it is queued,
    // and the targets are those registered when emit was called.
    if (on_main_thread()) {
        deliver();
    } else {
        post_to_main(std::move(deliver));
    }
}

ListenerId AppHandle::listen(std::string event,
                             std::function<void(const std::string &payload)> listener) const {
    auto callback = std::make_shared<std::function<void(const std::string &)>>(std::move(listener));
    std::lock_guard lock(core_->listener_mutex);
    // Ids start at 1 and only grow, so each id is unique for the life of the core; unlisten of an
    // unknown id removes nothing.
    ListenerId id = core_->next_listener++;
    core_->listeners.push_back({id, std::move(event), std::move(callback)});
    return id;
}

void AppHandle::unlisten(ListenerId id) const {
    std::lock_guard lock(core_->listener_mutex);
    std::erase_if(core_->listeners, [id](const auto &l) { return l.id == id; });
}

void AppHandle::manage_any(std::type_index type, const std::shared_ptr<void> &value) const {
    std::lock_guard lock(core_->state_mutex);
    // try_emplace keeps the first value for a type, so a second manage of the same type is
    // ignored.
    core_->states.try_emplace(type, value);
}

void *AppHandle::lookup_any(std::type_index type, bool required) const {
    {
        std::lock_guard lock(core_->state_mutex);
        // Returns a raw pointer while the map's shared_ptr keeps ownership; the lock is released
        // before any abort.
        if (auto it = core_->states.find(type); it != core_->states.end()) return it->second.get();
    }
    if (!required) return nullptr;
    std::fprintf(stderr, "state() called before manage() for %s\n", type.name());
    std::abort();
}

void AppHandle::cleanup_before_exit() const {
    // Takes backend_mutex so it cannot race the backend being installed; before the backend exists
    // only the standard streams are flushed.
    std::lock_guard lock(core_->backend_mutex);
    if (core_->backend) core_->backend->cleanup_before_exit();
    std::fflush(stdout);
    std::fflush(stderr);
}

void AppHandle::exit(int code) const {
    // The task holds its own copy of the core, so it outlives this handle; quit runs on the main
    // thread after the tasks posted before it, and after the loop has ended the request is dropped
    // like any post.
    auto core = core_;
    post_to_main([core, code] { core->backend->quit(code); });
}

// Defaults to the platform's backend factory; set_backend replaces it.
AppBuilder::AppBuilder() : backend_(platform::make_backend) {}

AppBuilder &AppBuilder::register_plugin(PluginPtr plugin) {
    auto name = plugin->name();
    // Removal by name followed by push_back means re-registering moves a component to the end,
    // e.g. registering a, b, a yields b, a.
    std::erase_if(plugins_, [&](const PluginPtr &p) { return p->name() == name; });
    plugins_.push_back(std::move(plugin));
    return *this;
}

AppBuilder &AppBuilder::set_setup_hook(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

AppBuilder &AppBuilder::set_args(std::vector<std::string> args) {
    args_ = std::move(args);
    return *this;
}

AppBuilder &AppBuilder::set_backend(BackendFactory factory) {
    backend_ = std::move(factory);
    return *this;
}

Result<App> AppBuilder::build(AppContext context) {
    for (auto &p : plugins_) {
        // Checked before anything is created, so a reserved name fails without opening a backend.
        if (p->name() == "core") return fail("valid plugin: the name core is reserved");
    }
    auto core = std::make_shared<AppCore>();
    core->context = std::move(context);
    core->args = std::move(args_);
    core->setup = std::move(setup_);

    // Components are set up one by one in registration order; a component registered later is
    // not visible to the hooks of an earlier one until its own set-up has run.
    AppHandle handle(core);
    // Empty JSON given to components with no entry under their name; being static, the reference
    // stays valid beyond build.
    static const nlohmann::json null_settings;
    for (auto &p : plugins_) {
        // The backend opens just before the first component that does not run before it; earlier
        // components are set up with no backend, so their posts wait in early_posts.
        if (!core->backend && !p->runs_before_backend()) {
            if (auto opened = open_backend(*core, backend_); !opened)
                return fail(std::move(opened).error());
        }
        const auto &settings = core->context.config.plugins;
        const nlohmann::json &own =
            settings.contains(p->name()) ? settings.at(p->name()) : null_settings;
        // On failure build returns at once; components already moved into the core go away with it
        // and no later component is set up.
        if (auto r = p->setup(handle, own); !r) return fail(std::move(r).error());
        core->plugins.push_back(std::move(p));
    }
    plugins_.clear();
    // When every component runs before the backend, or there are none, the backend opens after the
    // last set-up.
    if (!core->backend) {
        if (auto opened = open_backend(*core, backend_); !opened)
            return fail(std::move(opened).error());
    }
    return App(core);
}

int App::run_loop() {
    AppHandle handle(core_);
    // Runs inside the backend's loop: the setup hook first, then every component's ready event in
    // set-up order.
    int code = core_->backend->run([this, handle]() mutable {
        if (core_->setup) {
            // A set-up that throws fails as one that returns its error does: the process must not
            // run on without the windows it would have made.
            auto r = call_guarded(
                "the setup hook", [&] { return core_->setup(handle); },
                [] { return Result<>(fail("it threw an exception")); });
            if (!r) {
                std::fprintf(stderr,
                             "Failed to setup app: error encountered during setup hook: %s\n",
                             r.error().text().c_str());
                std::abort();
            }
        }
        for (auto &p : core_->plugins)
            p->run_event(handle, RunEvent::ready);
    });
    // Exit events are delivered after the loop returns, and ended is set only afterwards, so posts
    // made while handling exit still reach the backend.
    for (auto &p : core_->plugins)
        p->run_event(handle, RunEvent::exit);
    core_->ended.store(true);
    return code;
}

void App::run() {
    const int code = run_loop();
    // Threads of the application (an update check, say) may still run: the process ends here
    // without running static destructors under their feet. Every log record is already written.
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit skips atexit handlers and does not flush stdio buffers, which is why both streams are
    // flushed just before it.
    std::_Exit(code);
}

Result<> run_on_thread(std::string_view name, std::size_t stack_bytes, std::function<void()> body) {
    return platform::run_thread_and_wait({.name = name, .stack_bytes = stack_bytes},
                                         std::move(body));
}

Result<> start_detached_thread(std::function<void()> body, std::string_view name) {
    return platform::start_detached_thread({.name = name}, std::move(body));
}

} // namespace fw
