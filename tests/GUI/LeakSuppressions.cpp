// Linked into every console test: the leak check is told about the one allocation that
// fontconfig keeps for the life of the process (Qt never releases it).

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
