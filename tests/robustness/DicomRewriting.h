#pragma once

// Rewrites generated DICOM files into the damaged ones that a host may well be given: frames
// cut short, overwritten or emptied, and pixel descriptions that do not match the pixel data.

#include <cstdint>
#include <functional>
#include <string>

class DcmDataset;

namespace RobustnessTests
{
// Gives the new stored bytes of a frame from its number and its bytes as generated.
typedef std::function<std::string(unsigned frame, const std::string& stored)> FrameChange;

// The file with its dataset changed by `change`, written again in its own transfer syntax.
// Throws std::runtime_error when the file cannot be read or written.
std::string RewriteDataset(const std::string& file, const std::function<void(DcmDataset&)>& change);

// The file with every frame replaced by what `change` gives. Encapsulated frames must be stored
// as one fragment each; their offset table is left empty. Native frames are the slices of the
// pixel data, joined again whatever their new sizes.
std::string RewriteFrames(const std::string& file, const FrameChange& change);

// The file with Bits Allocated set to `bits`, pixel data untouched.
std::string SetBitsAllocated(const std::string& file, uint16_t bits);

// The file under another SOP Instance UID: a new instance of the same series.
std::string SetSopInstanceUid(const std::string& file, const std::string& uid);

// `size` bytes of a fixed pseudo-random sequence.
std::string MakeNoise(size_t size, uint32_t seed);
}  // namespace RobustnessTests
