/*
 * Checks that LibopusConverterFactory builds a converter only for 16 kHz float mono input with
 * matching 320-frame Opus mono output. It also checks that the converter encodes only whole frames
 * and refuses out-of-range bit rates. Each slot makes its own factory and converter.
 * refusedDescriptions changes copies of the two accepted descriptions, one lambda per data row.
 */
#include "platform/codec/libopus_converter_factory.h"

#include <QTest>

#include <cmath>
#include <functional>

namespace {

AudioStreamDescription floatMono()
{
    return AudioStreamDescription::floatMono(16000);
}

AudioStreamDescription opusMono()
{
    return AudioStreamDescription::opusMono(16000, 320);
}

using Change = std::function<void(AudioStreamDescription &in, AudioStreamDescription &out)>;

} // namespace

// Registering the std::function type lets each data row carry a lambda that edits both
// descriptions before create is called.
Q_DECLARE_METATYPE(Change)

class TestLibopusConverter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encodesOneFrameAtATime()
    {
        LibopusConverterFactory factory;
        std::unique_ptr<OpusConverter> converter;
        QCOMPARE(factory.create(floatMono(), opusMono(), converter), 0);
        QVERIFY(converter);
        QCOMPARE(converter->setEncodeBitRate(24000), 0);

        float frame[320];
        for (int i = 0; i < 320; ++i)
            frame[i] = float(0.5 * std::sin(i * 0.2));
        unsigned char packet[1275];
        // Set to 99 beforehand so the test can tell that encodeFrame writes the packet length
        // instead of leaving the old value.
        quint32 size = 99;
        QCOMPARE(converter->encodeFrame(frame, 320, packet, sizeof packet, size), 0);
        QVERIFY(size >= 1 && size <= 1275);

        size = 99;
        // This is one sample short of the 320 frames per packet in opusMono, so the call must fail
        // and report a size of zero.
        QVERIFY(converter->encodeFrame(frame, 319, packet, sizeof packet, size) != 0);
        QCOMPARE(size, 0u);
    }

    void refusedBitRates()
    {
        LibopusConverterFactory factory;
        std::unique_ptr<OpusConverter> converter;
        QCOMPARE(factory.create(floatMono(), opusMono(), converter), 0);
        QVERIFY(converter->setEncodeBitRate(0) != 0);
        // Three billion is above the largest signed 32-bit value, 2147483647.
        QVERIFY(converter->setEncodeBitRate(3000000000u) != 0);
    }

    void refusedDescriptions_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addRow("integer samples") << Change([](auto &in, auto &) { in.formatFlags = 0x20; });
        QTest::addRow("16-bit samples") << Change([](auto &in, auto &) { in.bitsPerChannel = 16; });
        QTest::addRow("stereo") << Change([](auto &in, auto &out) {
            in.channelsPerFrame = 2;
            out.channelsPerFrame = 2;
        });
        QTest::addRow("output is not Opus")
            << Change([](auto &, auto &out) { out.formatId = AudioStreamDescription::LinearPcm; });
        QTest::addRow("rates differ") << Change([](auto &, auto &out) { out.sampleRate = 48000; });
        QTest::addRow("frame size Opus lacks")
            << Change([](auto &, auto &out) { out.framesPerPacket = 321; });
        QTest::addRow("rate Opus lacks") << Change([](auto &in, auto &out) {
            in.sampleRate = 44100;
            out.sampleRate = 44100;
            out.framesPerPacket = 882;
        });
    }

    void refusedDescriptions()
    {
        QFETCH(Change, change);
        AudioStreamDescription in = floatMono();
        AudioStreamDescription out = opusMono();
        change(in, out);
        LibopusConverterFactory factory;
        std::unique_ptr<OpusConverter> converter;
        // A refused description must return a nonzero status and leave the converter pointer
        // empty.
        QVERIFY(factory.create(in, out, converter) != 0);
        QVERIFY(!converter);
    }
};

// Runs without an application object, since nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestLibopusConverter)
#include "tst_libopus_converter.moc"
