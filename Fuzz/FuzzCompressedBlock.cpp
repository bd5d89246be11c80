// Fuzz target: the compressed-block reader and its LZW decoder. The first byte
// picks the limit on decoded bytes (as the native reader passes limits of
// every size), whether the block must decode to exactly that much (as a level
// must) and the stream kind; the rest is read as one block after another until
// one fails, as the native reader reads its planes and levels.
#include "FuzzSupport.h"

#include "Misc/ZtCMisc.h"
#include "Modules/ZtImageLib/Src/Image/ImageTestSupport.h"
#include "Stream/ZtTLBitStream.h"
#include "Stream/ZtTLMemoryStream.h"

#include <cstdio>
#include <cstdlib>

namespace
{
void ReadBlocks(CStream& source, uint64_t limit, uint64_t least)
{
    for (;;)
    {
        CByteVector decoded(&TestMallocAllocator());
        if (CMisc::ReadCompressedBlock(source, decoded, limit, least) == 0)
            return;
        if (decoded.GetSize() > limit)
        {
            std::fprintf(stderr, "fuzz: a block decoded to %u bytes past its limit of %llu\n",
                         (unsigned)decoded.GetSize(), (unsigned long long)limit);
            std::abort();
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ztfuzz::StartLibrary();
    if (size < 1 || !ztfuzz::FitsReader(size))
        return 0;
    // Bits 0-5: the limit, 2^n bytes up to the largest a block may produce.
    const uint32_t shift = data[0] & 63;
    const uint64_t limit = shift >= 32 ? kMaxDecodedBlockBytes : 1ull << shift;
    // Bit 7: the block must decode to the whole limit.
    const uint64_t least = (data[0] & 128) != 0 ? limit : 0;
    const uint8_t* blocks = data + 1;
    const uint32_t blockBytes = (uint32_t)(size - 1);
    if ((data[0] & 64) != 0)
    {
        CHeapBitStream source;
        source.Borrow(static_cast<const void*>(blocks), blockBytes);
        ReadBlocks(source, limit, least);
    }
    else
    {
        CMemoryStream source(static_cast<const void*>(blocks), blockBytes);
        ReadBlocks(source, limit, least);
    }
    return 0;
}
