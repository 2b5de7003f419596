#pragma once

#include <string>

// Keeps publicUrl (ending in "wsi/iiif/") as the base of every IIIF identifier, and registers
// the IIIF routes with the host.
void InitializeIIIF(const std::string& publicUrl);

// When set, the tiled image information lists only the levels of scale factors 1, 2, 4, ...
void SetIIIFForcePowersOfTwoScaleFactors(bool force);
