// Test-only BC7 and BC6H decoders, transcribed from the published block layouts (pattern strings,
// anchor lists, per-mode field tables and the per-bit BC6H header grid). They share nothing with
// the encoder so that a misread layout shows up as a mismatch instead of a silent agreement.
#include "DecodeBc6hBc7.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace testsupport
{
namespace
{

// One BC7 partition: a 16-character string giving each pixel's subset, plus the pixels whose index
// is stored one bit short. Subset 0's anchor is always pixel 0, so it is not stored here.
struct PartitionPattern
{
    const char* subsets; // character p is the subset of pixel p
    int anchor1;         // anchor pixel of subset 1
    int anchor2;         // anchor pixel of subset 2 (three subsets only)
};

// Sixty-four two-subset partitions, indexed by the stored partition number. anchor2 is 0 in every
// row. Callers only ask for anchors of subsets below the subset count, so it is never read for two
// subsets.
const PartitionPattern kTwoSubsetPatterns[64] = {
    {"0011001100110011", 15, 0}, {"0001000100010001", 15, 0}, {"0111011101110111", 15, 0},
    {"0001001100110111", 15, 0}, {"0000000100010011", 15, 0}, {"0011011101111111", 15, 0},
    {"0001001101111111", 15, 0}, {"0000000100110111", 15, 0}, {"0000000000010011", 15, 0},
    {"0011011111111111", 15, 0}, {"0000000101111111", 15, 0}, {"0000000000010111", 15, 0},
    {"0001011111111111", 15, 0}, {"0000000011111111", 15, 0}, {"0000111111111111", 15, 0},
    {"0000000000001111", 15, 0}, {"0000100011101111", 15, 0}, {"0111000100000000", 2, 0},
    {"0000000010001110", 8, 0},  {"0111001100010000", 2, 0},  {"0011000100000000", 2, 0},
    {"0000100011001110", 8, 0},  {"0000000010001100", 8, 0},  {"0111001100110001", 15, 0},
    {"0011000100010000", 2, 0},  {"0000100010001100", 8, 0},  {"0110011001100110", 2, 0},
    {"0011011001101100", 2, 0},  {"0001011111101000", 8, 0},  {"0000111111110000", 8, 0},
    {"0111000110001110", 2, 0},  {"0011100110011100", 2, 0},  {"0101010101010101", 15, 0},
    {"0000111100001111", 15, 0}, {"0101101001011010", 6, 0},  {"0011001111001100", 8, 0},
    {"0011110000111100", 2, 0},  {"0101010110101010", 8, 0},  {"0110100101101001", 15, 0},
    {"0101101010100101", 15, 0}, {"0111001111001110", 2, 0},  {"0001001111001000", 8, 0},
    {"0011001001001100", 2, 0},  {"0011101111011100", 2, 0},  {"0110100110010110", 2, 0},
    {"0011110011000011", 15, 0}, {"0110011010011001", 15, 0}, {"0000011001100000", 6, 0},
    {"0100111001000000", 6, 0},  {"0010011100100000", 2, 0},  {"0000001001110010", 6, 0},
    {"0000010011100100", 8, 0},  {"0110110010010011", 15, 0}, {"0011011011001001", 15, 0},
    {"0110001110011100", 2, 0},  {"0011100111000110", 2, 0},  {"0110110011001001", 15, 0},
    {"0110001100111001", 15, 0}, {"0111111010000001", 15, 0}, {"0001100011100111", 15, 0},
    {"0000111100110011", 15, 0}, {"0011001111110000", 2, 0},  {"0010001011101110", 2, 0},
    {"0100010001110111", 15, 0},
};
// Sixty-four three-subset partitions, indexed the same way; both anchors are used here.
const PartitionPattern kThreeSubsetPatterns[64] = {
    {"0011001102212222", 3, 15},  {"0001001122112221", 3, 8},   {"0000200122112211", 15, 8},
    {"0222002200110111", 15, 3},  {"0000000011221122", 8, 15},  {"0011001100220022", 3, 15},
    {"0022002211111111", 15, 3},  {"0011001122112211", 15, 8},  {"0000000011112222", 8, 15},
    {"0000111111112222", 8, 15},  {"0000111122222222", 6, 15},  {"0012001200120012", 6, 15},
    {"0112011201120112", 6, 15},  {"0122012201220122", 5, 15},  {"0011011211221222", 3, 15},
    {"0011200122002220", 3, 8},   {"0001001101121122", 3, 15},  {"0111001120012200", 3, 8},
    {"0000112211221122", 8, 15},  {"0022002200221111", 15, 3},  {"0111011102220222", 3, 15},
    {"0001000122212221", 3, 8},   {"0000001101220122", 6, 15},  {"0000110022102210", 10, 8},
    {"0122012200110000", 5, 3},   {"0012001211222222", 8, 15},  {"0110122112210110", 8, 6},
    {"0000011012211221", 6, 10},  {"0022110211020022", 8, 15},  {"0110011020022222", 5, 15},
    {"0011012201220011", 15, 10}, {"0000200022112221", 15, 8},  {"0000000211221222", 8, 15},
    {"0222002200120011", 15, 3},  {"0011001200220222", 3, 15},  {"0120012001200120", 5, 10},
    {"0000111122220000", 6, 10},  {"0120120120120120", 10, 8},  {"0120201212010120", 8, 9},
    {"0011220011220011", 15, 10}, {"0011112222000011", 15, 6},  {"0101010122222222", 3, 15},
    {"0000000021212121", 15, 8},  {"0022112200221122", 5, 15},  {"0022001100220011", 15, 3},
    {"0220122102201221", 15, 6},  {"0101222222220101", 15, 6},  {"0000212121212121", 15, 8},
    {"0101010101012222", 3, 15},  {"0222011102220111", 15, 3},  {"0002111200021112", 5, 15},
    {"0000211221122112", 5, 15},  {"0222011101110222", 5, 15},  {"0002111211120002", 8, 15},
    {"0110011001102222", 5, 15},  {"0000000021122112", 10, 15}, {"0110011022222222", 5, 15},
    {"0022001100110022", 10, 15}, {"0022112211220022", 8, 15},  {"0000000000002112", 13, 15},
    {"0002000100020001", 15, 3},  {"0222122202221222", 12, 15}, {"0101222222222222", 3, 15},
    {"0111201122012220", 3, 8},
};
// One string per BC6H mode, in the order of kBc6hModes. Each space-separated token names where the
// block bit at that token's position goes, starting at bit 0. "M.k=v" is a mode-field bit, "Rn.b",
// "Gn.b" and "Bn.b" are bit b of that channel of endpoint n, and "PB.b" is bit b of the partition
// number. The token count must equal the header length (82 bits for two regions, 65 for one),
// which ParseBc6hBlock checks.
const char* const kBc6hHeaderGrid[14] = {
    // mode 0
    "M.0=0 M.1=0 G2.4 B2.4 B3.4 R0.0 R0.1 R0.2 R0.3 R0.4 R0.5 R0.6 "
    "R0.7 R0.8 R0.9 G0.0 G0.1 G0.2 G0.3 G0.4 G0.5 G0.6 G0.7 G0.8 "
    "G0.9 B0.0 B0.1 B0.2 B0.3 B0.4 B0.5 B0.6 B0.7 B0.8 B0.9 R1.0 "
    "R1.1 R1.2 R1.3 R1.4 G3.4 G2.0 G2.1 G2.2 G2.3 G1.0 G1.1 G1.2 "
    "G1.3 G1.4 B3.0 G3.0 G3.1 G3.2 G3.3 B1.0 B1.1 B1.2 B1.3 B1.4 "
    "B3.1 B2.0 B2.1 B2.2 B2.3 R2.0 R2.1 R2.2 R2.3 R2.4 B3.2 R3.0 "
    "R3.1 R3.2 R3.3 R3.4 B3.3 PB.0 PB.1 PB.2 PB.3 PB.4",
    // mode 1
    "M.0=1 M.1=0 G2.5 G3.4 G3.5 R0.0 R0.1 R0.2 R0.3 R0.4 R0.5 R0.6 "
    "B3.0 B3.1 B2.4 G0.0 G0.1 G0.2 G0.3 G0.4 G0.5 G0.6 B2.5 B3.2 "
    "G2.4 B0.0 B0.1 B0.2 B0.3 B0.4 B0.5 B0.6 B3.3 B3.5 B3.4 R1.0 "
    "R1.1 R1.2 R1.3 R1.4 R1.5 G2.0 G2.1 G2.2 G2.3 G1.0 G1.1 G1.2 "
    "G1.3 G1.4 G1.5 G3.0 G3.1 G3.2 G3.3 B1.0 B1.1 B1.2 B1.3 B1.4 "
    "B1.5 B2.0 B2.1 B2.2 B2.3 R2.0 R2.1 R2.2 R2.3 R2.4 R2.5 R3.0 "
    "R3.1 R3.2 R3.3 R3.4 R3.5 PB.0 PB.1 PB.2 PB.3 PB.4",
    // mode 2
    "M.0=0 M.1=1 M.2=0 M.3=0 M.4=0 R0.0 R0.1 R0.2 R0.3 R0.4 R0.5 R0.6 "
    "R0.7 R0.8 R0.9 G0.0 G0.1 G0.2 G0.3 G0.4 G0.5 G0.6 G0.7 G0.8 "
    "G0.9 B0.0 B0.1 B0.2 B0.3 B0.4 B0.5 B0.6 B0.7 B0.8 B0.9 R1.0 "
    "R1.1 R1.2 R1.3 R1.4 R0.10 G2.0 G2.1 G2.2 G2.3 G1.0 G1.1 G1.2 "
    "G1.3 G0.10 B3.0 G3.0 G3.1 G3.2 G3.3 B1.0 B1.1 B1.2 B1.3 B0.10 "
    "B3.1 B2.0 B2.1 B2.2 B2.3 R2.0 R2.1 R2.2 R2.3 R2.4 B3.2 R3.0 "
    "R3.1 R3.2 R3.3 R3.4 B3.3 PB.0 PB.1 PB.2 PB.3 PB.4",
    // mode 3
    "M.0=0 M.1=1 M.2=1 M.3=0 M.4=0 R0.0 R0.1 R0.2 R0.3 R0.4 R0.5 R0.6 "
    "R0.7 R0.8 R0.9 G0.0 G0.1 G0.2 G0.3 G0.4 G0.5 G0.6 G0.7 G0.8 "
    "G0.9 B0.0 B0.1 B0.2 B0.3 B0.4 B0.5 B0.6 B0.7 B0.8 B0.9 R1.0 "
    "R1.1 R1.2 R1.3 R0.10 G3.4 G2.0 G2.1 G2.2 G2.3 G1.0 G1.1 G1.2 "
    "G1.3 G1.4 G0.10 G3.0 G3.1 G3.2 G3.3 B1.0 B1.1 B1.2 B1.3 B0.10 "
    "B3.1 B2.0 B2.1 B2.2 B2.3 R2.0 R2.1 R2.2 R2.3 B3.0 B3.2 R3.0 "
    "R3.1 R3.2 R3.3 G2.4 B3.3 PB.0 PB.1 PB.2 PB.3 PB.4",
    // mode 4
    "M.0=0 M.1=1 M.2=0 M.3=1 M.4=0 R0.0 R0.1 R0.2 R0.3 R0.4 R0.5 R0.6 "
    "R0.7 R0.8 R0.9 G0.0 G0.1 G0.2 G0.3 G0.4 G0.5 G0.6 G0.7 G0.8 "
    "G0.9 B0.0 B0.1 B0.2 B0.3 B0.4 B0.5 B0.6 B0.7 B0.8 B0.9 R1.0 "
    "R1.1 R1.2 R1.3 R0.10 B2.4 G2.0 G2.1 G2.2 G2.3 G1.0 G1.1 G1.2 "
    "G1.3 G0.10 B3.0 G3.0 G3.1 G3.2 G3.3 B1.0 B1.1 B1.2 B1.3 B1.4 "
    "B0.10 B2.0 B2.1 B2.2 B2.3 R2.0 R2.1 R2.2 R2.3 B3.1 B3.2 R3.0 "
    "R3.1 R3.2 R3.3 B3.4 B3.3 PB.0 PB.1 PB.2 PB.3 PB.4",
    // mode 5
    "M.0=0 M.1=1 M.2=1 M.3=1 M.4=0 R0.0 R0.1 R0.2 R0.3 R0.4 R0.5 R0.6 "
    "R0.7 R0.8 B2.4 G0.0 G0.1 G0.2 G0.3 G0.4 G0.5 G0.6 G0.7 G0.8 "
    "G2.4 B0.0 B0.1 B0.2 B0.3 B0.4 B0.5 B0.6 B0.7 B0.8 B3.4 R1.0 "
    "R1.1 R1.2 R1.3 R1.4 G3.4 G2.0 G2.1 G2.2 G2.3 G1.0 G1.1 G1.2 "
    "G1.3 G1.4 B3.0 G3.0 G3.1 G3.2 G3.3 B1.0 B1.1 B1.2 B1.3 B1.4 "
    "B3.1 B2.0 B2.1 B2.2 B2.3 R2.0 R2.1 R2.2 R2.3 R2.4 B3.2 R3.0 "
    "R3.1 R3.2 R3.3 R3.4 B3.3 PB.0 PB.1 PB.2 PB.3 PB.4",
    // mode 6
    "M.0=0 M.1=1 M.2=0 M.3=0 M.4=1 R0.0 R0.1 R0.2 R0.3 R0.4 R0.5 R0.6 "
    "R0.7 G3.4 B2.4 G0.0 G0.1 G0.2 G0.3 G0.4 G0.5 G0.6 G0.7 B3.2 "
    "G2.4 B0.0 B0.1 B0.2 B0.3 B0.4 B0.5 B0.6 B0.7 B3.3 B3.4 R1.0 "
    "R1.1 R1.2 R1.3 R1.4 R1.5 G2.0 G2.1 G2.2 G2.3 G1.0 G1.1 G1.2 "
    "G1.3 G1.4 B3.0 G3.0 G3.1 G3.2 G3.3 B1.0 B1.1 B1.2 B1.3 B1.4 "
    "B3.1 B2.0 B2.1 B2.2 B2.3 R2.0 R2.1 R2.2 R2.3 R2.4 R2.5 R3.0 "
    "R3.1 R3.2 R3.3 R3.4 R3.5 PB.0 PB.1 PB.2 PB.3 PB.4",
    // mode 7
    "M.0=0 M.1=1 M.2=1 M.3=0 M.4=1 R0.0 R0.1 R0.2 R0.3 R0.4 R0.5 R0.6 "
    "R0.7 B3.0 B2.4 G0.0 G0.1 G0.2 G0.3 G0.4 G0.5 G0.6 G0.7 G2.5 "
    "G2.4 B0.0 B0.1 B0.2 B0.3 B0.4 B0.5 B0.6 B0.7 G3.5 B3.4 R1.0 "
    "R1.1 R1.2 R1.3 R1.4 G3.4 G2.0 G2.1 G2.2 G2.3 G1.0 G1.1 G1.2 "
    "G1.3 G1.4 G1.5 G3.0 G3.1 G3.2 G3.3 B1.0 B1.1 B1.2 B1.3 B1.4 "
    "B3.1 B2.0 B2.1 B2.2 B2.3 R2.0 R2.1 R2.2 R2.3 R2.4 B3.2 R3.0 "
    "R3.1 R3.2 R3.3 R3.4 B3.3 PB.0 PB.1 PB.2 PB.3 PB.4",
    // mode 8
    "M.0=0 M.1=1 M.2=0 M.3=1 M.4=1 R0.0 R0.1 R0.2 R0.3 R0.4 R0.5 R0.6 "
    "R0.7 B3.1 B2.4 G0.0 G0.1 G0.2 G0.3 G0.4 G0.5 G0.6 G0.7 B2.5 "
    "G2.4 B0.0 B0.1 B0.2 B0.3 B0.4 B0.5 B0.6 B0.7 B3.5 B3.4 R1.0 "
    "R1.1 R1.2 R1.3 R1.4 G3.4 G2.0 G2.1 G2.2 G2.3 G1.0 G1.1 G1.2 "
    "G1.3 G1.4 B3.0 G3.0 G3.1 G3.2 G3.3 B1.0 B1.1 B1.2 B1.3 B1.4 "
    "B1.5 B2.0 B2.1 B2.2 B2.3 R2.0 R2.1 R2.2 R2.3 R2.4 B3.2 R3.0 "
    "R3.1 R3.2 R3.3 R3.4 B3.3 PB.0 PB.1 PB.2 PB.3 PB.4",
    // mode 9
    "M.0=0 M.1=1 M.2=1 M.3=1 M.4=1 R0.0 R0.1 R0.2 R0.3 R0.4 R0.5 G3.4 "
    "B3.0 B3.1 B2.4 G0.0 G0.1 G0.2 G0.3 G0.4 G0.5 G2.5 B2.5 B3.2 "
    "G2.4 B0.0 B0.1 B0.2 B0.3 B0.4 B0.5 G3.5 B3.3 B3.5 B3.4 R1.0 "
    "R1.1 R1.2 R1.3 R1.4 R1.5 G2.0 G2.1 G2.2 G2.3 G1.0 G1.1 G1.2 "
    "G1.3 G1.4 G1.5 G3.0 G3.1 G3.2 G3.3 B1.0 B1.1 B1.2 B1.3 B1.4 "
    "B1.5 B2.0 B2.1 B2.2 B2.3 R2.0 R2.1 R2.2 R2.3 R2.4 R2.5 R3.0 "
    "R3.1 R3.2 R3.3 R3.4 R3.5 PB.0 PB.1 PB.2 PB.3 PB.4",
    // mode 10
    "M.0=1 M.1=1 M.2=0 M.3=0 M.4=0 R0.0 R0.1 R0.2 R0.3 R0.4 R0.5 R0.6 "
    "R0.7 R0.8 R0.9 G0.0 G0.1 G0.2 G0.3 G0.4 G0.5 G0.6 G0.7 G0.8 "
    "G0.9 B0.0 B0.1 B0.2 B0.3 B0.4 B0.5 B0.6 B0.7 B0.8 B0.9 R1.0 "
    "R1.1 R1.2 R1.3 R1.4 R1.5 R1.6 R1.7 R1.8 R1.9 G1.0 G1.1 G1.2 "
    "G1.3 G1.4 G1.5 G1.6 G1.7 G1.8 G1.9 B1.0 B1.1 B1.2 B1.3 B1.4 "
    "B1.5 B1.6 B1.7 B1.8 B1.9",
    // mode 11
    "M.0=1 M.1=1 M.2=1 M.3=0 M.4=0 R0.0 R0.1 R0.2 R0.3 R0.4 R0.5 R0.6 "
    "R0.7 R0.8 R0.9 G0.0 G0.1 G0.2 G0.3 G0.4 G0.5 G0.6 G0.7 G0.8 "
    "G0.9 B0.0 B0.1 B0.2 B0.3 B0.4 B0.5 B0.6 B0.7 B0.8 B0.9 R1.0 "
    "R1.1 R1.2 R1.3 R1.4 R1.5 R1.6 R1.7 R1.8 R0.10 G1.0 G1.1 G1.2 "
    "G1.3 G1.4 G1.5 G1.6 G1.7 G1.8 G0.10 B1.0 B1.1 B1.2 B1.3 B1.4 "
    "B1.5 B1.6 B1.7 B1.8 B0.10",
    // mode 12
    "M.0=1 M.1=1 M.2=0 M.3=1 M.4=0 R0.0 R0.1 R0.2 R0.3 R0.4 R0.5 R0.6 "
    "R0.7 R0.8 R0.9 G0.0 G0.1 G0.2 G0.3 G0.4 G0.5 G0.6 G0.7 G0.8 "
    "G0.9 B0.0 B0.1 B0.2 B0.3 B0.4 B0.5 B0.6 B0.7 B0.8 B0.9 R1.0 "
    "R1.1 R1.2 R1.3 R1.4 R1.5 R1.6 R1.7 R0.11 R0.10 G1.0 G1.1 G1.2 "
    "G1.3 G1.4 G1.5 G1.6 G1.7 G0.11 G0.10 B1.0 B1.1 B1.2 B1.3 B1.4 "
    "B1.5 B1.6 B1.7 B0.11 B0.10",
    // mode 13
    "M.0=1 M.1=1 M.2=1 M.3=1 M.4=0 R0.0 R0.1 R0.2 R0.3 R0.4 R0.5 R0.6 "
    "R0.7 R0.8 R0.9 G0.0 G0.1 G0.2 G0.3 G0.4 G0.5 G0.6 G0.7 G0.8 "
    "G0.9 B0.0 B0.1 B0.2 B0.3 B0.4 B0.5 B0.6 B0.7 B0.8 B0.9 R1.0 "
    "R1.1 R1.2 R1.3 R0.15 R0.14 R0.13 R0.12 R0.11 R0.10 G1.0 G1.1 G1.2 "
    "G1.3 G0.15 G0.14 G0.13 G0.12 G0.11 G0.10 B1.0 B1.1 B1.2 B1.3 B0.15 "
    "B0.14 B0.13 B0.12 B0.11 B0.10",
};

// Interpolation weights out of 64, one table per index width. Index 0 gives all of the first
// endpoint and the last index all of the second.
const int kWeights2[4] = {0, 21, 43, 64};
const int kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
const int kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// Chooses the table by width; any width other than 2 or 3 falls through to the 4-bit table, and
// index must be below 2^indexBits.
int Weight(int index, int indexBits)
{
    return indexBits == 2 ? kWeights2[index] : indexBits == 3 ? kWeights3[index] : kWeights4[index];
}

// Reads fields least significant bit first, starting at block bit 0.
class BitReader
{
public:
    // Holds the block pointer without copying, so the 16 bytes must outlive the reader.
    explicit BitReader(const uint8_t* block) : m_Block(block) {}
    // Random access that ignores the cursor: position 10 reads byte 1, bit 2. ParseBc6hBlock uses
    // it to fetch header bits in grid order.
    int Bit(int position) const { return (m_Block[position >> 3] >> (position & 7)) & 1; }
    // Reads count bits from the cursor, the first bit read landing in bit 0 of the result, and
    // advances the cursor by count. A count of 0 returns 0 without moving.
    int Read(int count)
    {
        int value = 0;
        for (int i = 0; i < count; ++i)
            value |= Bit(m_Position++) << i;
        return value;
    }
    // Moves the cursor without reading, so a second reader can start straight after a header that
    // was read elsewhere.
    void Skip(int count) { m_Position += count; }
    int Position() const { return m_Position; }

private:
    const uint8_t* m_Block;
    // Bits consumed so far. Parsers compare it with 128 to confirm a layout used exactly the whole
    // block.
    int m_Position = 0;
};

// Columns of the published BC7 mode table.
struct Bc7ModeInfo
{
    // endpointPbits means one p-bit per endpoint, and sharedPbits one per subset shared by its two
    // endpoints; no mode in the table sets both. indexBits2 is non-zero only for modes with a
    // second index set.
    int subsets, partitionBits, rotationBits, selectionBits, colourBits, alphaBits, endpointPbits,
        sharedPbits, indexBits, indexBits2;
};
// Row m describes mode m, where the mode is the count of zero bits before the first one bit. For
// example, row 6 has one subset, 7-bit colour and alpha, a p-bit per endpoint and 4-bit indices.
const Bc7ModeInfo kBc7Modes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

// Scales a precision-bit value to 8 bits by shifting it up and repeating its top bits in the gap.
// Example, precision 5, value 22: 22 << 3 = 176, 176 >> 5 = 5, result 181. At precision 8 the
// value is returned unchanged, and an all-ones value always becomes 255.
int Widen(int value, int precision)
{
    value <<= 8 - precision;
    return value | (value >> precision);
}

// Reads 16 indices in pixel order; anchors store one bit less.
void ReadIndices(BitReader& reader, int indexBits, const bool anchor[16], int indices[16])
{
    // An anchor's index has its top bit implied zero, so it is read with indexBits - 1 bits.
    // Pixels are read in order 0..15, as the bits lie in the block.
    for (int p = 0; p < 16; ++p)
        indices[p] = reader.Read(anchor[p] ? indexBits - 1 : indexBits);
}

// One BC6H mode: the published mode table row and its header layout.
struct Bc6hModeInfo
{
    // fieldValue is the mode field as BitReader assembles it: two bits, or five when the low two
    // bits are 2 or 3. deltaBits holds one width per channel, R, G, B.
    int fieldValue, regions, endpointBits, deltaBits[3]; // delta 0 = untransformed
};
// Row order matches kBc6hHeaderGrid. Each fieldValue appears once, so a field maps to at most one
// mode, and values not listed are reserved. Example: low part 2 and high part 3 form 2 | 3 << 2 =
// 14, which is the sixth row (mode 5).
const Bc6hModeInfo kBc6hModes[14] = {
    {0, 2, 10, {5, 5, 5}},  {1, 2, 7, {6, 6, 6}},   {2, 2, 11, {5, 4, 4}}, {6, 2, 11, {4, 5, 4}},
    {10, 2, 11, {4, 4, 5}}, {14, 2, 9, {5, 5, 5}},  {18, 2, 8, {6, 5, 5}}, {22, 2, 8, {5, 6, 5}},
    {26, 2, 8, {5, 5, 6}},  {30, 2, 6, {0, 0, 0}},  {3, 1, 10, {0, 0, 0}}, {7, 1, 11, {9, 9, 9}},
    {11, 1, 12, {8, 8, 8}}, {15, 1, 16, {4, 4, 4}},
};

// One header bit: which value receives it. target: 0..11 = endpoint e (R,G,B) as 3 * e + c,
// 12 = partition, -1 = mode field (already known).
struct HeaderBit
{
    // Index into the 13-entry values array filled by ParseBc6hBlock, which holds targets 0..12.
    int target;
    // Bit number within that target value.
    int bit;
};
using HeaderLayout = std::vector<HeaderBit>;

// Turns one grid string into a per-bit list whose position k describes block bit k. Example:
// "B3.4" gives channel 2 of endpoint 3, so target 11, bit 4; "PB.2" gives target 12, bit 2; any
// "M" token keeps target -1.
HeaderLayout ParseHeaderGrid(const char* text)
{
    HeaderLayout layout;
    std::istringstream tokens(text);
    std::string token;
    while (tokens >> token)
    {
        HeaderBit entry{-1, 0};
        const size_t dot = token.find('.');
        // A token without a dot would make dot npos and substr take the whole token; every token
        // in the grids has a dot.
        const std::string name = token.substr(0, dot);
        if (name == "PB")
            entry = {12, std::atoi(token.c_str() + dot + 1)};
        else if (name != "M")
        {
            // Any first letter other than R or G counts as blue.
            const int channel = name[0] == 'R' ? 0 : name[0] == 'G' ? 1 : 2;
            // Endpoint numbers must be single digits; the grids use 0..3.
            const int endpoint = name[1] - '0';
            // atoi reads past the dot, so multi-digit bit numbers such as "R0.10" give 10.
            entry = {3 * endpoint + channel, std::atoi(token.c_str() + dot + 1)};
        }
        layout.push_back(entry);
    }
    return layout;
}

// Parses all fourteen grids once, on the first call. Function-local static initialisation is
// thread-safe in C++11, and the returned reference stays valid for the life of the program. mode
// must be 0..13.
const HeaderLayout& Bc6hLayout(int mode)
{
    static const std::array<HeaderLayout, 14> layouts = []
    {
        std::array<HeaderLayout, 14> all;
        for (int m = 0; m < 14; ++m)
            all[m] = ParseHeaderGrid(kBc6hHeaderGrid[m]);
        return all;
    }();
    return layouts[mode];
}

// Treats the low bits of value, bits of them, as two's complement. Example, bits 5, value 30: the
// mask keeps 30, sign is 16, and (30 ^ 16) - 16 = 14 - 16 = -2; value 5 gives 21 - 16 = 5. Bits
// above the field are dropped first, so wrapped inputs also work.
int SignExtend(int value, int bits)
{
    const int sign = 1 << (bits - 1);
    value &= (1 << bits) - 1;
    return (value ^ sign) - sign;
}

} // namespace

// One-subset modes put every pixel in subset 0 without a table lookup. Otherwise 2 selects the
// two-subset table and any other count the three-subset table. partition must be 0..63 and pixel
// 0..15.
int Bc7PartitionSubset(int subsets, int partition, int pixel)
{
    if (subsets == 1)
        return 0;
    const PartitionPattern& pattern =
        subsets == 2 ? kTwoSubsetPatterns[partition] : kThreeSubsetPatterns[partition];
    return pattern.subsets[pixel] - '0';
}

// Subset 0's anchor is pixel 0 in every partition; the tables supply the rest.
int Bc7AnchorPixel(int subsets, int partition, int subset)
{
    if (subset == 0)
        return 0;
    const PartitionPattern& pattern =
        subsets == 2 ? kTwoSubsetPatterns[partition] : kThreeSubsetPatterns[partition];
    return subset == 1 ? pattern.anchor1 : pattern.anchor2;
}

// Weighted mean with rounding: (64 - w) * e0 + w * e1, plus 32, divided by 64. Example, e0 = 0, e1
// = 255, 2-bit index 1 (w = 21): (5355 + 32) >> 6 = 84.
int Bc7Interpolate(int e0, int e1, int index, int indexBits)
{
    const int w = Weight(index, indexBits);
    return ((64 - w) * e0 + w * e1 + 32) >> 6;
}

// Reads the fields in block order: mode prefix, partition, rotation, index selection, colour
// endpoints, alpha endpoints, p-bits, then indices. It appends the p-bits and widens the endpoints
// to 8 bits in a separate pass before the indices, so expanded and the final raw values are filled
// there rather than as read.
bool ParseBc7Block(const uint8_t block[16], Bc7Fields& fields)
{
    // Resets every field, so a reserved block leaves mode at -1 and all arrays at zero.
    fields = Bc7Fields();
    // When byte 0 is non-zero, a one bit lies within the first eight bits, so the mode loop below
    // stops at 0..7 and never indexes past kBc7Modes.
    if (block[0] == 0)
        return false;
    BitReader reader(block);
    int mode = 0;
    // The mode is the number of zero bits before the first one bit, and the reader ends just after
    // that one bit.
    while (!reader.Read(1))
        ++mode;
    const Bc7ModeInfo& info = kBc7Modes[mode];
    fields.mode = mode;
    fields.subsets = info.subsets;
    fields.partition = reader.Read(info.partitionBits);
    fields.rotation = reader.Read(info.rotationBits);
    fields.indexSelection = reader.Read(info.selectionBits);
    const int endpoints = 2 * info.subsets;
    // Colour is stored channel-major: all red values for every endpoint, then all green, then all
    // blue, with endpoint e = 2 * subset + k.
    for (int c = 0; c < 3; ++c)
        for (int e = 0; e < endpoints; ++e)
            fields.raw[e][c] = reader.Read(info.colourBits);
    if (info.alphaBits)
        for (int e = 0; e < endpoints; ++e)
            fields.raw[e][3] = reader.Read(info.alphaBits);
    if (info.endpointPbits)
        for (int e = 0; e < endpoints; ++e)
            fields.pbits[e] = reader.Read(1);
    // A shared p-bit is copied to both endpoints of its subset, so the widening step treats both
    // kinds of p-bit alike.
    if (info.sharedPbits)
        for (int s = 0; s < info.subsets; ++s)
            fields.pbits[2 * s] = fields.pbits[2 * s + 1] = reader.Read(1);
    // Both flags are 0 or 1 and no mode sets both, so this is the number of p-bits per endpoint, 0
    // or 1. Example, mode 1: 6-bit colour plus a shared p-bit gives precision 7.
    const int pbitCount = info.endpointPbits | info.sharedPbits;
    fields.colourPrecision = info.colourBits + pbitCount;
    // In modes with both alpha and p-bits, the same p-bit is appended to alpha as well.
    fields.alphaPrecision = info.alphaBits ? info.alphaBits + pbitCount : 0;
    for (int e = 0; e < endpoints; ++e)
    {
        for (int c = 0; c < 4; ++c)
        {
            // Modes without stored alpha report opaque endpoints, and raw alpha stays 0.
            if (c == 3 && !info.alphaBits)
            {
                fields.expanded[e][c] = 255;
                continue;
            }
            // raw is overwritten with the p-bit appended as its lowest bit. After parsing it holds
            // the full-precision value, not the bits as stored.
            if (pbitCount)
                fields.raw[e][c] = (fields.raw[e][c] << 1) | fields.pbits[e];
            fields.expanded[e][c] =
                uint8_t(Widen(fields.raw[e][c], c == 3 ? fields.alphaPrecision : fields.colourPrecision));
        }
    }
    // Marks one anchor per subset. Subset 0's anchor is always pixel 0, so even a one-subset mode
    // reads pixel 0's index one bit short.
    bool anchor[16] = {};
    for (int p = 0; p < 16; ++p)
        fields.subsetOf[p] = Bc7PartitionSubset(info.subsets, fields.partition, p);
    for (int s = 0; s < info.subsets; ++s)
        anchor[Bc7AnchorPixel(info.subsets, fields.partition, s)] = true;
    fields.indexBits = info.indexBits;
    // Modes 4 and 5 store the primary indices first, then the secondary ones.
    ReadIndices(reader, info.indexBits, anchor, fields.indices);
    if (info.indexBits2)
    {
        // Only element 0 is true, so the secondary index set has pixel 0 as its only anchor.
        const bool firstOnly[16] = {true};
        fields.indexBits2 = info.indexBits2;
        ReadIndices(reader, info.indexBits2, firstOnly, fields.indices2);
    }
    // Every mode's fields add up to 128 bits, so this confirms the table row read exactly one
    // block. Example, mode 6: 7 + 42 + 14 + 2 + 63 = 128.
    return reader.Position() == 128;
}

// Builds each pixel by interpolating each channel between its subset's two 8-bit endpoints, then
// undoes the rotation. Colour and alpha can use different index sets and widths.
void DecodeBc7Block(const uint8_t block[16], uint8_t rgba[16][4])
{
    Bc7Fields f;
    // A reserved block, or one whose fields did not fill exactly 128 bits, decodes to zeroes.
    if (!ParseBc7Block(block, f))
    {
        for (int p = 0; p < 16; ++p)
            for (int c = 0; c < 4; ++c)
                rgba[p][c] = 0;
        return;
    }
    for (int p = 0; p < 16; ++p)
    {
        const int s = f.subsetOf[p];
        // By default one index set drives all four channels.
        int colourIndex = f.indices[p], colourBits = f.indexBits;
        int alphaIndex = f.indices[p], alphaBits = f.indexBits;
        // With two index sets, the selection bit decides which channel group takes the secondary
        // set. When it is set, colour takes the secondary set and alpha keeps the primary; when it
        // is clear, alpha takes it. Example, mode 4 with selection clear: colour uses 2-bit
        // indices, alpha 3-bit.
        if (f.indexBits2)
        {
            if (f.indexSelection)
                colourIndex = f.indices2[p], colourBits = f.indexBits2;
            else
                alphaIndex = f.indices2[p], alphaBits = f.indexBits2;
        }
        for (int c = 0; c < 4; ++c)
        {
            const int index = c == 3 ? alphaIndex : colourIndex;
            const int bits = c == 3 ? alphaBits : colourBits;
            rgba[p][c] = uint8_t(Bc7Interpolate(f.expanded[2 * s][c], f.expanded[2 * s + 1][c], index, bits));
        }
        // Rotation 1, 2 or 3 swaps alpha with red, green or blue after interpolation; 0 leaves the
        // pixel as it is.
        if (f.rotation)
        {
            const uint8_t alpha = rgba[p][3];
            rgba[p][3] = rgba[p][f.rotation - 1];
            rgba[p][f.rotation - 1] = alpha;
        }
    }
}

// Maps an endpoint of the given precision to the range the interpolation runs in. Unsigned: 0
// stays 0, the all-ones value becomes 0xFFFF, and other values scale by 2^16 over 2^endpointBits
// with a half-step offset. Example, 10 bits, value 512: ((512 << 15) + 0x4000) >> 9 = 32768 + 32 =
// 32800. Precisions of 15 bits or more pass through unchanged.
int Bc6hUnquantize(int value, int endpointBits, bool isSigned)
{
    if (!isSigned)
    {
        if (endpointBits >= 15 || value == 0)
            return value;
        if (value == (1 << endpointBits) - 1)
            return 0xFFFF;
        return ((value << 15) + 0x4000) >> (endpointBits - 1);
    }
    // Signed: the magnitude is scaled the same way and the sign restored; 16-bit endpoints pass
    // through unchanged.
    if (endpointBits >= 16)
        return value;
    const bool negative = value < 0;
    int magnitude = negative ? -value : value;
    int unq;
    // Zero stays zero, and magnitudes at or above 2^(endpointBits - 1) - 1 saturate to 0x7FFF.
    // Example, 11 bits, magnitude 1023 saturates.
    if (magnitude == 0)
        unq = 0;
    else if (magnitude >= (1 << (endpointBits - 1)) - 1)
        unq = 0x7FFF;
    else
        unq = ((magnitude << 15) + 0x4000) >> (endpointBits - 1);
    return negative ? -unq : unq;
}

// Interpolates two unquantised values with the same weights as BC7, then scales the result to a
// half-float bit pattern. Unsigned values scale by 31/64; signed magnitudes scale by 31/32, with
// bit 15 set for negatives. Example, unsigned v = 65535: 2031585 >> 6 = 31743; signed v = 32767
// gives the same 31743.
uint16_t Bc6hInterpolateToHalf(int unq0, int unq1, int index, int indexBits, bool isSigned)
{
    const int w = Weight(index, indexBits);
    const int v = (unq0 * (64 - w) + unq1 * w + 32) >> 6;
    if (!isSigned)
        return uint16_t((v * 31) >> 6);
    return v < 0 ? uint16_t((((-v) * 31) >> 5) | 0x8000) : uint16_t((v * 31) >> 5);
}

// Reads the mode field with the cursor, then every header bit by absolute position through the
// parsed grid. It then undoes the delta transform and unquantises, and finally reads the indices
// with a second reader that starts after the header.
bool ParseBc6hBlock(const uint8_t block[16], bool isSigned, Bc6hFields& fields)
{
    // Resets fields, leaving mode at -1, which the reserved-mode check below relies on.
    fields = Bc6hFields();
    BitReader reader(block);
    // Fields 0 and 1 are complete after two bits; 2 and 3 take three more bits above them to make
    // a five-bit field.
    int field = reader.Read(2);
    if (field >= 2)
        field |= reader.Read(3) << 2;
    fields.modeField = field;
    for (int m = 0; m < 14; ++m)
        if (kBc6hModes[m].fieldValue == field)
            fields.mode = m;
    // No row matched, so the field is reserved.
    if (fields.mode < 0)
        return false;
    const Bc6hModeInfo& info = kBc6hModes[fields.mode];
    fields.regions = info.regions;
    fields.endpointBits = info.endpointBits;
    // Modes with delta widths store endpoint 0 as a base and every other endpoint as a signed
    // delta from it.
    const bool transformed = info.deltaBits[0] != 0;
    for (int c = 0; c < 3; ++c)
        fields.deltaBits[c] = info.deltaBits[c];

    // Targets 0..11 collect endpoint channels as 3 * e + c, and target 12 the partition. All start
    // at zero because bits are ORed in.
    int values[13] = {};
    const HeaderLayout& layout = Bc6hLayout(fields.mode);
    // Grid position equals block bit. Mode-field tokens are skipped by their -1 target, since the
    // mode bits were already read.
    for (size_t position = 0; position < layout.size(); ++position)
        if (layout[position].target >= 0)
            values[layout[position].target] |= reader.Bit(int(position)) << layout[position].bit;
    fields.partition = values[12];

    const int endpoints = 2 * info.regions;
    // Example, 7-bit endpoints: the mask is 127, so base plus delta wraps modulo 128.
    const int wrapMask = (1 << info.endpointBits) - 1;
    for (int e = 0; e < endpoints; ++e)
    {
        for (int c = 0; c < 3; ++c)
        {
            const int stored = values[3 * e + c];
            fields.stored[e][c] = stored;
            int value = stored;
            // Example, mode 1: base red 100 and stored 6-bit delta 62, which sign-extends to -2,
            // give endpoint red (100 - 2) & 127 = 98. values[c] is endpoint 0's stored channel,
            // unchanged by this loop.
            if (e > 0 && transformed)
            {
                const int delta = SignExtend(stored, info.deltaBits[c]);
                value = (values[c] + delta) & wrapMask;
            }
            // In the signed format, the wrapped value is read as two's complement at full endpoint
            // precision, so endpoints may be negative.
            if (isSigned)
                value = SignExtend(value, info.endpointBits);
            fields.endpoints[e][c] = value;
            fields.unquantised[e][c] = Bc6hUnquantize(value, info.endpointBits, isSigned);
        }
    }

    // Two-region modes spend 82 bits on the header and 46 on 3-bit indices (two anchors).
    // One-region modes spend 65 on the header and 63 on 4-bit indices. Both total 128.
    const int headerBits = info.regions == 2 ? 82 : 65;
    // A fresh reader, since the first one only advanced past the mode field.
    BitReader indexReader(block);
    indexReader.Skip(headerBits);
    // Pixel 0 is always an anchor; two-region modes add subset 1's anchor from the BC7 two-subset
    // table.
    bool anchor[16] = {true};
    for (int p = 0; p < 16; ++p)
        fields.subsetOf[p] = info.regions == 2 ? Bc7PartitionSubset(2, fields.partition, p) : 0;
    if (info.regions == 2)
        anchor[Bc7AnchorPixel(2, fields.partition, 1)] = true;
    fields.indexBits = info.regions == 2 ? 3 : 4;
    ReadIndices(indexReader, fields.indexBits, anchor, fields.indices);
    // Checks both that the indices end at bit 128 and that the grid string has exactly one token
    // per header bit. A grid with a missing or extra token therefore fails to parse.
    return indexReader.Position() == 128 && int(layout.size()) == headerBits;
}

// Each pixel takes its region's two unquantised endpoints and its own index; a failed parse gives
// all-zero pixels.
void DecodeBc6hBlock(const uint8_t block[16], bool isSigned, uint16_t rgb[16][3])
{
    Bc6hFields f;
    if (!ParseBc6hBlock(block, isSigned, f))
    {
        for (int p = 0; p < 16; ++p)
            for (int c = 0; c < 3; ++c)
                rgb[p][c] = 0;
        return;
    }
    for (int p = 0; p < 16; ++p)
    {
        const int s = f.subsetOf[p];
        for (int c = 0; c < 3; ++c)
            rgb[p][c] = Bc6hInterpolateToHalf(f.unquantised[2 * s][c], f.unquantised[2 * s + 1][c],
                                              f.indices[p], f.indexBits, isSigned);
    }
}

// Writes a 4-byte magic, a 124-byte header and a 20-byte DX10 extension, 148 bytes in all, then
// appends the blocks unchanged. Every value goes out little-endian through put32. The linear-size
// field is the length of the block data, and one mip level and one array element are declared.
std::vector<uint8_t> MakeDx10Dds(uint32_t dxgiFormat, int width, int height,
                                 const std::vector<uint8_t>& blocks)
{
    std::vector<uint8_t> file;
    auto put32 = [&file](uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            file.push_back(uint8_t(v >> (8 * i)));
    };
    put32(0x20534444); // "DDS "
    put32(124);
    put32(0x1 | 0x2 | 0x4 | 0x1000 | 0x80000); // caps, height, width, pixel format, linear size
    put32(uint32_t(height));
    put32(uint32_t(width));
    put32(uint32_t(blocks.size()));
    put32(0); // depth
    put32(1); // mip levels
    // Reserved header words.
    for (int i = 0; i < 11; ++i)
        put32(0);
    put32(32);         // pixel format size
    put32(0x4);        // four-character code present
    put32(0x30315844); // "DX10"
    // Bit count and colour masks, unused when a four-character code is given.
    for (int i = 0; i < 5; ++i)
        put32(0);
    put32(0x1000); // texture
    // The remaining caps words and the last reserved word, which end the 124-byte header.
    for (int i = 0; i < 4; ++i)
        put32(0);
    // DX10 extension: format, resource dimension, misc flags, array size, further misc flags.
    put32(dxgiFormat);
    put32(3); // two-dimensional texture
    put32(0);
    put32(1); // array size
    put32(0);
    file.insert(file.end(), blocks.begin(), blocks.end());
    return file;
}

// Runs python3 with an inline script that opens the file with PIL and prints the band count, a
// space, and the pixel bytes in hex. stderr is merged into stdout, so a failing script's message
// becomes the error text. Relies on POSIX popen and pclose.
bool DecodeDdsWithPil(const std::string& path, std::vector<uint8_t>& pixels, int& channels,
                      std::string& error)
{
    const std::string script = "import sys\n"
                               "from PIL import Image\n"
                               "im = Image.open(sys.argv[1]); im.load()\n"
                               "sys.stdout.write(str(len(im.getbands())) + ' ' + im.tobytes().hex())\n";
    const std::string command = "/usr/bin/python3 -c \"" + script + "\" '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
    {
        error = "cannot start /usr/bin/python3";
        return false;
    }
    std::string output;
    char buffer[4096];
    size_t got;
    // Reads all output before pclose, because the child's exit status is known only after that.
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    const int status = pclose(pipe);
    if (status != 0)
    {
        // A non-zero status covers both the shell failing to run the interpreter and PIL refusing
        // the file.
        error = output.empty() ? "python3-pil failed" : output;
        return false;
    }
    const size_t space = output.find(' ');
    if (space == std::string::npos)
    {
        error = "unexpected output: " + output;
        return false;
    }
    // Example output "4 ff0080…": channels becomes 4, and each hex pair becomes one byte.
    channels = std::atoi(output.substr(0, space).c_str());
    pixels.clear();
    // Steps two characters at a time, so a trailing odd character is ignored by the i + 1 bound.
    // pixels is cleared first, so a reused vector holds only this image.
    for (size_t i = space + 1; i + 1 < output.size(); i += 2)
        pixels.push_back(uint8_t(std::stoi(output.substr(i, 2), nullptr, 16)));
    return true;
}

} // namespace testsupport
