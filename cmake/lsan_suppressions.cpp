// LeakSanitizer's built-in suppressions for the sanitizer builds, linked into every program and
// test: only OpenSSL's per-thread state, which it keeps until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:CRYPTO_THREAD_set_local\n"
         "leak:ossl_init_thread_start\n";
}
