/*
 * Turns the facts gathered about a transfer into finished sentences. notes() tests each fact and
 * calls the builder for its pattern, which picks an English source, has Wording translate it and
 * only then fills in numbers and client names, so a catalogue is asked for the unfilled pattern.
 * The placeholders are numbered by position, so each pattern and the argument list of its builder
 * must change together. Nothing is kept between calls.
 */
#include "trace/tracenotes.h"

#include "engine/placeholders.h"

#include <array>
#include <string_view>

// Marks a sentence for translation: lupdate finds it by this name, xgettext by the keyword
// QT_TRANSLATE_NOOP:2 (tests/app/probe_translations_check.sh). The trace is plain C++, so the
// macro is Qt's own identity, defined here; the context must stay kNotesContext.
#define QT_TRANSLATE_NOOP(context, text) text

namespace veclan::trace {

namespace {

// Without a count the numbering starts at the acknowledgement: %1 is the ack and %2 the frame,
// where kEarlyMany has the count as %1 and both others one place later.
constexpr const char *kEarlyOnce = QT_TRANSLATE_NOOP(
    "TraceNotes",
    "The machine acknowledged once before the strobe it answers was sent (first at ack %1, before the strobes of "
    "frame %2): it must write one zero to P5 for each strobe, after the strobe has come.");
constexpr const char *kEarlyMany = QT_TRANSLATE_NOOP(
    "TraceNotes",
    "The machine acknowledged %1 times before the strobe it answers was sent (first at ack %2, before the strobes "
    "of frame %3): it must write one zero to P5 for each strobe, after the strobe has come.");
constexpr const char *kEarlyAdvice = QT_TRANSLATE_NOOP(
    "TraceNotes", "Check that it does not acknowledge on a timer of its own, or twice for one strobe.");

// %1 is the port, %2 the client that was there already and %3 the newcomer: "P5", "P5#1" and
// "P5#2", for example.
constexpr const char *kExtraClient = QT_TRANSLATE_NOOP(
    "TraceNotes",
    "A second client connected to %1 while %2 was connected (%3): the controller sends to the first client of a "
    "port only, takes the bytes of every client as the machine's, and initialises the link again whenever a "
    "connect finds the other ports and the image ready. Let only the emulator connect, once per port.");

// By how often the link was initialised again (once, more), then by what came before the first
// time: no connect, a connect, an extra client's connect.
constexpr std::array<std::array<const char *, 3>, 2> kReinit{{
    {QT_TRANSLATE_NOOP("TraceNotes",
                       "The link was initialised again once during the transfer, the first time at ack %1 with no "
                       "connect before it (an image loaded again?): the machine must answer a new handshake each "
                       "time, and the transfer goes on from image offset %2."),
     QT_TRANSLATE_NOOP("TraceNotes",
                       "The link was initialised again once during the transfer, the first time at ack %1, after "
                       "%2 connected: the machine must answer a new handshake each time, and the transfer goes on "
                       "from image offset %3."),
     QT_TRANSLATE_NOOP("TraceNotes",
                       "The link was initialised again once during the transfer, the first time at ack %1, after "
                       "%2 connected beside %3: the machine must answer a new handshake each time, and the "
                       "transfer goes on from image offset %4.")},
    {QT_TRANSLATE_NOOP("TraceNotes",
                       "The link was initialised again %1 times during the transfer, the first time at ack %2 with "
                       "no connect before it (an image loaded again?): the machine must answer a new handshake each "
                       "time, and the transfer goes on from image offset %3."),
     QT_TRANSLATE_NOOP("TraceNotes",
                       "The link was initialised again %1 times during the transfer, the first time at ack %2, "
                       "after %3 connected: the machine must answer a new handshake each time, and the transfer "
                       "goes on from image offset %4."),
     QT_TRANSLATE_NOOP("TraceNotes",
                       "The link was initialised again %1 times during the transfer, the first time at ack %2, "
                       "after %3 connected beside %4: the machine must answer a new handshake each time, and the "
                       "transfer goes on from image offset %5.")},
}};
constexpr const char *kReinitAdvice = QT_TRANSLATE_NOOP(
    "TraceNotes", "Keep the emulator's three connections open, and no other client on the ports, for the whole load.");

// The two figures belong together: 0.4 ms at ten times the speed is 4 ms at the real one, and
// 12,000 cycles in 4 ms make 3 million a second. There are no placeholders, so notes() uses the
// text without arg().
constexpr const char *kQuiet = QT_TRANSLATE_NOOP(
    "TraceNotes",
    "The machine went quiet right after the answer to its first acknowledgement: the Vector's boot loader waits "
    "only about 12,000 of its cycles for that answer (0.4 ms of wall time at ten times the real speed), then falls "
    "back to its link wait and stays there. Hold the emulated clock after each write to P5 until the answer has "
    "arrived, or keep the emulated speed near the real one while loading.");

// The sources in the user's language, or as they are without a translation.
class Wording {
public:
    explicit Wording(Translate translate) : translate_(translate) {}

    // A null translate_ is allowed and gives the English source, so the builders need no check of
    // their own.
    std::string operator()(const char *source) const { return translate_ ? translate_(source) : source; }

private:
    Translate translate_;
};

// Plain digits, without thousands separators in any locale.
std::string number(long n)
{
    return std::to_string(n);
}

std::string early(const NoteFacts &f, const Wording &say)
{
    const std::string ack = number(f.firstEarlyAck);
    const std::string frame = number(f.firstEarlyFrame);
    // Only a count of exactly 1 takes the singular. With early 3, firstEarlyAck 5 and
    // firstEarlyFrame 2 the arguments are 3, 5 and 2; with early 1 they are just 5 and 2.
    const std::string what = f.early == 1 ? arg(say(kEarlyOnce), {ack, frame})
                                          : arg(say(kEarlyMany), {number(f.early), ack, frame});
    return what + ' ' + say(kEarlyAdvice);
}

std::string extraClient(const NoteFacts &f, const Wording &say)
{
    const std::string &client = f.firstExtra.client;
    // "P7#2" gives "P7"; a name without "#" is kept whole, since substr then runs to the end.
    const std::string port = client.substr(0, client.find('#'));
    return arg(say(kExtraClient), {port, f.firstExtra.beside, client});
}

std::string reinit(const NoteFacts &f, const Wording &say)
{
    const Connect &c = f.reinitAfter;
    // The second index of kReinit: 0 for no client, 1 for a client alone, 2 for one beside
    // another. A beside must come with a client: the loop below would add it as an argument even
    // for cause 0, whose patterns have no place for a name.
    const std::size_t cause = c.client.empty() ? 0 : c.beside.empty() ? 1 : 2;
    const char *pattern = kReinit[f.reinits == 1 ? 0 : 1][cause];
    // The arguments in the English order, those the pattern has: the count (once: none), the
    // ack, the connect's clients, the offset.
    const std::string count = number(f.reinits);
    const std::string ack = number(f.reinitAck);
    const std::string offset = number(f.reinitOffset);
    // The arguments are views, so count, ack and offset are named strings that live until arg()
    // has run; a temporary from number() would be gone by then.
    std::vector<std::string_view> args;
    if (f.reinits != 1)
        args.push_back(count);
    args.push_back(ack);
    // The same emptiness tests that chose the pattern decide which names are added, which keeps
    // the arguments in step with its placeholders. With 3 reinits, client "P7#2" and beside "P7#1"
    // the pattern is kReinit[1][2], and its %1 to %5 are 3, the ack, "P7#2", "P7#1" and the
    // offset.
    for (const std::string *name : {&c.client, &c.beside}) {
        if (!name->empty())
            args.push_back(*name);
    }
    args.push_back(offset);
    return arg(say(pattern), args) + ' ' + say(kReinitAdvice);
}

} // namespace

// Facts left at their defaults give an empty list. The tests also guard the builders, which would
// word a count of 0 as a plural, "0 times".
std::vector<std::string> notes(const NoteFacts &facts, Translate translate)
{
    const Wording say(translate);
    std::vector<std::string> s;
    if (facts.early)
        s.push_back(early(facts, say));
    // There is no count of extra clients: a non-empty name is what says that one was seen.
    if (!facts.firstExtra.client.empty())
        s.push_back(extraClient(facts, say));
    if (facts.reinits)
        s.push_back(reinit(facts, say));
    if (facts.quietAfterHandshake)
        s.push_back(say(kQuiet));
    return s;
}

} // namespace veclan::trace
