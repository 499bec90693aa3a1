#pragma once

// The notes that end a transfer's summary: for each pattern of the wire that points to a known
// mistake of an emulator, what the wire showed and what to try, a sentence or two for the
// emulator's author to read. They are the one text of a trace in the user's language: every
// other part of a line, the word "note" before the sentence among them, is read by scripts and
// stays as the grammar has it in every locale. Each sentence is a whole English pattern
// (engine/placeholders.h), so that a translation orders its words and numbers as its language
// does; they are marked in tracenotes.cpp for veclan's catalogue (lupdate, in the context
// kNotesContext) and for veclan-probe's (xgettext).

#include <string>
#include <vector>

namespace veclan::trace {

// A text in the user's language: the English source in, its translation in UTF-8 out. Each
// program gives its own (Qt's catalogue for veclan, gettext's for the probe); none: English.
using Translate = std::string (*)(const char *source);

// Where veclan's catalogue holds the sentences.
inline constexpr char kNotesContext[] = "TraceNotes";

// A connect that may have started the link again: the client that connected ("P7#2"; empty:
// none), and the one it joined on its port ("P5#1"), when it was an extra client.
struct Connect {
    std::string client;
    std::string beside;
};

// What a transfer showed of the patterns.
struct NoteFacts {
    long early = 0;              // acknowledgements before the strobe they answer
    long firstEarlyAck = 0;
    long firstEarlyFrame = 0;    // the frame whose strobes the first one came before
    Connect firstExtra;          // the first extra client, beside its port's first
    long reinits = 0;            // link initialisations during the transfer
    long reinitAck = 0;          // the acknowledgement at the first of them
    long reinitOffset = 0;       // the image offset the transfer goes on from
    Connect reinitAfter;         // the connect before the first of them
    bool quietAfterHandshake = false;
};

// One sentence for each pattern the facts show, in the order of the fields.
std::vector<std::string> notes(const NoteFacts &facts, Translate translate);

} // namespace veclan::trace
