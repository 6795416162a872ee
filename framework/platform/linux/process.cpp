#include "platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>

#include "core/command_line.hpp"

namespace fw::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Owns the two attribute objects of one posix_spawn call.
struct spawn_setup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    bool actions_ready = false;
    bool attr_ready = false;

    spawn_setup() = default;
    spawn_setup(const spawn_setup &) = delete;
    spawn_setup &operator=(const spawn_setup &) = delete;
    ~spawn_setup() {
        if (actions_ready) posix_spawn_file_actions_destroy(&actions);
        if (attr_ready) posix_spawnattr_destroy(&attr);
    }

    int prepare() {
        if (int rc = posix_spawn_file_actions_init(&actions)) return rc;
        actions_ready = true;
        // The installer must not inherit our descriptors: the single-instance lock or socket
        // held open by it would make the relaunched shell believe it is a second instance.
        if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3)) return rc;
        if (int rc = posix_spawnattr_init(&attr)) return rc;
        attr_ready = true;
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        if (int rc = posix_spawnattr_setsigmask(&attr, &none)) return rc;
        if (int rc = posix_spawnattr_setsigdefault(&attr, &all)) return rc;
        // A session of its own keeps the installer alive when our terminal or session ends.
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID;
        return posix_spawnattr_setflags(&attr, flags);
    }
};

} // namespace

std::error_code create_private_dir(const std::filesystem::path &path) {
    // mkdir fails with EEXIST on any existing entry, symbolic links included, so a folder
    // planted by someone else is never taken over.
    if (::mkdir(path.c_str(), 0700) != 0) return last_error();
    return {};
}

std::error_code make_executable(const std::filesystem::path &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_error();
    if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0) return last_error();
    return {};
}

Result<> start_detached_process(const std::string &program, const std::vector<std::string> &args) {
    std::vector<char *> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    spawn_setup setup;
    int rc = setup.prepare();
    pid_t pid = 0;
    if (rc == 0)
        rc = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(),
                            environ);
    if (rc != 0) return fail(std::generic_category().message(rc));
    return {};
}

Result<> start_installer(const std::string &program, std::string_view parameters) {
    // The installer reads its arguments by the Windows rules; splitting the same way here lets it
    // see exactly the argument list that the command line stands for.
    return start_detached_process(program, split_windows_command_line(parameters));
}

} // namespace fw::platform
