#pragma once
// The MD5 block transform of RFC 1321, kept in a file of its own so that the
// build can compile it with full optimisation even in debug trees: it bounds
// the speed of fingerprinting large files.

#include <array>
#include <cstddef>
#include <cstdint>

// Runs the transform over blockCount consecutive 64-byte blocks starting at
// blocks, updating the four chaining words in place. No alignment is needed.
void md5TransformBlocks(std::array<std::uint32_t, 4>& state, const std::uint8_t* blocks,
                        std::size_t blockCount);
