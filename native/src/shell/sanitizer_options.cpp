// Sanitizer builds of the program only. The web engine's library deletes some of its own objects
// through a base of another size while its pages and profile close at exit; AddressSanitizer would
// end every exit there. The unit tests keep the check for our code.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVRO_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KAVRO_ASAN 1
#endif

#ifdef KAVRO_ASAN
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif
