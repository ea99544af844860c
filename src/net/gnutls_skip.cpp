// libcurl brings GnuTLS along (through librtmp, for a protocol the program never asks for), and
// GnuTLS sets itself up as it is loaded: it reads its system configuration and loads p11-kit's
// modules, which costs every run about a megabyte of memory for a library nothing calls. The
// program's TLS is OpenSSL's. GnuTLS skips that set-up when the program defines this function
// (the hook its header's GNUTLS_SKIP_GLOBAL_INIT defines); a user of GnuTLS still gets it from
// gnutls_global_init(), as librtmp calls it before its own use. The executable exports it, so the
// library loaded later binds to it.

extern "C" int _gnutls_global_init_skip(); // NOLINT(bugprone-reserved-identifier)

extern "C" int _gnutls_global_init_skip() { return 1; }
