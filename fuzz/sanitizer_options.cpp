// AddressSanitizer's settings for the fuzz harnesses. A freed block waits in quarantine, so that a
// use after free is caught, until 16 MB more have been freed instead of 256 MB: an input allocates
// far less than that, and a small quarantine keeps the memory reused warm instead of faulting in
// fresh pages at every input, which cost the harnesses half their speed.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
