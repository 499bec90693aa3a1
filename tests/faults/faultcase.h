#pragma once

// What every fault case shares: floods of random bytes, bounds, and its row in the table of cases
// (the case, the program's peak memory, the longest time a connect waited, the outcome).

#include "faults/veclanchild.h"
#include "support/rawclient.h"
#include "support/sanitized.h"

#include <QByteArray>
#include <QString>

#include <string_view>

namespace veclan::test {

// Generous bounds, far beyond what a healthy program needs: a case that reaches one is broken.
constexpr int kEventMs = 10000;
constexpr int kLoadMs = 60000;
constexpr double kAnswerMs = 100;       // the longest a connect may wait for its answer
constexpr qint64 kPeakKiB = 200 * 1024; // the most memory the program may take

// Under the sanitizers (support/sanitized.h) the cases still show that nothing crashes, hangs
// or goes wrong, with smaller floods to keep the suite quick, and report the figures without
// holding them to the bounds.
constexpr int kFloodDivisor = kSanitized ? 4 : 1;

// Random bytes by the megabyte, four at a time.
QByteArray randomFlood(qsizetype size);

// Empty when the figures keep the bounds (or a sanitizer build does not hold them to it);
// otherwise what broke them.
QString outOfBounds(const VeclanChild::Memory &memory, double longestWaitMs);

// How many error lines hold the given text.
int errorsContaining(const VeclanChild::Tally &t, std::string_view part);

// The machine played by three plain clients, each connected and logged in turn; false when one
// is not. receiveBuffer, when given, makes the system hold only that much for each of them.
bool connectMachine(VeclanChild &veclan, RawClient (&machine)[3], int receiveBuffer = 0);

// One row of the table, on the test's output.
void reportCase(const QString &name, const VeclanChild::Memory &memory, double longestWaitMs,
                const QString &outcome);

} // namespace veclan::test
