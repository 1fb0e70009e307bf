// Shell completion for gifimport, written from the parser's own option
// definitions, so that it cannot drift from them.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace gifimport {

// A bash completion script for the program whose parser is app (every
// command's options defined): commands, each command's options, folders
// after -o/--out, files elsewhere. zsh reads it too, through bashcompinit.
std::string BashCompletion(const CLI::App& app);

}  // namespace gifimport
