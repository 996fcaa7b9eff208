// Fresh random values for identifiers and secrets, from the operating system's random source.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Fills `out` from the kernel's random source (never a seeded generator of this process, whose
// stream one observed value would give away, and which a forked process would repeat).
void FillRandomBytes(std::span<std::uint8_t> out);

// A fresh random (version 4) UUID in its 36-character textual form (uppercase hex, hyphens):
// 122 random bits.
std::string NewUniqueId();
