#pragma once

#include <QString>
#include <QStringList>

// What the command line asks of the console it runs in, where Windows and
// the rest differ.
namespace cli {

enum class Stream { out, err };

// Writes text that a Windows console shows whole, Chinese included: UTF-16
// to a console there, UTF-8 bytes to anything else (a pipe, a file, a Unix
// terminal).
void put(Stream stream, const QString& text);

// True when the stream is a terminal, where a line can be redrawn in place.
bool is_terminal(Stream stream);

// From now on Ctrl+C, and what stops a console program as it does, only sets
// interrupted(): the run stops, its photos whole; the photos in flight, up to
// two a core, are written first. A second one ends the program at once: the
// photos are whole by their rename, and part files are left for the sweep.
void catch_interrupts();
bool interrupted();

// Ends the program by the interrupt it received, once the summary is out, so
// that a shell sees it stopped (on Linux the signal again, with its default
// action: status 130, 143 or 129); else, and on Windows, returns status.
int end_as_interrupted(int status);

// The video arguments, with wildcards in their file names expanded where the
// shell leaves that to the program.
QStringList expand_wildcards(const QStringList& arguments);

}  // namespace cli
