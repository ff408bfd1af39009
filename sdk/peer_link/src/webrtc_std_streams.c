/* Debian's static WebRTC library was built as position-independent *executable* code: it reads a
 * few data objects of other shared libraries (the C library's stdout and stderr, a character table
 * of abseil, some C++ stream vtables, protobuf's empty string) PC-relative, as if the linker would
 * copy them into the same image. An executable gets such copies from the linker; a shared library
 * cannot, so this file makes them by hand: one hidden object per symbol, under the symbol's own
 * name, filled from the real one before anything else in this library runs. All of them are
 * constant tables or pointers once their library is initialised, so the copies behave the same.
 * (C, not C++: no header may declare the real symbols in this file.) */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

#define SHADOW(var, symbol, bytes) \
    __attribute__((visibility("hidden"), aligned(16))) unsigned char var[bytes] __asm__(symbol)

SHADOW(shadow_stdout, "stdout", 8);
SHADOW(shadow_stderr, "stderr", 8);
SHADOW(shadow_in6addr_any, "in6addr_any", 16);
SHADOW(shadow_in6addr_loopback, "in6addr_loopback", 16);
SHADOW(shadow_absl_property_bits, "_ZN4absl7debian314ascii_internal13kPropertyBitsE", 256);
SHADOW(shadow_nothrow, "_ZSt7nothrow", 1);
SHADOW(shadow_vtt_ostringstream, "_ZTTNSt7__cxx1119basic_ostringstreamIcSt11char_traitsIcESaIcEEE", 32);
SHADOW(shadow_vt_stringbuf, "_ZTVNSt7__cxx1115basic_stringbufIcSt11char_traitsIcESaIcEEE", 128);
SHADOW(shadow_vt_ostringstream, "_ZTVNSt7__cxx1119basic_ostringstreamIcSt11char_traitsIcESaIcEEE", 80);
SHADOW(shadow_vt_streambuf, "_ZTVSt15basic_streambufIcSt11char_traitsIcEE", 128);
SHADOW(shadow_vt_ios, "_ZTVSt9basic_iosIcSt11char_traitsIcEE", 32);
SHADOW(shadow_pb_ti_message_lite, "_ZTIN6google8protobuf11MessageLiteE", 16);
SHADOW(shadow_pb_vt_message_lite, "_ZTVN6google8protobuf11MessageLiteE", 120);

struct Shadow {
    const char* library;
    const char* symbol;
    unsigned char* copy;
    size_t size;
};

static const struct Shadow kShadows[] = {
    {"libc.so.6", "stdout", shadow_stdout, sizeof(shadow_stdout)},
    {"libc.so.6", "stderr", shadow_stderr, sizeof(shadow_stderr)},
    {"libc.so.6", "in6addr_any", shadow_in6addr_any, sizeof(shadow_in6addr_any)},
    {"libc.so.6", "in6addr_loopback", shadow_in6addr_loopback, sizeof(shadow_in6addr_loopback)},
    {"libabsl_strings.so.20220623", "_ZN4absl7debian314ascii_internal13kPropertyBitsE", shadow_absl_property_bits,
     sizeof(shadow_absl_property_bits)},
    {"libstdc++.so.6", "_ZSt7nothrow", shadow_nothrow, sizeof(shadow_nothrow)},
    {"libstdc++.so.6", "_ZTTNSt7__cxx1119basic_ostringstreamIcSt11char_traitsIcESaIcEEE", shadow_vtt_ostringstream,
     sizeof(shadow_vtt_ostringstream)},
    {"libstdc++.so.6", "_ZTVNSt7__cxx1115basic_stringbufIcSt11char_traitsIcESaIcEEE", shadow_vt_stringbuf,
     sizeof(shadow_vt_stringbuf)},
    {"libstdc++.so.6", "_ZTVNSt7__cxx1119basic_ostringstreamIcSt11char_traitsIcESaIcEEE", shadow_vt_ostringstream,
     sizeof(shadow_vt_ostringstream)},
    {"libstdc++.so.6", "_ZTVSt15basic_streambufIcSt11char_traitsIcEE", shadow_vt_streambuf, sizeof(shadow_vt_streambuf)},
    {"libstdc++.so.6", "_ZTVSt9basic_iosIcSt11char_traitsIcEE", shadow_vt_ios, sizeof(shadow_vt_ios)},
    {"libprotobuf.so.32", "_ZTIN6google8protobuf11MessageLiteE", shadow_pb_ti_message_lite,
     sizeof(shadow_pb_ti_message_lite)},
    {"libprotobuf.so.32", "_ZTVN6google8protobuf11MessageLiteE", shadow_pb_vt_message_lite,
     sizeof(shadow_pb_vt_message_lite)},
};

/* Priority 101: before every other initialiser of this library (WebRTC's own statics use them). */
__attribute__((constructor(101))) static void FillShadows(void) {
    for (size_t i = 0; i < sizeof(kShadows) / sizeof(kShadows[0]); ++i) {
        /* The libraries are already loaded as our dependencies, possibly in a local scope, so ask
         * each one by name rather than the global scope. */
        void* lib = dlopen(kShadows[i].library, RTLD_LAZY | RTLD_NOLOAD);
        if (!lib) continue;
        const void* real = dlsym(lib, kShadows[i].symbol);
        if (real) memcpy(kShadows[i].copy, real, kShadows[i].size);
        dlclose(lib);
    }
}

/* A constant of the C++ library's headers (the digit pairs of std::to_chars) that the WebRTC code
 * reads PC-relative as well; being a unique template static it cannot be made local otherwise. */
__attribute__((visibility("hidden"))) const char shadow_to_chars_digits[201] __asm__(
    "_ZZNSt8__detail18__to_chars_10_implIjEEvPcjT_E8__digits") =
    "0001020304050607080910111213141516171819"
    "2021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859"
    "6061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/* libsrtp keeps one process-wide crypto kernel. WebRTC initialises it when its first connection
 * needs it and shuts it down when its last one ends. In a process where another user of libsrtp
 * already initialised it (a GStreamer pipeline, for one), the second srtp_init() reports
 * bad_param and WebRTC gives up on SRTP; and WebRTC's shutdown would pull the kernel from under the
 * other user. These two wrappers take the place of the library's functions for the WebRTC code in
 * this library: an already initialised kernel counts as success, and the kernel is left in place
 * for the life of the process. */
enum { kSrtpOk = 0, kSrtpBadParam = 2 };

static void* SrtpFunction(const char* name) {
    void* lib = dlopen("libsrtp2.so.1", RTLD_LAZY | RTLD_NOLOAD);
    void* fn = lib ? dlsym(lib, name) : 0;
    if (lib) dlclose(lib);
    return fn;
}

__attribute__((visibility("hidden"))) int srtp_init(void) {
    static int initialised;
    if (__atomic_load_n(&initialised, __ATOMIC_ACQUIRE)) return kSrtpOk;
    int (*real)(void) = (int (*)(void))SrtpFunction("srtp_init");
    if (!real) return kSrtpBadParam;
    int rc = real();
    /* bad_param: the kernel is already up (its debug module cannot be registered twice). */
    if (rc == kSrtpOk || rc == kSrtpBadParam) {
        __atomic_store_n(&initialised, 1, __ATOMIC_RELEASE);
        return kSrtpOk;
    }
    return rc;
}

__attribute__((visibility("hidden"))) int srtp_shutdown(void) {
    return kSrtpOk;
}
