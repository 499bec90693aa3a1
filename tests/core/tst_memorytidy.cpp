// The memory of a departed crowd is given back only while no machine acknowledges: never in
// the middle of a load, and once the load pauses; a few departures are not worth it.

#include "core/memorytidy.h"

#include <QTest>

using namespace veclan;

class TestMemoryTidy : public QObject {
    Q_OBJECT
private slots:
    void tidiesOnlyWhenIdle();
};

void TestMemoryTidy::tidiesOnlyWhenIdle()
{
    // While the machine loads, its count has grown every time it is looked at.
    std::uint64_t acks = 0;
    bool loading = false;
    MemoryTidy tidy([&] {
        if (loading)
            acks += 39;
        return acks;
    });
    const int idleMs = int(MemoryTidy::kIdle.count());

    // A few leave: nothing to do.
    tidy.departed(MemoryTidy::kCrowd - 1);
    QTest::qWait(3 * idleMs);
    QCOMPARE(tidy.tidied(), 0);

    // A crowd has left while a machine loads: not while its acknowledgements keep coming.
    loading = true;
    tidy.departed(1);
    QTest::qWait(5 * idleMs);
    QCOMPARE(tidy.tidied(), 0);
    // The load pauses: now.
    loading = false;
    QTRY_COMPARE_WITH_TIMEOUT(tidy.tidied(), 1, 30 * idleMs);
    // Once for the crowd, not again.
    QTest::qWait(3 * idleMs);
    QCOMPARE(tidy.tidied(), 1);
}

QTEST_GUILESS_MAIN(TestMemoryTidy)
#include "tst_memorytidy.moc"
