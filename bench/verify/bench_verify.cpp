// Measures verify_signature over a package held in memory, and the updater's own road for its
// download: the package written to a private file and hashed on the way (PackageWriter), then
// verify_signature_of_file (the digest for a hashed signature, the mapped file for a plain one),
// for a hashed ("ED") and a plain ("Ed") signature, beside `minisign -V` on the same file in the
// same run. Prints medians in MB/s and the ratio to minisign.
//
// usage: bench_verify PACKAGE PUBKEY_FILE ED_SIG_FILE Ed_SIG_FILE [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugins/updater/base64.hpp"
#include "plugins/updater/package_file.hpp"
#include "plugins/updater/signature.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

std::string read_all(const char *path) {
    std::string out;
    if (std::FILE *f = std::fopen(path, "rb")) {
        std::fseek(f, 0, SEEK_END);
        out.resize(static_cast<std::size_t>(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        out.resize(std::fread(out.data(), 1, out.size(), f));
        std::fclose(f);
    }
    return out;
}

std::string b64(const std::string &s) {
    return fw::updater::base64_encode(reinterpret_cast<const std::uint8_t *>(s.data()), s.size());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <class F> double median_seconds(int runs, F &&f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto start = clock_type::now();
        f();
        t.push_back(std::chrono::duration<double>(clock_type::now() - start).count());
    }
    return median(t);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s PACKAGE PUBKEY ED_SIG Ed_SIG [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 5 ? std::atoi(argv[5]) : 5;
    const std::string package = read_all(argv[1]);
    const std::string key = b64(read_all(argv[2]));
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t *>(package.data()),
                                             package.size());
    const double mb = static_cast<double>(package.size()) / 1e6;

    std::printf("package: %.1f MB, %d runs each, medians\n\n", mb, runs);
    std::printf("%-4s %10s %15s %15s %14s %12s %12s\n", "alg", "ours MB/s", "ours+read MB/s",
                "ours file MB/s", "minisign MB/s", "ratio", "ratio file");
    const char *algs[] = {"ED", "Ed"};
    for (int k = 0; k < 2; ++k) {
        const std::string sig_path = argv[3 + k];
        const std::string sig = b64(read_all(sig_path.c_str()));
        bool ok = true;
        double ours = median_seconds(runs, [&] {
            ok = ok && fw::updater::verify_signature(data, sig, key, "1.4.0", true).has_value();
        });
        // Reading the file as well, as minisign has to.
        double ours_read = median_seconds(runs, [&] {
            std::string bytes = read_all(argv[1]);
            std::span<const std::uint8_t> d(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                            bytes.size());
            ok = ok && fw::updater::verify_signature(d, sig, key, "1.4.0", true).has_value();
        });
        // The download's road: written and hashed as it arrives, then checked over the file.
        double ours_file = median_seconds(runs, [&] {
            auto file = fw::updater::write_package(data, "bench-verify-");
            ok = ok && file &&
                 fw::updater::verify_signature_of_file(file->path(), file->blake2b(), sig, key,
                                                       "1.4.0", true)
                     .has_value();
        });
        std::string cmd = std::string("minisign -V -q -p '") + argv[2] + "' -m '" + argv[1] +
                          "' -x '" + sig_path + "'";
        double theirs = median_seconds(runs, [&] { ok = ok && std::system(cmd.c_str()) == 0; });
        if (!ok) {
            std::fprintf(stderr, "verification failed for %s\n", algs[k]);
            return 1;
        }
        std::printf("%-4s %10.1f %15.1f %15.1f %14.1f %11.2fx %11.2fx\n", algs[k], mb / ours,
                    mb / ours_read, mb / ours_file, mb / theirs, theirs / ours, theirs / ours_file);
    }
    std::printf("\nratio = minisign time / our time (in memory; \"file\": writing the package to a "
                "private file and hashing it on the way, then the check over that file, as the "
                "updater handles its download); above 1 is faster than minisign\n");
    return 0;
}
