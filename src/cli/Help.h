// The help of lyrasafe-cli, kept in one table: the overview that `--help` prints, the help of each
// command (`COMMAND --help`, `help COMMAND`: usage, what it does, options, exit codes), the manual
// page lyrasafe-cli(1) and the bash completion, which the build makes from this same table so that
// they stay in step with the program. Also the wording of the command line's errors: the value an
// option needs, the nearest command to a mistyped one, and the program's name before every error.
// Thread affinity: any (constant data). Ownership: values.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lyra::cli {

// The program's name, which starts every error message.
inline constexpr std::string_view kProgramName = "lyrasafe-cli";

// The exit codes a command can end with, as bits.
enum TExitCodeSet : unsigned {
    kCodesUsual = 0x7,      // 0 done, 1 error, 2 wrong command line
    kCodesCancelled = 0x8,  // 3 cancelled (a question answered no, Ctrl-C)
    kCodesSkipped = 0x10,   // 4 done, but something was skipped
};

struct TOptionHelp {
    std::string_view Name;   // "--type"; "--yes, -y" for one with a short form
    std::string_view Value;  // what follows it ("db|files", "FILE"); empty for a flag
    std::string_view Text;   // what it does, one or more sentences
};

struct TCommandHelp {
    std::string_view Name;
    std::vector<std::string_view> Usages;  // each without the program's name: "backup NAME ..."
    std::string_view Summary;              // one line for the overview
    std::string_view Description;          // what it does; paragraphs separated by "\n\n"
    std::vector<TOptionHelp> Options;
    unsigned ExitCodes = kCodesUsual;
};

// Every command, in the order the overview lists them.
[[nodiscard]] std::span<const TCommandHelp> CommandHelps();
// The help of `name`, or null for no such command.
[[nodiscard]] const TCommandHelp* FindCommandHelp(std::string_view name);

// `lyrasafe-cli --help`: the usage, every command with its summary, the exit codes.
void PrintOverview(std::ostream& out);
// `lyrasafe-cli COMMAND --help`: its usage, description, options and exit codes.
void PrintCommandHelp(std::ostream& out, const TCommandHelp& command);
// The manual page lyrasafe-cli(1) in the man(7) language.
void PrintManPage(std::ostream& out);
// The bash completion of lyrasafe-cli.
void PrintBashCompletion(std::ostream& out);

// The command nearest to `typed` (a typing slip: a few letters wrong, missing, extra or swapped),
// or the empty text when none is near.
[[nodiscard]] std::string NearestCommand(std::string_view typed);
// What `option` needs as its value, for the message of a missing value ("FILE" for --library).
[[nodiscard]] std::string OptionValueName(std::string_view option);
// The message of an option given without its value: "--library needs a FILE".
[[nodiscard]] std::string MissingValue(std::string_view option);

// Writes `message` to `err` as an error: its control characters escaped (ShownMessage), and every
// line starting with the program's name and ": ".
void PrintError(std::ostream& err, std::string_view message);
// PrintError on standard error.
void PrintError(std::string_view message);

}  // namespace lyra::cli
