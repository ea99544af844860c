// fontconfig keeps a block from its initialisation that nothing frees; it is not ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
