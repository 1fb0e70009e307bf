/*
 * Builds the bash completion script as one string from a parser whose commands and options are
 * already defined. BashCompletion walks the subcommands and has OptionNames turn each one's
 * options into the word list for that command's branch of a shell case. The resulting script finds
 * the command word first, then looks at the word before the cursor, and last offers option names
 * or files.
 */
#include "tools/gifimport/completion.h"

#include <CLI/CLI.hpp>
#include <set>
#include <string>
#include <vector>

namespace gifimport {

namespace {

// Every name of the options of pCommand ("-v --verbose ..."), help
// included, sorted.
std::string OptionNames(const CLI::App* pCommand)
{
    // The set sorts the names and drops duplicates, so the order in which options are defined does
    // not change the script.
    std::set<std::string> names;
    for (const CLI::Option* pOption : pCommand->get_options()) {
        for (const std::string& s : pOption->get_snames())
            names.insert("-" + s);
        for (const std::string& s : pOption->get_lnames())
            names.insert("--" + s);
    }
    std::string sNames;
    for (const std::string& s : names)
        sNames += (sNames.empty() ? "" : " ") + s;
    return sNames;
}

}  // namespace

std::string BashCompletion(const CLI::App& app)
{
    std::string sCommands;
    std::string sCases;
    // The empty filter selects every defined subcommand; called without an argument,
    // get_subcommands would give only those met on the command line.
    for (const CLI::App* pCommand : app.get_subcommands({})) {
        const std::string& sName = pCommand->get_name();
        sCommands += (sCommands.empty() ? "" : " ") + sName;
        if (sName == "completion")
            sCases += "        completion) COMPREPLY=($(compgen -W \"bash " + OptionNames(pCommand) +
                      "\" -- \"$cur\")); return ;;\n";
        else
            sCases += "        " + sName + ") opts=\"" + OptionNames(pCommand) + "\" ;;\n";
    }
    // The options listed under "case $prev" are fixed text, unlike the generated lists, so a new
    // option that takes a value gets its own completion only when it is added there.
    std::string s =
        "# bash completion for gifimport, written by `gifimport completion bash`\n"
        "# from the program's own option definitions.\n"
        "_gifimport()\n"
        "{\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} cmd= opts= i\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        case ${COMP_WORDS[i]} in\n"
        "        -*) ;;\n"
        "        *) cmd=${COMP_WORDS[i]}; break ;;\n"
        "        esac\n"
        "    done\n"
        "    if [[ -z $cmd ]]; then\n"
        "        COMPREPLY=($(compgen -W \"" +
        sCommands + " " + OptionNames(&app) +
        "\" -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    case $cmd in\n" +
        sCases +
        "        *) return ;;\n"
        "    esac\n"
        "    case $prev in\n"
        "    -o | --out) COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n"
        "    --size | --index | -j | --jobs | --max-errors) return ;;\n"
        "    esac\n"
        "    if [[ $cur == -* ]]; then\n"
        "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
        "    else\n"
        "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        "    fi\n"
        "}\n"
        "complete -o filenames -F _gifimport gifimport\n";
    return s;
}

}  // namespace gifimport
