#pragma once
// Where the agent's own terminal lines go (the executor's audit line, the image installer's
// progress, the image scanner's warnings): the sink it is handed. main hands in standard
// output; tests hand in one that keeps the text. The standard log has its own stream.

#include <string_view>

namespace ostvane {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Writes the text as it is; the caller has escaped whatever came from outside.
  virtual void write(std::string_view text) = 0;
};

// Standard output, flushed after every write, so that a line is out before the output of the
// child it announces.
OutputSink& standardOutput();

// Standard error, the same way: where progress goes when standard output holds an export.
OutputSink& standardError();

}  // namespace ostvane
