/*
 * Provides the helpers shared by the updater file tests: a temporary folder that is deleted with
 * its contents on destruction, binary whole-file reads and writes, a child-process runner that
 * returns the exit status, and a ZIP builder that writes an archive with libzip into a scratch
 * folder and returns the archive's bytes.
 */
#include "support.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <zip.h>

namespace test_support {

scratch_dir::scratch_dir() {
    std::string tmpl = "/tmp/updater-files-XXXXXX";
    // mkdtemp fills in the trailing X characters in place, which is why the template is a mutable
    // string that is copied into path_ afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

scratch_dir::~scratch_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::vector<std::uint8_t> bytes_of(const std::string &s) { return {s.begin(), s.end()}; }

int run(const std::vector<std::string> &argv) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // The child's standard input, output and error all go to /dev/null, so programs run by the
        // tests print nothing.
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, and a failed execvp surfaces as exit status 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::uint8_t>
make_zip(const std::vector<std::pair<std::string, std::string>> &entries) {
    scratch_dir dir;
    auto file = dir.path() / "archive.zip";
    int err = 0;
    zip_t *z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (z == nullptr) throw std::runtime_error("zip_open failed");
    for (const auto &[name, content] : entries) {
        if (name.ends_with('/')) {
            zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        void *copy = std::malloc(content.size() + 1);
        std::copy(content.begin(), content.end(), static_cast<char *>(copy));
        // The last argument hands the copy to libzip, which frees it along with the source; the
        // extra byte keeps the request non-zero for an empty entry.
        zip_source_t *src = zip_source_buffer(z, copy, content.size(), 1);
        zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    // The archive reaches the disk only at zip_close, so it is read back after that; the scratch
    // folder and its file are removed on return.
    if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
    return bytes_of(read_file(file));
}

} // namespace test_support
