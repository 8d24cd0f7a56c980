#pragma once

/** Marks a function the audio thread runs in every block. The compiler gathers such functions
    in one part of the library's code, so that a block's code spans a few pages instead of being
    scattered through the library: once the host has slept between blocks, every page a block
    touches costs a translation. */
#if defined(__GNUC__)
 #define QZFX_HOT_PATH __attribute__ ((hot))
#else
 #define QZFX_HOT_PATH
#endif
