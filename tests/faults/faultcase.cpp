/*
 * Builds the random input for the fault cases and turns their measurements into a verdict and a
 * printed row. A case takes its memory and longest wait to outOfBounds, where an empty string
 * means a pass, and to reportCase, which prints the figures either way. Under the sanitizers
 * neither figure can fail a case.
 */
#include "faults/faultcase.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QStringList>

#include <cstring>

namespace veclan::test {

QByteArray randomFlood(qsizetype size)
{
    // The bytes may start uninitialized because the two loops write each one: for size 10, words
    // at 0 and 4, then single bytes at 8 and 9.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(QRandomGenerator::global()->generate());
    qsizetype i = 0;
    for (; i + 4 <= size; i += 4) {
        const quint32 word = random.generate();
        std::memcpy(bytes.data() + i, &word, 4);
    }
    for (; i < size; ++i)
        bytes[i] = static_cast<char>(random.bounded(256));
    return bytes;
}

QString outOfBounds(const VeclanChild::Memory &memory, double longestWaitMs)
{
    QStringList broken;
    if (!kSanitized && longestWaitMs >= kAnswerMs)
        broken << QStringLiteral("a connect waited %1 ms").arg(longestWaitMs, 0, 'f', 1);
    if (!kSanitized && memory.peakKiB >= kPeakKiB)
        broken << QStringLiteral("the program took %1 MiB").arg(memory.peakKiB / 1024);
    return broken.join(QStringLiteral("; "));
}

void reportCase(const QString &name, const VeclanChild::Memory &memory, double longestWaitMs,
                const QString &outcome)
{
    // The last call passes two strings at once, filling %5 and %6 together, so a percent marker
    // inside the outcome is not replaced.
    qInfo().noquote() << QStringLiteral("fault case%6 | %1 | peak %2 MiB (resident %3 MiB) | longest connect wait %4 ms | %5")
                             .arg(name)
                             .arg(double(memory.peakKiB) / 1024, 0, 'f', 1)
                             .arg(double(memory.residentKiB) / 1024, 0, 'f', 1)
                             .arg(longestWaitMs, 0, 'f', 1)
                             .arg(outcome, kSanitized ? QStringLiteral(" (sanitizers: figures not held to bounds)") : QString());
}

int errorsContaining(const VeclanChild::Tally &t, std::string_view part)
{
    int n = 0;
    // Each distinct text carries its own count, so repeats add up.
    for (const auto &[text, count] : t.errors)
        n += text.find(part) != std::string::npos ? count : 0;
    return n;
}

bool connectMachine(VeclanChild &veclan, RawClient (&machine)[3], int receiveBuffer)
{
    for (int i = 0; i < 3; ++i) {
        if (!machine[i].connectTo(veclan.port(i), receiveBuffer)
            || !veclan.takeConnected(machine[i].localPort(), kEventMs))
            return false;
    }
    return true;
}

} // namespace veclan::test
