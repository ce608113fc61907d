// Leaks that are not ours, which the leak checker of a sanitized build is to pass over. Every program of such a
// build has this list: the tests, and the example hosts that they and the corpus checks run.

/// libvorbis 1.3.7 loses one block of 2848 bytes in vorbis_encode_setup_init whenever it is set up to encode six
/// channels (5.1) at 44.1 or 48 kHz, even in a program that does nothing but vorbis_encode_init_vbr and
/// vorbis_info_clear; other channel counts and rates lose nothing.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:vorbis_encode_setup_init";
}

/// A suppressed leak is then no message on standard error, which the tests of the hosts read.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
    return "print_suppressions=0";
}
