// Delta members as a delivery carries them, for the tests that apply a delivery: the header of
// ours and a small VCDIFF delta (one window on the old file: what the two share at their start
// copied, the rest added).
#ifndef TESTS_DELTA_DELTA_MEMBER_BUILDER_H
#define TESTS_DELTA_DELTA_MEMBER_BUILDER_H

#include <string>

// The VCDIFF bytes that make `made` from `old`.
std::string simpleDelta(const std::string& old, const std::string& made);

// A whole delta member: the header naming `old` and `made` by digest and size, then `vcdiff`
// (simpleDelta(old, made) when empty).
std::string deltaMemberOf(const std::string& old, const std::string& made,
                          std::string vcdiff = std::string());

#endif
