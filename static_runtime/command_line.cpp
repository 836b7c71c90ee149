/*
 * Walks the line once through an Output whose null pointers turn storing into mere counting, so
 * both kinds of call parse identically. A simple loop takes the program's name and a
 * backslash-aware one the rest; both bracket each argument with begin_argument and end_argument.
 */
#include "static_runtime/command_line.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

struct Output {
  char** argv;
  char* text;
  int count;
};

void put(Output* output, char c) {
  if (output->text) *output->text++ = c;
}

void begin_argument(Output* output) {
  // Must run before the argument's first put, which moves text on.
  if (output->argv) output->argv[output->count] = output->text;
}

void end_argument(Output* output) {
  put(output, '\0');
  ++output->count;
}

}  // namespace

int split_command_line(const char* line, char** argv, char* text) {
  Output output = {argv, text, 0};
  const char* at = line;

  // The program's name.
  begin_argument(&output);
  bool quoted = false;
  for (; *at && (quoted || !is_blank(*at)); ++at) {
    if (*at == '"')
      quoted = !quoted;
    else
      put(&output, *at);
  }
  end_argument(&output);

  for (;;) {
    while (is_blank(*at)) ++at;
    if (!*at) break;
    begin_argument(&output);
    quoted = false;
    while (*at && (quoted || !is_blank(*at))) {
      int backslashes = 0;
      while (*at == '\\') {
        ++backslashes;
        ++at;
      }
      if (*at != '"') {
        for (; backslashes > 0; --backslashes) put(&output, '\\');
        // A blank or the line's end right after the backslashes is left for the loop condition,
        // which then ends the argument.
        if (*at && (quoted || !is_blank(*at))) put(&output, *at++);
        continue;
      }
      // Three backslashes before a quote put one and leave one, making the quote literal; four put
      // two and leave none.
      for (; backslashes >= 2; backslashes -= 2) put(&output, '\\');
      if (backslashes == 1) {
        put(&output, '"');
      } else if (quoted && at[1] == '"') {
        put(&output, '"');
        ++at;
      } else {
        quoted = !quoted;
      }
      ++at;
    }
    end_argument(&output);
  }
  if (output.argv) output.argv[output.count] = nullptr;
  return output.count;
}
