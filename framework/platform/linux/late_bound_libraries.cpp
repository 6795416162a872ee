// The libraries that only a first copy uses (HTTP, archives, signatures, brotli, IDNA), bound on
// first use instead of at start. A program built with fw_use_platform_module links with
// `--wrap` for each function listed in platform_module.cmake: every call of `f` in the program
// reaches `__wrap_f` here, which looks `f` up in the platform module (the module depends on these
// libraries) once and calls it. The program itself then needs none of them, so a second copy
// never loads them. A function called but missing here fails the program's link.
#include <brotli/decode.h>
#include <cstdarg>
#include <curl/curl.h>
#include <idn2.h>
#include <sodium.h>
#include <zip.h>

#include "platform/linux/platform_module.hpp"

namespace {

template <class Function> Function *bind(const char *name) {
    return reinterpret_cast<Function *>(fw::platform::linux_os::platform_module_symbol(name));
}

} // namespace

// One forwarder: `__wrap_name` with the parameter list `params`, calling the real function with
// `args`. The cast, which compiles only between identical function types, holds the forwarder to
// the library header's own declaration. `params` and `args` are parenthesised lists already.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define FW_LATE_BOUND(result, name, params, args)                                                  \
    extern "C" result __wrap_##name params {                                                       \
        static auto *const real = bind<result params>(#name);                                      \
        return real args;                                                                          \
    }                                                                                              \
    static_assert(sizeof(static_cast<decltype(&__wrap_##name)>(&name)) != 0, #name);
// NOLINTEND(bugprone-macro-parentheses)

// brotli
FW_LATE_BOUND(BrotliDecoderState *, BrotliDecoderCreateInstance,
              (brotli_alloc_func alloc, brotli_free_func free, void *opaque), (alloc, free, opaque))
FW_LATE_BOUND(BrotliDecoderResult, BrotliDecoderDecompressStream,
              (BrotliDecoderState * state, size_t *available_in, const uint8_t **next_in,
               size_t *available_out, uint8_t **next_out, size_t *total_out),
              (state, available_in, next_in, available_out, next_out, total_out))
FW_LATE_BOUND(void, BrotliDecoderDestroyInstance, (BrotliDecoderState * state), (state))

// libsodium
FW_LATE_BOUND(int, sodium_init, (void), ())
FW_LATE_BOUND(void, randombytes_buf, (void *const buf, const size_t size), (buf, size))
FW_LATE_BOUND(uint32_t, randombytes_uniform, (const uint32_t upper_bound), (upper_bound))
FW_LATE_BOUND(int, crypto_generichash_init,
              (crypto_generichash_state * state, const unsigned char *key, const size_t keylen,
               const size_t outlen),
              (state, key, keylen, outlen))
FW_LATE_BOUND(int, crypto_generichash_update,
              (crypto_generichash_state * state, const unsigned char *in, unsigned long long inlen),
              (state, in, inlen))
FW_LATE_BOUND(int, crypto_generichash_final,
              (crypto_generichash_state * state, unsigned char *out, const size_t outlen),
              (state, out, outlen))
FW_LATE_BOUND(int, crypto_sign_verify_detached,
              (const unsigned char *sig, const unsigned char *m, unsigned long long mlen,
               const unsigned char *pk),
              (sig, m, mlen, pk))

// libidn2
FW_LATE_BOUND(int, idn2_to_ascii_8z, (const char *input, char **output, int flags),
              (input, output, flags))
FW_LATE_BOUND(const char *, idn2_strerror, (int rc), (rc))

// libzip
FW_LATE_BOUND(zip_source_t *, zip_source_buffer_create,
              (const void *data, zip_uint64_t length, int freep, zip_error_t *error),
              (data, length, freep, error))
FW_LATE_BOUND(void, zip_source_free, (zip_source_t * source), (source))
FW_LATE_BOUND(zip_t *, zip_open_from_source, (zip_source_t * source, int flags, zip_error_t *error),
              (source, flags, error))
FW_LATE_BOUND(void, zip_discard, (zip_t * archive), (archive))
FW_LATE_BOUND(zip_int64_t, zip_get_num_entries, (zip_t * archive, zip_flags_t flags),
              (archive, flags))
FW_LATE_BOUND(const char *, zip_get_name, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
              (archive, index, flags))
FW_LATE_BOUND(zip_file_t *, zip_fopen_index,
              (zip_t * archive, zip_uint64_t index, zip_flags_t flags), (archive, index, flags))
FW_LATE_BOUND(zip_int64_t, zip_fread, (zip_file_t * file, void *buf, zip_uint64_t length),
              (file, buf, length))
FW_LATE_BOUND(int, zip_fclose, (zip_file_t * file), (file))
FW_LATE_BOUND(zip_error_t *, zip_get_error, (zip_t * archive), (archive))
FW_LATE_BOUND(zip_error_t *, zip_file_get_error, (zip_file_t * file), (file))
FW_LATE_BOUND(void, zip_error_init, (zip_error_t * error), (error))
FW_LATE_BOUND(void, zip_error_fini, (zip_error_t * error), (error))
FW_LATE_BOUND(int, zip_error_code_zip, (const zip_error_t *error), (error))
FW_LATE_BOUND(const char *, zip_error_strerror, (zip_error_t * error), (error))

// libcurl
FW_LATE_BOUND(CURLcode, curl_global_init, (long flags), (flags))
FW_LATE_BOUND(CURL *, curl_easy_init, (void), ())
FW_LATE_BOUND(CURLcode, curl_easy_perform, (CURL * curl), (curl))
FW_LATE_BOUND(void, curl_easy_cleanup, (CURL * curl), (curl))
FW_LATE_BOUND(const char *, curl_easy_strerror, (CURLcode code), (code))
FW_LATE_BOUND(curl_slist *, curl_slist_append, (curl_slist * list, const char *data), (list, data))
FW_LATE_BOUND(void, curl_slist_free_all, (curl_slist * list), (list))

// The two variadic functions take exactly one argument after the option, whose type the
// option's number range names; it is read as that type and passed on.
extern "C" CURLcode __wrap_curl_easy_setopt(CURL *curl, CURLoption option, ...) {
    static auto *const real = bind<decltype(curl_easy_setopt)>("curl_easy_setopt");
    va_list ap;
    va_start(ap, option);
    CURLcode code = CURLE_OK;
    // curl_off_t is long here, not everywhere: its branch stays its own.
    // NOLINTNEXTLINE(bugprone-branch-clone)
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        code = real(curl, option, va_arg(ap, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT || option >= CURLOPTTYPE_BLOB) {
        code = real(curl, option, va_arg(ap, void *));
    } else if (option < CURLOPTTYPE_OFF_T) {
        // Every callback has its own type; a function pointer is passed on as it came.
        code = real(curl, option, va_arg(ap, void (*)()));
    } else {
        code = real(curl, option, va_arg(ap, curl_off_t));
    }
    va_end(ap);
    return code;
}

extern "C" CURLcode __wrap_curl_easy_getinfo(CURL *curl, CURLINFO info, ...) {
    static auto *const real = bind<decltype(curl_easy_getinfo)>("curl_easy_getinfo");
    va_list ap;
    va_start(ap, info);
    // Every item is answered through a pointer to its type.
    void *out = va_arg(ap, void *);
    va_end(ap);
    return real(curl, info, out);
}
