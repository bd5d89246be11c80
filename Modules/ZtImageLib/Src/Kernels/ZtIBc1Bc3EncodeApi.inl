// BC1 and BC3 kernels: declarations (per-version). Nothing in the tool calls
// them: DXT1-DXT5 come from the block compressor of the compression driver.
// Takes KernelSurface (ZtIKernelTypes.h).

// Encode every 4x4 block of the surface (sides multiples of 4; a surface less
// than 4 pixels high writes nothing) into BC1 blocks of 8 bytes or BC3 blocks
// of 16 bytes, block rows top to bottom, width / 4 blocks per row. The
// channels are read as 0..1 and worked on scaled to 0..255.
void EncodeBc1Blocks(const KernelSurface* surface, uint8_t* output);
void EncodeBc3Blocks(const KernelSurface* surface, uint8_t* output);
