// The GIF reader: the first image of a GIF87a or GIF89a file, decoded with our own
// LZW decoder into R8G8B8A8 (or the packed format the caller asks for), every
// colour opaque but the transparent one. Only simply laid out files are read:
// extension blocks must hold a single data sub-block, and anything else is
// declined and left to FreeImage; a GIF file that is malformed is broken.
// Interlaced images are put back in row order.
// Every offset is formed in 64 bits and checked against the file before it is
// read, and every code and palette index against the table it indexes.
#include "Heap/ZtTLHeap.h"
#include "Image/ZtIFileBytes.h"
#include "Image/ZtIGifLzwTable.h"
#include "Image/ZtIImageLoad.h"
#include "Image/ZtIImageSize.h"
#include "Image/ZtIPixelFormats.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint32_t kImageDescriptorBytes = 10;
constexpr uint32_t kNone = 0xFFFFFFFF;
// No code is shorter than 2 bits nor expands to more than kMaxStringLength
// indices, which bounds the image one data byte can describe.
constexpr uint64_t kMaxIndicesPerDataByte = 4 * CGifLzwTable::kMaxStringLength;

// What the headers say about the first image.
struct GifImageLayout
{
    uint32_t width;
    uint32_t height;
    bool interlaced;
    const uint8_t* colours; // red, green, blue per entry
    uint32_t colourCount;
    uint32_t transparentIndex; // kNone without one
    uint32_t dataOffset;       // of the LZW minimum code size byte
};

// Entries of a colour table from the size bits of a packed field.
uint32_t ColourTableEntries(uint8_t packed)
{
    return 2u << (packed & 7);
}

// Walks the extension blocks of a GIF89a file from p to the image descriptor,
// picking up the transparent index: declined when a block is not laid out
// simply (FreeImage reads those), broken when one runs past the file.
ZTI_READ_RESULTS SkipExtensions(const uint8_t* data, uint32_t size, uint64_t& p, uint32_t& transparentIndex)
{
    while (data[p] != kImageSeparator)
    {
        if (data[p] != kExtensionIntroducer)
            return ZTI_READ_DECLINED;
        if (p + 2 >= size)
            return ZTI_READ_BROKEN;
        const uint8_t label = data[p + 1];
        const uint32_t dataBytes = data[p + 2];
        // Introducer, label, size byte, the data and the terminator. A comment is
        // read only when it holds one byte.
        if (label == kCommentLabel && dataBytes != 1)
            return ZTI_READ_DECLINED;
        const uint64_t blockBytes = static_cast<uint64_t>(dataBytes) + 4;
        if (p + blockBytes >= size)
            return ZTI_READ_BROKEN;
        if (data[p + blockBytes - 1] != 0)
            return ZTI_READ_DECLINED;
        // Graphic control: packed byte (bit 0: transparency) first, the index fourth.
        if (label == kGraphicControlLabel && dataBytes >= 4 && (data[p + 3] & 1) != 0)
            transparentIndex = data[p + 6];
        p += blockBytes;
    }
    return ZTI_READ_LOADED;
}

// Reads what the headers say about the first image: loaded when they are read,
// declined for data that is no GIF file or one laid out in a way left to
// FreeImage, broken when they run past the file.
ZTI_READ_RESULTS ReadLayout(const uint8_t* data, uint32_t size, GifImageLayout& layout)
{
    if (size < 6 || std::memcmp(data, "GIF", 3) != 0)
        return ZTI_READ_DECLINED;
    const bool is89a = std::memcmp(data + 3, "89a", 3) == 0;
    if (!is89a && std::memcmp(data + 3, "87a", 3) != 0)
        return ZTI_READ_DECLINED;
    if (size < 13)
        return ZTI_READ_BROKEN;
    const uint8_t screenPacked = data[10];
    const uint64_t globalEntries = ColourTableEntries(screenPacked);
    if (size <= 3 * globalEntries + 23)
        return ZTI_READ_BROKEN;

    uint64_t p = 13;
    layout.colours = nullptr;
    layout.colourCount = 0;
    if ((screenPacked & 0x80) != 0)
    {
        layout.colours = data + p;
        layout.colourCount = static_cast<uint32_t>(globalEntries);
        p += 3 * globalEntries;
    }
    layout.transparentIndex = kNone;
    if (is89a)
    {
        const ZTI_READ_RESULTS extensions = SkipExtensions(data, size, p, layout.transparentIndex);
        if (extensions != ZTI_READ_LOADED)
            return extensions;
    }
    // A GIF87a file has no extensions: whatever is not an image there is not read.
    if (data[p] != kImageSeparator)
        return ZTI_READ_DECLINED;
    if (p + kImageDescriptorBytes >= size)
        return ZTI_READ_BROKEN;

    layout.width = ReadLittle(data + p + 5, 2);
    layout.height = ReadLittle(data + p + 7, 2);
    const uint8_t imagePacked = data[p + 9];
    layout.interlaced = (imagePacked & 0x40) != 0;
    uint64_t dataOffset = p + kImageDescriptorBytes;
    if ((imagePacked & 0x80) != 0)
    {
        const uint64_t localEntries = ColourTableEntries(imagePacked);
        if (dataOffset + 3 * localEntries >= size)
            return ZTI_READ_BROKEN;
        layout.colours = data + dataOffset;
        layout.colourCount = static_cast<uint32_t>(localEntries);
        dataOffset += 3 * localEntries;
    }
    layout.dataOffset = static_cast<uint32_t>(dataOffset);
    // Without a colour table FreeImage's default colours apply.
    return layout.colours != nullptr ? ZTI_READ_LOADED : ZTI_READ_DECLINED;
}

// Reads codes least significant bit first from the chain of data sub-blocks,
// taking a code's bits from as many sub-blocks as it spans.
class CGifCodeReader
{
public:
    // lengthOffset: the first sub-block's length byte.
    CGifCodeReader(const uint8_t* data, uint32_t size, uint32_t lengthOffset)
        : m_Data(data), m_Size(size), m_Next(lengthOffset), m_BlockEnd(lengthOffset), m_Bits(0), m_BitCount(0)
    {
    }

    // The next code of n bits (at most 12); false when the data ends before it
    // or a sub-block runs past the file.
    bool Read(uint32_t n, uint32_t& code)
    {
        while (m_BitCount < n)
        {
            if (m_Next == m_BlockEnd && !EnterNextSubBlock())
                return false;
            m_Bits |= static_cast<uint64_t>(m_Data[m_Next++]) << m_BitCount;
            m_BitCount += 8;
        }
        code = static_cast<uint32_t>(m_Bits & ((1u << n) - 1));
        m_Bits >>= n;
        m_BitCount -= n;
        return true;
    }

private:
    // A sub-block is its length byte and that many bytes; a length of 0 ends the
    // data. Something must still follow each sub-block (its successor's length).
    bool EnterNextSubBlock()
    {
        if (m_Next + 1 >= m_Size)
            return false;
        const uint32_t length = m_Data[m_Next];
        if (length == 0 || m_Next + 1 + length >= m_Size)
            return false;
        ++m_Next;
        m_BlockEnd = m_Next + length;
        return true;
    }

    const uint8_t* m_Data;
    uint64_t m_Size;
    uint64_t m_Next;
    uint64_t m_BlockEnd;
    uint64_t m_Bits;
    uint32_t m_BitCount;
};

// The index buffer, from the main heap and returned to it on every path. It
// grows with what is decoded, doubling up to the image's pixel count, so that
// a header claiming a huge image costs no more than its data decodes to.
class CIndexBuffer
{
public:
    explicit CIndexBuffer(uint64_t most) : m_pData(nullptr), m_Capacity(0), m_Most(most) {}
    ~CIndexBuffer()
    {
        if (m_pData != nullptr)
            ztstd::MainHeapFree(m_pData);
    }
    CIndexBuffer(const CIndexBuffer&) = delete;
    CIndexBuffer& operator=(const CIndexBuffer&) = delete;
    uint8_t* Get() const { return m_pData; }

    // Room for bytes indices (at most the pixel count); false when it cannot be had.
    bool Reserve(uint64_t bytes)
    {
        if (bytes <= m_Capacity)
            return true;
        const uint64_t capacity = std::min(m_Most, std::max({bytes, 2 * m_Capacity, kFirstIndexBytes}));
        void* block = ztstd::MainHeapRealloc(m_pData, capacity);
        if (block == nullptr)
            return false;
        m_pData = static_cast<uint8_t*>(block);
        m_Capacity = capacity;
        return true;
    }

private:
    static constexpr uint64_t kFirstIndexBytes = 65536;
    uint8_t* m_pData;
    uint64_t m_Capacity;
    uint64_t m_Most;
};

// Decodes exactly total palette indices from the image data at dataOffset into
// indices; false when the data is broken or ends before the last of them.
bool DecodeIndices(const uint8_t* data, uint32_t size, uint32_t dataOffset, CIndexBuffer& indices,
                   uint64_t total)
{
    if (static_cast<uint64_t>(dataOffset) + 2 >= size)
        return false;
    const uint32_t minimumCodeSize = data[dataOffset];
    if (minimumCodeSize >= CGifLzwTable::kMaxCodeBits)
        return false;
    const uint32_t rootCount = 1u << minimumCodeSize;
    CGifLzwTable table;
    if (!table.Initialize(rootCount, CGifLzwTable::kMaxCodeBits))
        return false;
    CGifCodeReader reader(data, size, dataOffset + 1);
    uint8_t string[CGifLzwTable::kMaxStringLength];
    uint32_t previous = kNone;
    uint64_t produced = 0;
    while (produced < total)
    {
        uint32_t code;
        if (!reader.Read(std::min(CGifLzwTable::kMaxCodeBits, table.GetCodeSize()), code) ||
            table.IsEndCode(code))
            return false;
        if (table.IsClearCode(code))
        {
            if (!table.Initialize(rootCount, CGifLzwTable::kMaxCodeBits))
                return false;
            previous = kNone;
            continue;
        }
        // A known code gives its string. The one code not yet known that may come
        // is the next free one (after at least one code since the start or clear):
        // the previous string followed by its own first byte.
        const bool known = code < table.GetCount();
        if (!known && (previous == kNone || code != table.GetCount()))
            return false;
        // Roots past a byte would wrap onto palette indices.
        if (code < rootCount && code > 0xFF)
            return false;
        const uint32_t length = table.GetString(static_cast<uint16_t>(known ? code : previous), string);
        const uint32_t appended = known ? length : length + 1;
        if (produced + appended > total || !indices.Reserve(produced + appended))
            return false;
        const uint8_t first = string[length - 1];
        uint8_t* out = indices.Get() + produced;
        std::reverse_copy(string, string + length, out);
        if (!known)
            out[length] = first;
        produced += appended;
        if (previous != kNone)
            table.AddEntry(static_cast<uint16_t>(previous), first);
        previous = code;
    }
    return true;
}

// The first row of each pass of an interlaced image, and the step between its rows.
struct InterlacePass
{
    uint32_t firstRow;
    uint32_t rowStep;
};
constexpr InterlacePass kInterlacedPasses[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
constexpr InterlacePass kProgressivePass[] = {{0, 1}};

// Stores the colour of every index, the decoded rows going to their place in
// the image; false at an index outside the colour table.
bool StorePixels(const uint8_t* indices, const GifImageLayout& layout, const uint64_t* colours,
                 int32_t format, uint8_t* pixels)
{
    const uint32_t bytesPerPixel = BytesPerPixel[format];
    const uint32_t width = layout.width;
    const uint32_t pitch = width * bytesPerPixel;
    const InterlacePass* passes = layout.interlaced ? kInterlacedPasses : kProgressivePass;
    const size_t passCount = layout.interlaced ? std::size(kInterlacedPasses) : std::size(kProgressivePass);
    const uint8_t* source = indices;
    for (size_t pass = 0; pass < passCount; ++pass)
    {
        for (uint32_t y = passes[pass].firstRow; y < layout.height; y += passes[pass].rowStep)
        {
            uint8_t* row = pixels + RowOffset(pitch, y);
            for (uint32_t x = 0; x < width; ++x, ++source)
            {
                if (*source >= layout.colourCount)
                    return false;
                StorePixelMasked(row + static_cast<size_t>(x) * bytesPerPixel, colours[*source],
                                 bytesPerPixel);
            }
        }
    }
    return true;
}

} // namespace

uint32_t ReadGif(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height, int32_t& format,
                 CByteVector& pixels, const ImageSizeCheck* sizeCheck)
{
    GifImageLayout layout;
    const ZTI_READ_RESULTS read = ReadLayout(data, size, layout);
    if (read != ZTI_READ_LOADED)
        return read;
    const int32_t target = format == ZTI_PF_NONE ? ZTI_PF_R8G8B8A8 : format;
    if (!IsPackedFormat(target))
        return ZTI_READ_DECLINED;
    // An image without pixels is nothing to convert; one larger than its data
    // could ever describe, or than the caller takes, is refused before
    // anything is allocated for it.
    const uint64_t total = static_cast<uint64_t>(layout.width) * layout.height;
    uint32_t surfaceBytes;
    if (total == 0 || total > kMaxIndicesPerDataByte * (size - layout.dataOffset) ||
        !ComputeAcceptedSurfaceSize(sizeCheck, target, layout.width, layout.height, surfaceBytes))
        return ZTI_READ_BROKEN;

    CIndexBuffer indices(total);
    if (!DecodeIndices(data, size, layout.dataOffset, indices, total))
        return ZTI_READ_BROKEN;
    format = target;
    width = layout.width;
    height = layout.height;

    uint64_t colours[256];
    for (uint32_t j = 0; j < layout.colourCount; ++j)
    {
        const uint8_t* rgb = layout.colours + 3 * j;
        const uint32_t alpha = j == layout.transparentIndex ? 0 : 0xFF;
        const uint32_t rgba = (static_cast<uint32_t>(rgb[0]) << 24) | (static_cast<uint32_t>(rgb[1]) << 16) |
                              (static_cast<uint32_t>(rgb[2]) << 8) | alpha;
        colours[j] = ConvertPixel(ZTI_PF_R8G8B8A8, target, rgba);
    }
    if (!pixels.Resize(surfaceBytes))
        return ZTI_READ_BROKEN;
    std::memset(pixels.GetData(), 0, surfaceBytes);
    if (!StorePixels(indices.Get(), layout, colours, target, pixels.GetData()))
    {
        pixels.Reset();
        return ZTI_READ_BROKEN;
    }
    return ZTI_READ_LOADED;
}
