// Test-only reference decoders for BC7 and BC6H blocks, written from the published block
// layouts and independent of the encoder's own tables. Besides decoding to pixels they expose
// the fields of a block (mode, partition, endpoints, indices) so that tests can compare what an
// encoder meant to write with what a decoder reads back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport
{

// Fields of one BC7 block as a decoder reads them.
struct Bc7Fields
{
    int mode = -1;          // 0..7; -1 for the reserved block (byte 0 == 0)
    int subsets = 0;        // 1, 2 or 3
    int partition = 0;      // partition number as stored (0 for one-subset modes)
    int rotation = 0;       // rotation field as stored (modes 4 and 5)
    int indexSelection = 0; // index-selection bit as stored (mode 4)
    int colourPrecision = 0;
    int alphaPrecision = 0;      // 0 when the mode stores no alpha
    int raw[6][4] = {};          // endpoint e = 2 * subset + k, RGBA, stored value with its p-bit appended
    int pbits[6] = {};           // p-bit of each endpoint (0 without p-bits)
    uint8_t expanded[6][4] = {}; // endpoints widened to 8 bits; alpha 255 where none is stored
    int subsetOf[16] = {};
    int indices[16] = {};  // primary indices
    int indices2[16] = {}; // secondary indices (modes 4 and 5)
    int indexBits = 0;
    int indexBits2 = 0;
};

// Fields of one BC6H block as a decoder reads them.
struct Bc6hFields
{
    int mode = -1;     // 0..13 in the order of the published mode table; -1 for reserved fields
    int modeField = 0; // raw mode field value
    int regions = 0;   // 1 or 2
    int partition = 0; // 0..31 (0 for one-region modes)
    int endpointBits = 0;
    int deltaBits[3] = {};      // 0 for untransformed modes
    int stored[4][3] = {};      // header values as stored: E0 plain, others deltas (unsigned bit fields)
    int endpoints[4][3] = {};   // after the delta transform and wrap (sign-extended in the signed format)
    int unquantised[4][3] = {}; // values the interpolation runs between
    int subsetOf[16] = {};
    int indices[16] = {};
    int indexBits = 0;
};

// Subset of every pixel (character p of the published pattern) and the anchors, as the decoder
// holds them: twoSubset 0..63, threeSubset 0..63.
int Bc7PartitionSubset(int subsets, int partition, int pixel);
int Bc7AnchorPixel(int subsets, int partition, int subset);

// Parses a BC7 block. Returns false for the reserved block (fields.mode == -1).
bool ParseBc7Block(const uint8_t block[16], Bc7Fields& fields);
// Decodes a BC7 block to 16 RGBA8 pixels, pixel p = 4 * row + column. The reserved block decodes
// to zeroes.
void DecodeBc7Block(const uint8_t block[16], uint8_t rgba[16][4]);
// The BC7 interpolation of one channel between two 8-bit endpoints with a 2-, 3- or 4-bit index.
int Bc7Interpolate(int e0, int e1, int index, int indexBits);

// Parses a BC6H block. Returns false for a reserved mode field.
bool ParseBc6hBlock(const uint8_t block[16], bool isSigned, Bc6hFields& fields);
// Decodes a BC6H block to 16 RGB half-float bit patterns. Reserved modes decode to 0.
void DecodeBc6hBlock(const uint8_t block[16], bool isSigned, uint16_t rgb[16][3]);
// The BC6H unquantisation of one endpoint component with the given endpoint precision.
int Bc6hUnquantize(int value, int endpointBits, bool isSigned);
// Interpolation and final scaling of one channel to a half-float bit pattern.
uint16_t Bc6hInterpolateToHalf(int unq0, int unq1, int index, int indexBits, bool isSigned);

// A DDS file with a DX10 header holding one surface of the given DXGI format (16-byte blocks).
std::vector<uint8_t> MakeDx10Dds(uint32_t dxgiFormat, int width, int height,
                                 const std::vector<uint8_t>& blocks);

// Decodes a DDS file with Debian's python3-pil (a decoder independent of ours). On success
// fills the 8-bit pixels (channels per pixel in `channels`) and returns true; returns false with
// a reason when python3-pil cannot read the format.
bool DecodeDdsWithPil(const std::string& path, std::vector<uint8_t>& pixels, int& channels,
                      std::string& error);

} // namespace testsupport
