#pragma once

// What the engine tests share: one controller state, a recording sink and the engine over them,
// the acknowledgement that drives the transfer, and the sends a correct engine makes, built
// from the frame layout so that a test can say what it expects in the terms of the wire.

#include "engine/engine.h"
#include "support/expectedframes.h"
#include "support/recordingsink.h"

#include <QByteArray>
#include <QTest>

#include <cstdint>
#include <memory>
#include <vector>

namespace veclan::test {

inline constexpr std::uint8_t kLow = 0x60;   // PulseLow once the link is initialised
inline constexpr std::uint8_t kHigh = 0x70;  // PulseHigh once the link is initialised

inline QByteArray hex(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())).toHex(' ');
}

// One line per send, "P6 00 00 00 e6 ...", so that a failing comparison shows where they part.
inline QByteArray describe(const std::vector<Send> &sends)
{
    QByteArray out;
    for (const Send &s : sends)
        out += "P" + QByteArray::number(int(s.port)) + " " + hex(s.bytes) + "\n";
    return out;
}

inline std::vector<Send> pulses(int count, std::uint8_t low = kLow, std::uint8_t high = kHigh)
{
    return std::vector<Send>(std::size_t(count), Send{Port::P5, {low, high}});
}

// A header frame as it goes out: one send of 39 bytes on P6, then 39 pulses.
inline std::vector<Send> headerSends(std::uint8_t blockCount, std::uint8_t remaining, std::uint8_t tag,
                                     std::uint8_t low = kLow, std::uint8_t high = kHigh)
{
    std::vector<Send> out{{Port::P6, headerFrame(blockCount, remaining, tag)}};
    const auto p = pulses(39, low, high);
    out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A data frame as it goes out: 6, 32 and 1 bytes on P6, then 39 pulses.
inline std::vector<Send> dataSends(std::uint8_t n, std::uint8_t tag, const Bytes &image,
                                   std::uint8_t low = kLow, std::uint8_t high = kHigh)
{
    const Bytes frame = dataFrame(n, tag, image);
    std::vector<Send> out{{Port::P6, Bytes(frame.begin(), frame.begin() + 6)},
                          {Port::P6, Bytes(frame.begin() + 6, frame.begin() + 38)},
                          {Port::P6, Bytes(frame.begin() + 38, frame.end())}};
    const auto p = pulses(39, low, high);
    out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Every field that the engine may touch, to show that a step changed nothing or exactly what
// it should. The image buffer is left out: the engine only reads it.
struct Snapshot {
    std::uint8_t FinalP7, FinalP5, PulseLow, PulseHigh, InitP5, P6Out, InitP7, InitPair0, InitPair1;
    std::uint8_t InP5, InP6, InP7, ReadyMask;
    veclan::LinkState LinkState;
    std::uint8_t CurBlock, BlockCount, BlockTag, AckCount;
    std::int32_t SendPos;
    std::uint8_t SubBlock;
    bool operator==(const Snapshot &) const = default;
};

inline Snapshot snapshot(const ControllerState &s)
{
    return {s.FinalP7, s.FinalP5, s.PulseLow, s.PulseHigh, s.InitP5, s.P6Out, s.InitP7,
            s.InitPair[0], s.InitPair[1], s.InP5, s.InP6, s.InP7, s.ReadyMask,
            s.LinkState, s.CurBlock, s.BlockCount, s.BlockTag, s.AckCount, s.SendPos, s.SubBlock};
}

inline char *toString(const Snapshot &s)
{
    return qstrdup(QByteArray(
        "ports " + hex({s.FinalP7, s.FinalP5, s.PulseLow, s.PulseHigh, s.InitP5, s.P6Out, s.InitP7,
                        s.InitPair0, s.InitPair1})
        + " latches " + hex({s.InP5, s.InP6, s.InP7}) + " mask " + QByteArray::number(s.ReadyMask)
        + " LinkState " + QByteArray::number(int(s.LinkState)) + " CurBlock " + QByteArray::number(s.CurBlock)
        + " BlockCount " + QByteArray::number(s.BlockCount) + " BlockTag " + QByteArray::number(s.BlockTag)
        + " AckCount " + QByteArray::number(s.AckCount) + " SendPos " + QByteArray::number(s.SendPos)
        + " SubBlock " + QByteArray::number(s.SubBlock)).constData());
}

// An image whose bytes differ from their neighbours and from their offsets modulo 256, so that
// a frame carrying the wrong 32 bytes cannot pass by chance.
inline Bytes patternImage(int size)
{
    Bytes image(static_cast<std::size_t>(size));
    std::uint32_t x = 12345;
    for (auto &b : image) {
        x = x * 1103515245u + 12345u;
        b = std::uint8_t(x >> 16);
    }
    return image;
}

class EngineFixture {
public:
    // The state is large (the image buffer); keep it off the stack of the test.
    std::unique_ptr<ControllerState> owned = std::make_unique<ControllerState>();
    ControllerState &state = *owned;
    RecordingSink sink;
    Engine engine{state, sink};

    // What a successful load leaves in the state: the bytes from offset 0, SendPos 0 and the
    // block count rounded up. The loader itself is not part of the engine.
    void load(const Bytes &image)
    {
        std::copy(image.begin(), image.end(), state.RomBuf.begin());
        state.RomSize = std::int32_t(image.size());
        state.SendPos = 0;
        state.BlockCount = std::uint8_t((image.size() + 255) / 256);
    }

    // The link initialised, its sends forgotten: acknowledgement 1 comes next.
    void init()
    {
        engine.InitLVS();
        sink.clear();
    }

    // A byte arrives on a port: the latch first, then the state machine.
    void input(Port port, std::uint8_t byte)
    {
        switch (port) {
        case Port::P5: state.InP5 = byte; break;
        case Port::P6: state.InP6 = byte; break;
        case Port::P7: state.InP7 = byte; break;
        }
        engine.Read_PU(port);
    }

    void ack(int count = 1)
    {
        for (int i = 0; i < count; ++i)
            input(Port::P5, 0x00);
    }

    // The sends made by the next acknowledgement alone.
    std::vector<Send> ackSends()
    {
        const std::size_t before = sink.sends.size();
        ack();
        return {sink.sends.begin() + std::ptrdiff_t(before), sink.sends.end()};
    }

    // Acknowledges until the status line says the file is sent, at most `limit` times; returns
    // how many acknowledgements that took, or -1.
    int ackUntilFileSent(int limit)
    {
        const std::size_t before = sink.statusTexts.size();
        for (int i = 1; i <= limit; ++i) {
            ack();
            if (sink.statusTexts.size() != before)
                return i;
        }
        return -1;
    }

    Bytes buf(int offset, int length = 32) const
    {
        return Bytes(state.RomBuf.begin() + offset, state.RomBuf.begin() + offset + length);
    }
};

// The message that each failing send carries.
inline constexpr char kNoClient[] = "List index out of bounds (0)";

// Runs a step that must fail and returns the message it failed with; empty when it did not.
template <typename Step>
QByteArray errorOf(Step step)
{
    try {
        step();
    } catch (const Error &e) {
        return QByteArray(e.what());
    }
    return {};
}

inline QByteArray fromBytes(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

inline Bytes toBytes(const QByteArray &bytes)
{
    return Bytes(bytes.begin(), bytes.end());
}

} // namespace veclan::test
