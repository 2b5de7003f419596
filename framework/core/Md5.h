#pragma once

#include <cstdint>

// The MD5 message digest as a small C-style module over a plain state
// record. Morvane::Toolbox::ComputeMD5() is the usual entry point.

typedef uint8_t md5_byte_t;
typedef uint32_t md5_word_t;

struct md5_state_t
{
  md5_word_t count[2];  // Message length in bits, low word first
  md5_word_t abcd[4];   // Chaining words A, B, C, D
  md5_byte_t buf[64];   // Partial block not yet processed
};

// Starts a new digest.
void md5_init(md5_state_t* state);

// Feeds nbytes bytes of data. A count of zero or less does nothing.
void md5_append(md5_state_t* state, const md5_byte_t* data, int nbytes);

// Compresses one 64-byte block into the chaining words.
void md5_process(md5_state_t* state, const md5_byte_t* block);

// Pads the message and writes the 16-byte digest. The state is spent.
void md5_finish(md5_state_t* state, md5_byte_t digest[16]);
