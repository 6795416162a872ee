/*
 * Finds a deep link in launch arguments, keeps it as the current links under a mutex, and
 * announces it as a JSON event. link_from_args applies the argument count and scheme filter,
 * links_payload serialises the links, and schemes_from_settings reads the allowed schemes. setup
 * builds the state from those schemes and runs the launch's own arguments through
 * forward_launch_args. Only then does it hand the state to the app, so the first link is stored
 * before anyone can ask for it.
 */
#include "plugins/deep_link/deep_link_plugin.hpp"

#include <memory>

namespace fw::deep_link {

std::optional<url::Url> link_from_args(const std::vector<std::string> &args,
                                       const std::vector<std::string> &schemes) {
    // Exactly two arguments are required. A program path followed by a flag and a link, for
    // example, yields nothing.
    if (args.size() != 2) return std::nullopt;
    auto link = url::parse(args[1]);
    if (!link) return std::nullopt;
    for (const auto &scheme : schemes) {
        // The match is exact string equality with each configured scheme, so an empty scheme list
        // never matches.
        if (link->scheme() == scheme) return std::move(*link);
    }
    return std::nullopt;
}

std::string links_payload(const std::vector<url::Url> &links) {
    auto array = nlohmann::json::array();
    for (const auto &link : links)
        array.push_back(link.href());
    return array.dump();
}

Result<std::vector<std::string>> schemes_from_settings(const nlohmann::json &settings) {
    std::vector<std::string> schemes;
    if (settings.is_null()) return schemes;
    if (!settings.is_object()) return fail("deep-link settings must be an object");
    auto desktop = settings.find("desktop");
    if (desktop == settings.end() || desktop->is_null()) return schemes;
    // find is only valid on an object. A non-object desktop uses end() as a not-found marker, and
    // the check below rejects it together with a missing or non-array list.
    auto list = desktop->is_object() ? desktop->find("schemes") : desktop->end();
    if (!desktop->is_object() || list == desktop->end() || !list->is_array()) {
        return fail("deep-link settings: \"desktop\" must hold an array \"schemes\"");
    }
    for (const auto &scheme : *list) {
        if (!scheme.is_string()) return fail("deep-link settings: every scheme must be a string");
        schemes.push_back(scheme.get<std::string>());
    }
    return schemes;
}

Result<std::optional<std::vector<url::Url>>> DeepLinkState::current_deep_links() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock. This path never puts an error in the Result.
    return current_;
}

void DeepLinkState::forward_launch_args(const AppHandle &app,
                                        const std::vector<std::string> &args) {
    auto link = link_from_args(args, schemes_);
    if (!link) return;
    std::vector<url::Url> links{std::move(*link)};
    // The payload is serialised before locking, so the lock covers only the replacement of the
    // current links.
    auto payload = links_payload(links);
    {
        std::lock_guard lock(mutex_);
        current_ = std::move(links);
    }
    // Listeners may read the current links again; the lock is released before they run.
    app.emit(new_url_event, std::move(payload));
}

namespace {

class DeepLinkPlugin final : public Plugin {
  public:
    std::string name() const override { return "deep-link"; }

    Result<> setup(AppHandle &app, const nlohmann::json &settings) override {
        auto schemes = schemes_from_settings(settings);
        if (!schemes) return fail(std::move(schemes).error());
        auto state = std::make_shared<DeepLinkState>(std::move(*schemes));
        // No listener exists yet: the launch's own link is read back with current_deep_links.
        state->forward_launch_args(app, app.args());
        app.manage(state);
        return {};
    }
};

} // namespace

PluginPtr make_plugin() { return std::make_unique<DeepLinkPlugin>(); }

} // namespace fw::deep_link
