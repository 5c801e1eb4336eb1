// libFuzzer target for the wire protocol's decoders: the input is split into frames as a server
// reads its socket, and every frame body is decoded as a request, as each kind of reply and as a
// bare variant. Decoding must either succeed or raise remote::ERemoteError; whatever decodes must
// encode back to bytes that decode to the same encoding again, and a reply decodes the same whether
// its body is shared or handed over (fetch pieces kept in place).

#include "platform/remote/errors.h"
#include "platform/remote/frame.h"
#include "platform/remote/message.h"
#include "platform/remote/variantcodec.h"

#include <cstdint>
#include <cstdlib>

namespace {

// A small limit keeps the fuzzer's memory bounded and makes the oversize path reachable.
constexpr qint64 kFuzzMaxFrame = 1 << 20;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void checkRequest(const QByteArray &body)
{
    try {
        const remote::Request request = remote::decodeRequest(body);
        const QByteArray once = remote::encodeRequest(request);
        require(remote::encodeRequest(remote::decodeRequest(once)) == once);
    } catch (const remote::ERemoteError &) {
    }
}

void checkReply(remote::Op op, const QByteArray &body)
{
    QByteArray once;
    try {
        const remote::Reply reply = remote::decodeReply(op, body);
        once = remote::encodeReply(op, reply);
        require(remote::encodeReply(op, remote::decodeReply(op, once)) == once);
    } catch (const remote::ERemoteError &) {
        once.clear();
    }
    // A body handed over whole (whose fetch bytes are then kept in its own buffer) decodes alike.
    QByteArray own(body.constData(), body.size());
    QByteArray moved;
    try {
        moved = remote::encodeReply(op, remote::decodeReply(op, std::move(own)));
    } catch (const remote::ERemoteError &) {
        moved.clear();
    }
    require(moved == once);
}

void checkVariant(const QByteArray &body)
{
    try {
        const QByteArray once = remote::encodeVariant(remote::decodeVariant(body));
        require(remote::encodeVariant(remote::decodeVariant(once)) == once);
    } catch (const remote::ERemoteError &) {
    }
}

void checkBody(const QByteArray &body)
{
    checkRequest(body);
    checkReply(remote::Op::Hello, body);
    checkReply(remote::Op::Call, body);
    checkReply(remote::Op::Fetch, body);
    checkVariant(body);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    // The whole input as one body, so the decoders see arbitrary bytes without a valid header too.
    checkBody(QByteArray(input.constData(), input.size()));

    remote::FrameBuffer frames(kFuzzMaxFrame);
    try {
        // Fed in two pieces, as a socket may deliver it.
        frames.append(input.constData(), input.size() / 2);
        while (auto body = frames.takeFrame())
            checkBody(*body);
        frames.append(input.constData() + input.size() / 2, input.size() - input.size() / 2);
        while (auto body = frames.takeFrame())
            checkBody(*body);
    } catch (const remote::ERemoteError &) {
    }
    return 0;
}
