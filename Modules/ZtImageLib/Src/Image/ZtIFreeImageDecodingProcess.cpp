// The decoding process and the protocol between it and this process. One file
// is up to eight records on the decoding process's socket: the request
// (followed by the file's bytes), the decoding process's report of the
// format, this process's order to read the header (saying whether its checks
// counted every byte the reader takes) or to drop the file, the decoding
// process's report of the image's format and size, this process's order to
// convert or to drop, and the decoding process's result (followed by the
// pixels of the top level when it converted them). Where the decode gives
// another format than the header's report, the result says which, and this
// process orders again for that format. A file FreeImage does not know ends
// after the format's report. The decoding process trusts this process; this
// process trusts nothing the decoding process says beyond what it checks, and
// reads no more from it than it expects.
#include "Image/ZtIFreeImageDecodingProcess.h"

#include "Image/ZtIFreeImageDecode.h"
#include "Image/ZtIFreeImageDetect.h"
#include "Image/ZtIFreeImageScreening.h"
#include "Image/ZtIImage.h"
#include "Image/ZtIImageLoad.h"
#include "Process/ZtTLWorkerProcess.h"
#include "String/ZtTLText.h"

#include <FreeImage.h>

#include <algorithm>
#include <memory>
#include <new>

namespace
{
using ztstd::ReceiveStatus;

struct FileRequest // + fileBytes bytes of the file
{
    uint32_t fileBytes;
};

struct FormatReport
{
    int32_t fileType; // FreeImage's format code; FIF_UNKNOWN ends the file
};

struct HeaderOrder
{
    uint32_t proceed;          // 0: drop the file
    uint32_t wholeDataChecked; // 1: a read beyond the file's end is read-ahead
};

struct Order
{
    uint32_t proceed; // 0: drop the file
    uint32_t surfaceBytes;
};

struct DecodedHeader
{
    uint32_t readable; // 0: FreeImage cannot read the file, or it has no image format
    int32_t format;
    uint32_t width;
    uint32_t height;
};

enum ConversionState : uint32_t
{
    kNotConverted = 0,
    kConverted = 1,            // the pixels follow
    kDecodedAsOtherFormat = 2, // to format; a new order follows
};

struct ConversionResult // + surfaceBytes bytes of pixels when converted is kConverted
{
    uint32_t converted;
    int32_t format; // with kDecodedAsOtherFormat: the decoded image's format
};

ztstd::CWorkerProcess g_DecodingProcess;
// The plug-ins of the decoding process this process started, or null.
const CFreeImagePlugins* g_Plugins = nullptr;

// In the decoding process: whether FreeImage is ready for work there.
bool g_Prepared = false;
// The pixels go to this process a band of about this many bytes at a time:
// small enough that the band's pages, touched once, serve every band.
constexpr uint32_t kBandBytes = 64u << 10;

uint64_t MemoryAllowance(uint64_t imageBytes)
{
    return kDecoderImageCopies * imageBytes + kDecoderWorkingRoom;
}

int64_t TimeAllowance(uint64_t imageBytes, uint32_t fileBytes, int64_t timeFloor)
{
    return timeFloor +
           static_cast<int64_t>(std::max<uint64_t>(imageBytes, fileBytes) / kDecodeBytesPerSecond) *
               1000000000;
}

// ---- In the decoding process ----

// Sets FreeImage up before the decoding process's first file: loaded, with
// its plug-ins (plugins' too, when given), its messages and reads watched for
// damage, and every allocation zeroed and every freed block cleared, so that
// no decode hands out or finds in free memory an earlier one's data.
void PrepareDecodingProcess(void* plugins)
{
    g_Prepared = PrepareFreeImageDecodingProcess();
    if (g_Prepared && plugins != nullptr)
        static_cast<const CFreeImagePlugins*>(plugins)->Register();
}

template <typename Record> bool ReceiveRecord(int socket, Record& record)
{
    return ztstd::ReceiveAll(socket, &record, sizeof record) == ReceiveStatus::Received;
}

template <typename Record> bool SendRecord(int socket, const Record& record)
{
    return ztstd::SendAll(socket, &record, sizeof record, nullptr, 0);
}

// Decodes the image whose header reported headerFormat and sends the pixels
// of the top level the order asks for, after a result that says whether
// FreeImage can give them: converted a band of rows at a time, so that the
// decoding process never holds a second copy of the image. Where the decode
// gives another format, the result says so and a new order for it comes
// first. False when the socket fails, or a band cannot be converted after the
// result went out (the decoding process then ends, which fails the file).
bool SendPixels(int socket, CFreeImageDecode& decode, int32_t headerFormat, Order order)
{
    int32_t format = ZTI_PF_NONE;
    const bool decoded = decode.Decode(format);
    if (decoded && format != headerFormat)
    {
        const ConversionResult changed = {kDecodedAsOtherFormat, format};
        if (!SendRecord(socket, changed) || !ReceiveRecord(socket, order))
            return false;
        if (order.proceed == 0)
            return true;
    }
    ConversionResult result = {
        decoded && order.surfaceBytes != 0 && decode.BeginConversion(order.surfaceBytes) ? kConverted
                                                                                         : kNotConverted,
        format};
    const uint32_t pitch = decode.Pitch();
    const uint32_t height =
        result.converted != 0 && pitch != 0 ? (order.surfaceBytes - ZTI_LEVEL_SPARE_BYTES) / pitch : 0;
    const uint32_t bandRows = std::clamp<uint32_t>(kBandBytes / std::max(pitch, 1u), 1, std::max(height, 1u));
    std::unique_ptr<uint8_t[]> band(
        height != 0 ? new (std::nothrow)
                          uint8_t[static_cast<size_t>(bandRows) * pitch + ZTI_LEVEL_SPARE_BYTES]
                    : nullptr);
    if (height != 0 && band == nullptr)
        result.converted = kNotConverted;
    if (!SendRecord(socket, result))
        return false;
    for (uint32_t row = 0; row < height && result.converted == kConverted; row += bandRows)
    {
        const uint32_t rows = std::min(bandRows, height - row);
        // The last band takes the spare bytes after the level with it.
        const size_t bytes =
            static_cast<size_t>(rows) * pitch + (row + rows == height ? ZTI_LEVEL_SPARE_BYTES : 0);
        ztstd::MemSet(band.get(), 0, static_cast<uint64_t>(rows) * pitch + ZTI_LEVEL_SPARE_BYTES);
        if (!decode.ConvertRows(band.get(), row, rows) ||
            !ztstd::SendAll(socket, band.get(), bytes, nullptr, 0))
            return false;
    }
    return true;
}

// Serves one file: its format, then its header and its pixels as this process
// orders. False when the socket fails or the stream cannot be kept in step
// (the decoding process then ends).
bool ServeFile(int socket, const FileRequest& request)
{
    const std::unique_ptr<uint8_t[]> file(new (std::nothrow) uint8_t[std::max(request.fileBytes, 1u)]);
    if (file == nullptr ||
        ztstd::ReceiveAll(socket, file.get(), request.fileBytes) != ReceiveStatus::Received)
        return false;
    const FormatReport report = {DetectFreeImageFormat(file.get(), request.fileBytes)};
    HeaderOrder headerOrder;
    if (!SendRecord(socket, report))
        return false;
    if (report.fileType == FIF_UNKNOWN)
        return true;
    if (!ReceiveRecord(socket, headerOrder))
        return false;
    if (headerOrder.proceed == 0)
        return true;

    CFreeImageDecode decode(report.fileType, file.get(), request.fileBytes,
                            headerOrder.wholeDataChecked == 1);
    DecodedHeader header = {};
    Order order;
    header.readable = decode.ReadHeader(header.format, header.width, header.height) ? 1 : 0;
    if (!SendRecord(socket, header))
        return false;
    if (header.readable == 0)
        return true;
    if (!ReceiveRecord(socket, order))
        return false;
    if (order.proceed == 0)
        return true;
    return SendPixels(socket, decode, header.format, order);
}

// A decoding process without FreeImage refuses to work: none could do better.
void ServeFreeImageRequests(int socket, void*)
{
    if (!g_Prepared)
    {
        ztstd::RefuseWork(socket);
        return;
    }
    if (!ztstd::ConfineWorker(socket))
        return;
    FileRequest request;
    while (ReceiveRecord(socket, request) && ServeFile(socket, request))
    {
    }
}

// The decoding process as every start of the program knows it: by the name
// it is started by, afresh from the program.
const ztstd::CWorkerRole g_DecodingProcessRole("img2dds-decoding-process", PrepareDecodingProcess,
                                               ServeFreeImageRequests, nullptr);

// ---- In this process ----

// Receives one record or the bytes that follow it within the decoding
// process's budget; false when they did not come, after which the decoding
// process is stopped (it is dead, late or out of step).
bool ReceiveFromDecodingProcess(void* data, size_t size)
{
    if (g_DecodingProcess.Receive(data, size) == ReceiveStatus::Received)
        return true;
    g_DecodingProcess.Stop();
    return false;
}

bool SendToDecodingProcess(const void* record, size_t size, const void* data = nullptr, size_t dataSize = 0)
{
    if (g_DecodingProcess.Send(record, size, data, dataSize))
        return true;
    g_DecodingProcess.Stop();
    return false;
}

// Tells the decoding process to drop the file before its header is read; it
// then waits for the next one, unless the input fails as a whole
// (ReplaceDecodingProcess).
void DropFile()
{
    const HeaderOrder drop = {};
    SendToDecodingProcess(&drop, sizeof drop);
}

// Ends a file that failed once a decoder had run on it, or whose decoding
// process failed it: the decoding process's heap may be damaged, so it serves
// no further file.
uint32_t FailFile(CImage& image)
{
    g_DecodingProcess.Stop();
    image.Reset();
    return ZTI_READ_DECLINED;
}

// Orders the decoding process to convert the image it reported, of format at
// width x height, once this process takes it: one it would have made of a
// FreeImage bitmap, in proportion to a file of fileBytes, and welcome to the
// caller. image's pixels then hold room for its top level of surfaceBytes.
// True when the order went out; otherwise the file has failed, and result is
// its read result (broken where the caller refused the image).
bool OrderConversion(int32_t format, uint32_t width, uint32_t height, uint32_t fileBytes,
                     const ImageSizeCheck* sizeCheck, int64_t timeFloor, CImage& image,
                     uint32_t& surfaceBytes, uint32_t& result)
{
    result = ZTI_READ_DECLINED;
    if (!IsAcceptableFreeImageHeader(format, width, height, fileBytes, surfaceBytes))
    {
        FailFile(image);
        return false;
    }
    // A decoder has run on the file by now (reading the header decodes the
    // whole image for some formats): a file that fails from here on leaves no
    // decoding process behind either.
    if (!AcceptsImageSize(sizeCheck, format, width, height))
    {
        FailFile(image);
        result = ZTI_READ_BROKEN;
        return false;
    }
    g_DecodingProcess.ExtendWork(TimeAllowance(surfaceBytes, fileBytes, timeFloor));
    const Order convert = {1, surfaceBytes};
    if (!image.m_Pixels.Resize(surfaceBytes) ||
        !g_DecodingProcess.LimitMemory(MemoryAllowance(surfaceBytes)) ||
        !SendToDecodingProcess(&convert, sizeof convert))
    {
        FailFile(image);
        return false;
    }
    return true;
}
} // namespace

CFreeImagePlugins::CFreeImagePlugins(const char* processName, void (*registerPlugins)())
    : m_RegisterPlugins(registerPlugins),
      m_Role(processName, PrepareDecodingProcess, ServeFreeImageRequests, this)
{
}

void StartDecodingProcess(const CFreeImagePlugins* plugins)
{
    if (g_DecodingProcess.IsPrepared() && plugins == g_Plugins)
        return;
    g_Plugins = plugins;
    g_DecodingProcess.Prepare(plugins != nullptr ? plugins->Role() : g_DecodingProcessRole);
}

void StopDecodingProcess()
{
    g_DecodingProcess.Shutdown();
}

void ReplaceDecodingProcess()
{
    g_DecodingProcess.Stop();
}

uint32_t DecodeInDecodingProcess(const uint8_t* data, uint32_t size, const ImageSizeCheck* sizeCheck,
                                 CImage& image, int64_t timeFloor, bool screen)
{
    image.Reset();
    // A process that never started the decoding process starts it now.
    if (!g_DecodingProcess.IsPrepared())
        StartDecodingProcess(g_Plugins);
    if (!g_DecodingProcess.Start())
        return ZTI_READ_DECLINED;
    // Until the format is known, the file may describe the most its size
    // allows; detection may read all of it (the camera-raw check parses
    // metadata).
    const uint64_t mostImageBytes = std::min(kMaxDecodedBytesPerFileByte * size, ZTI_MAX_LEVEL_BYTES);
    g_DecodingProcess.BeginWork(TimeAllowance(0, size, timeFloor), timeFloor);
    const FileRequest request = {size};
    FormatReport report;
    if (!g_DecodingProcess.LimitMemory(MemoryAllowance(mostImageBytes)) ||
        !SendToDecodingProcess(&request, sizeof request, data, size) ||
        !ReceiveFromDecodingProcess(&report, sizeof report))
        return FailFile(image);
    if (report.fileType == FIF_UNKNOWN)
        return ZTI_READ_DECLINED;

    // This process's own checks of the file, for the format reported, before
    // any decoder sees it.
    FreeImageDeclaration declaration;
    if (screen && !ScreenForFreeImage(report.fileType, data, size, declaration))
    {
        DropFile();
        return ZTI_READ_DECLINED;
    }
    g_DecodingProcess.ExtendWork(TimeAllowance(declaration.surfaceBytes, size, timeFloor));
    const HeaderOrder readHeader = {1, declaration.wholeDataChecked ? 1u : 0u};
    DecodedHeader header;
    if (!g_DecodingProcess.LimitMemory(
            MemoryAllowance(declaration.declared ? declaration.surfaceBytes : mostImageBytes)) ||
        !SendToDecodingProcess(&readHeader, sizeof readHeader) ||
        !ReceiveFromDecodingProcess(&header, sizeof header) || header.readable != 1)
        return FailFile(image);

    // The image must be of the size the header declares where this process
    // read it.
    if (!MatchesDeclaredSize(declaration, header.width, header.height))
        return FailFile(image);
    uint32_t surfaceBytes, refusal;
    ConversionResult result;
    if (!OrderConversion(header.format, header.width, header.height, size, sizeCheck, timeFloor, image,
                         surfaceBytes, refusal))
        return refusal;
    if (!ReceiveFromDecodingProcess(&result, sizeof result))
        return FailFile(image);
    // The header's report promises a size, not a pixel format: FreeImage
    // reports a CMYK TIFF or PSD as 32 bits and decodes it to 24, a JNG with
    // alpha as 24 bits and decodes it to 32. The decoded format passes the
    // same checks before any pixel comes.
    int32_t format = header.format;
    if (result.converted == kDecodedAsOtherFormat)
    {
        format = result.format;
        if (format == header.format)
            return FailFile(image);
        if (!OrderConversion(format, header.width, header.height, size, sizeCheck, timeFloor, image,
                             surfaceBytes, refusal))
            return refusal;
        if (!ReceiveFromDecodingProcess(&result, sizeof result))
            return FailFile(image);
    }
    if (result.converted != kConverted || !ReceiveFromDecodingProcess(image.m_Pixels.GetData(), surfaceBytes))
        return FailFile(image);
    image.m_Width = header.width;
    image.m_Height = header.height;
    image.m_Format = format;
    image.m_Linear = 1;
    return ZTI_READ_LOADED;
}

bool IsAcceptableFreeImageHeader(int32_t format, uint32_t width, uint32_t height, uint32_t fileBytes,
                                 uint32_t& surfaceBytes)
{
    // FreeImage allocates no bitmap without a column or a row.
    return IsFreeImageTargetFormat(format) && width != 0 && height != 0 &&
           ComputeSurfaceSize(format, width, height, surfaceBytes) && IsInProportion(surfaceBytes, fileBytes);
}
