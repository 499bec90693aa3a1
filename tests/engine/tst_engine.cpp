/*
 * Brings the link up once on a fresh controller state and compares the bytes the recording sink
 * holds for P5, in order, with the nine expected.
 */
#include "engine/engine.h"
#include "support/recordingsink.h"

#include <QTest>

using namespace veclan;

class TestEngine : public QObject {
    Q_OBJECT
private slots:
    void initialisationStreams();
};

void TestEngine::initialisationStreams()
{
    ControllerState state;
    test::RecordingSink sink;
    Engine engine(state, sink);
    engine.InitLVS();
    QCOMPARE(sink.stream(Port::P5),
             (std::vector<std::uint8_t>{0x5F, 0x57, 0x5F, 0x57, 0x5F, 0x57, 0x5F, 0x57, 0x4F}));
}

QTEST_APPLESS_MAIN(TestEngine)
#include "tst_engine.moc"
