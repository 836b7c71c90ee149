// The command line split into main's arguments by the Microsoft C runtime's documented rules:
//   - arguments are separated by spaces and tabs;
//   - the first, the program's name, ends at the first space or tab outside double quotes; the
//     quotes themselves are dropped and backslashes are plain characters in it;
//   - in the others, double quotes group white space into an argument and are dropped; 2n
//     backslashes before a quote give n backslashes and the quote groups, 2n + 1 give n
//     backslashes and a literal quote; backslashes before anything else are plain characters;
//     inside quotes, two quotes in a row give one literal quote and the quotes go on.
#pragma once

// Splits line; returns the number of arguments. With argv and text null it only counts;
// otherwise argv receives the arguments and a null pointer after them (argc + 1 entries) and
// text their characters, each ending in a zero (at most the line's length + 1 characters).
int split_command_line(const char* line, char** argv, char* text);
