// The decoding child and the protocol between it and this process. One file
// is four records on the socket: the request (followed by the file's bytes),
// the child's report of the image's format and size, this process's order to
// go on or to drop the file, and the child's result (followed by the pixels
// of the top level when it converted them). The child trusts this process;
// this process trusts nothing the child says beyond what it checks, and
// reads no more from it than it expects.
#include "Image/ZtIFreeImageChild.h"

#include "Image/ZtIFreeImageDecode.h"
#include "Image/ZtIFreeImageInput.h"
#include "Image/ZtIImage.h"
#include "Image/ZtIImageLoad.h"
#include "Process/ZtTLWorkerProcess.h"
#include "String/ZtTLText.h"

#include <algorithm>

namespace
{
using ztstd::ReceiveStatus;

struct DecodeRequest // + fileBytes bytes of the file
{
    int32_t fileType;
    uint32_t fileBytes;
    uint64_t memoryAllowance;
};

struct DecodedHeader
{
    uint32_t readable; // 0: FreeImage cannot read the file, or it has no image format
    int32_t format;
    uint32_t width;
    uint32_t height;
};

struct ConversionOrder
{
    uint32_t proceed;
    uint32_t surfaceBytes;
    uint64_t memoryAllowance;
};

struct ConversionResult // + surfaceBytes bytes of pixels when converted is 1
{
    uint32_t converted;
};

ztstd::CWorkerProcess g_Child;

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

// ---- In the child ----

template <typename Record> bool ReceiveRecord(int socket, Record& record)
{
    return ztstd::ReceiveAll(socket, &record, sizeof record, -1) == ReceiveStatus::Received;
}

template <typename Record> bool SendRecord(int socket, const Record& record)
{
    return ztstd::SendAll(socket, &record, sizeof record, nullptr, 0, -1);
}

// The pixels of the image the order asks for, or an empty vector when
// FreeImage cannot give them.
CByteVector ConvertImage(CFreeImageDecode& decode, const ConversionOrder& order)
{
    CByteVector pixels;
    if (pixels.Resize(order.surfaceBytes))
    {
        ztstd::MemSet(pixels.GetData(), 0, order.surfaceBytes);
        if (!decode.Convert(pixels.GetData(), order.surfaceBytes))
            pixels.Reset();
    }
    return pixels;
}

// Decodes one file: reports its header, and converts and sends its pixels
// when told to go on. False when the socket fails or the stream cannot be
// kept in step (the child then ends).
bool ServeRequest(int socket, const DecodeRequest& request)
{
    CByteVector file;
    if (!file.Resize(request.fileBytes) ||
        ztstd::ReceiveAll(socket, file.GetData(), request.fileBytes, -1) != ReceiveStatus::Received)
        return false;
    ztstd::LimitWorkerMemory(request.memoryAllowance);
    CFreeImageDecode decode(request.fileType, file.GetData(), request.fileBytes);
    DecodedHeader header = {};
    header.readable = decode.ReadHeader(header.format, header.width, header.height) ? 1 : 0;
    if (!SendRecord(socket, header))
        return false;
    if (header.readable == 0)
        return true;

    ConversionOrder order;
    if (!ReceiveRecord(socket, order))
        return false;
    if (order.proceed == 0)
        return true;
    ztstd::LimitWorkerMemory(order.memoryAllowance);
    const CByteVector pixels = ConvertImage(decode, order);
    const ConversionResult result = {pixels.GetSize() == order.surfaceBytes && order.surfaceBytes != 0 ? 1u
                                                                                                       : 0u};
    return ztstd::SendAll(socket, &result, sizeof result, pixels.GetData(),
                          result.converted != 0 ? order.surfaceBytes : 0, -1);
}

void ServeFreeImageRequests(int socket, void*)
{
    PrepareFreeImageDecodingProcess();
    if (!ztstd::ConfineWorker(socket))
        return;
    DecodeRequest request;
    while (ReceiveRecord(socket, request) && ServeRequest(socket, request))
    {
    }
}

// ---- In this process ----

// Receives one record or the bytes that follow it before deadline; false
// when they did not come, after which the child is stopped (it is dead, late
// or out of step).
bool ReceiveFromChild(void* data, size_t size, int64_t deadline)
{
    if (g_Child.Receive(data, size, deadline) == ReceiveStatus::Received)
        return true;
    g_Child.Stop();
    return false;
}

bool SendToChild(int64_t deadline, const void* record, size_t size, const void* data = nullptr,
                 size_t dataSize = 0)
{
    if (g_Child.Send(record, size, data, dataSize, deadline))
        return true;
    g_Child.Stop();
    return false;
}

// Tells the child to drop the file; it then waits for the next one.
void DropFile(int64_t deadline)
{
    const ConversionOrder drop = {};
    SendToChild(deadline, &drop, sizeof drop);
}
} // namespace

uint32_t DecodeInFreeImageChild(const uint8_t* data, uint32_t size, int32_t fileType,
                                uint64_t declaredSurfaceBytes, const ImageSizeCheck* sizeCheck, CImage& image,
                                int64_t timeFloor)
{
    image.Reset();
    const int64_t start = ztstd::MonotonicNanoseconds();
    const uint64_t mostImageBytes = std::min(kMaxDecodedBytesPerFileByte * size, ZTI_MAX_LEVEL_BYTES);
    int64_t deadline = start + TimeAllowance(declaredSurfaceBytes, size, timeFloor);

    const DecodeRequest request = {
        fileType, size, MemoryAllowance(declaredSurfaceBytes != 0 ? declaredSurfaceBytes : mostImageBytes)};
    DecodedHeader header;
    if (!g_Child.Start(ServeFreeImageRequests, nullptr) ||
        !SendToChild(deadline, &request, sizeof request, data, size) ||
        !ReceiveFromChild(&header, sizeof header, deadline) || header.readable == 0)
        return ZTI_READ_DECLINED;

    // The image must be one this process would have made of a FreeImage
    // bitmap, in proportion to the file, and welcome to the caller.
    uint32_t surfaceBytes;
    const bool acceptable =
        IsAcceptableFreeImageHeader(header.format, header.width, header.height, size, surfaceBytes);
    const bool wanted = acceptable && AcceptsImageSize(sizeCheck, header.format, header.width, header.height);
    if (!wanted || !image.m_Pixels.Resize(surfaceBytes))
    {
        DropFile(deadline);
        return acceptable && !wanted ? ZTI_READ_BROKEN : ZTI_READ_DECLINED;
    }
    deadline = std::max(deadline, start + TimeAllowance(surfaceBytes, size, timeFloor));

    const ConversionOrder order = {1, surfaceBytes, MemoryAllowance(surfaceBytes)};
    ConversionResult result;
    const bool received =
        SendToChild(deadline, &order, sizeof order) && ReceiveFromChild(&result, sizeof result, deadline);
    // A result other than 0 or 1 leaves the stream out of step.
    if (received && result.converted > 1)
        g_Child.Stop();
    if (!received || result.converted != 1 ||
        !ReceiveFromChild(image.m_Pixels.GetData(), surfaceBytes, deadline))
    {
        image.Reset();
        return ZTI_READ_DECLINED;
    }
    image.m_Width = header.width;
    image.m_Height = header.height;
    image.m_Format = header.format;
    image.m_Linear = 1;
    return ZTI_READ_LOADED;
}

bool IsAcceptableFreeImageHeader(int32_t format, uint32_t width, uint32_t height, uint32_t fileBytes,
                                 uint32_t& surfaceBytes)
{
    return IsFreeImageTargetFormat(format) && ComputeSurfaceSize(format, width, height, surfaceBytes) &&
           IsInProportion(surfaceBytes, fileBytes);
}

void StopFreeImageChild()
{
    g_Child.Stop();
}
