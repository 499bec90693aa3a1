/*
 * Runs the program from the claim on its ports to its exit status. The steps that can end the
 * launch early, the hand-over and then the trace, come before the front end is built, wired and
 * started.
 */
#include "frontend/session.h"

#include "frontend/automation.h"
#include "frontend/descriptorlimit.h"
#include "frontend/handover.h"
#include "frontend/startup.h"
#include "frontend/terminationsignals.h"
#include "frontend/tracefile.h"
#include "core/controllerthread.h"
#include "trace/tracewriter.h"

#include <QCoreApplication>

namespace veclan {

int runSession(const Options &options, const FrontEndMaker &make)
{
    raiseDescriptorLimit();
    HandOver handOver;
    // Claimed before the trace is opened, so a launch that hands over leaves the trace file
    // untouched.
    if (const HandOver::Outcome outcome = handOver.claim(options); outcome != HandOver::Outcome::Serving)
        return outcome == HandOver::Outcome::HandedOver ? 0 : 1;
    std::unique_ptr<TraceWriter> trace = openTrace(options);
    if (!options.trace.isEmpty() && !trace)
        return 2;
    // Declared before startup and so destroyed after it: Startup's destructor still calls detach()
    // on it.
    const std::unique_ptr<FrontEnd> frontEnd = make();
    Startup startup(*frontEnd, options);
    if (trace)
        startup.controller().setTrace(std::move(trace));
    // SIGINT, SIGTERM and SIGHUP end the program as its operator would, through the close
    // query, with status 0.
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &terminationSignals,
                     [&] { frontEnd->quit(); });
    handOver.setTaker([&](const QString &path) { return frontEnd->takeHandOver(path); });
    handOver.follow(startup.controller());
    frontEnd->create();
    startup.automation().loadInitial();
    frontEnd->begin();
    const int status = QCoreApplication::exec();
    // A nonzero status from the event loop wins; otherwise the automation's decides.
    return status != 0 ? status : startup.automation().exitStatus();
}

} // namespace veclan
