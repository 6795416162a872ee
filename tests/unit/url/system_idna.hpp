#pragma once
// What the platform's IDNA does where it differs from UTS #46. The Windows build converts labels
// with the system's IdnToAscii, and its tests run under Wine, whose IdnToAscii follows IDNA2003:
// it maps the deviation characters (U+00DF, U+03C2, U+200C, U+200D) away, so the parser refuses
// labels that hold them rather than turn them into another name, and it applies no bidirectional
// rule (a known gap there).
#ifndef ZORVI_TEST_IDNA2003
#define ZORVI_TEST_IDNA2003 0
#endif

inline constexpr bool system_idna2003 = ZORVI_TEST_IDNA2003 != 0;
