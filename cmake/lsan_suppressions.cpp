// LeakSanitizer's built-in suppressions for the sanitizer builds, linked into every program and
// test: only OpenSSL's per-thread state (thread-local storage, its error queue and its per-thread
// random generators), which it keeps until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:CRYPTO_THREAD_set_local\n"
         "leak:ossl_init_thread_start\n"
         "leak:RAND_get0_private\n"
         "leak:RAND_get0_primary\n"
         "leak:ERR_set_mark\n"
         "leak:ERR_add_error_vdata\n";
}
