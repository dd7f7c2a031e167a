// The command line as a new user meets it: the help of each command, errors that say what is
// wrong (and start with the program's name), the nearest command to a mistyped one, the manual
// page and the bash completion made from the same help.
#include <fstream>

#include <gtest/gtest.h>

#include "CliRunner.h"
#include "cli/Help.h"
#include "support/ExternalReaders.h"
#include "support/TestSupport.h"

namespace lyra {
namespace {

using namespace lyra::test;

// Fixture with only HOME, LANG and PATH; LANG fixes the English texts that are compared.
class HelpTest : public ::testing::Test {
protected:
    // Each run gets exactly FEnv, nothing inherited.
    TCliResult Cli(const std::vector<std::string>& args) { return RunCli(args, FEnv); }

    // Declared before FEnv, which is built from it; members are initialized in declaration order.
    TTempDir FDir;
    std::map<std::string, std::string> FEnv{
        {"HOME", (FDir / "home").string()}, {"LANG", "en_US.UTF-8"}, {"PATH", "/usr/bin:/bin"}};
};

// CommandHelps is the table the help is made from; for each entry --help, -h and "help NAME" must
// print the same text on standard output, with exit 0 and nothing on standard error.
TEST_F(HelpTest, EveryCommandHasItsHelpByFlagAndByHelpCommand) {
    for (const cli::TCommandHelp& command : cli::CommandHelps()) {
        const std::string name(command.Name);
        const auto flag = Cli({name, "--help"});
        EXPECT_EQ(flag.ExitCode, 0) << name << ": " << flag.Err;
        EXPECT_EQ(flag.Err, "");
        EXPECT_EQ(flag.Out.rfind("Usage: lyrasafe-cli " + name, 0), 0u) << flag.Out;
        // Every command lists at least the exit codes 0 and 1.
        EXPECT_NE(flag.Out.find("Exit codes:\n  0  done\n  1  error"), std::string::npos) << name;
        EXPECT_EQ(Cli({"help", name}).Out, flag.Out) << name;
        EXPECT_EQ(Cli({name, "-h"}).Out, flag.Out) << name;
    }
    // --help after a positional argument still shows the help instead of running the backup.
    const auto backup = Cli({"backup", "x", "--help"});
    EXPECT_EQ(backup.ExitCode, 0);
    EXPECT_NE(backup.Out.find("  --type db|files"), std::string::npos) << backup.Out;
    EXPECT_NE(backup.Out.find("  --library FILE"), std::string::npos) << backup.Out;
    // backup can be cancelled and can skip things, so it lists the codes 3 and 4.
    EXPECT_NE(backup.Out.find("  3  cancelled"), std::string::npos) << backup.Out;
    EXPECT_NE(backup.Out.find("  4  done, but something was skipped"), std::string::npos);
    // Commands that cannot be cancelled do not list it.
    EXPECT_EQ(Cli({"list", "--help"}).Out.find("  3  "), std::string::npos);

    // The overview names each command at the start of an indented line followed by a space, so a
    // name found only inside another word does not count.
    const auto overview = Cli({"--help"});
    EXPECT_EQ(overview.ExitCode, 0);
    for (const cli::TCommandHelp& command : cli::CommandHelps()) {
        EXPECT_NE(overview.Out.find("\n  " + std::string(command.Name) + " "), std::string::npos)
            << command.Name;
    }
    // No arguments at all is a usage error: exit 2 and the usage on standard error.
    const auto none = Cli({});
    EXPECT_EQ(none.ExitCode, 2);
    EXPECT_NE(none.Err.find("Usage: lyrasafe-cli COMMAND"), std::string::npos);
}

// Wrong command lines end with exit code 2 and a message that names the problem, after the
// program's name, and says where the command's help is.
TEST_F(HelpTest, ArgumentErrorsSayWhatIsWrong) {
    // Each case pairs a wrong command line with the exact first line of standard error it must
    // give.
    struct TCase {
        std::vector<std::string> Args;
        std::string Message;  // the first line of standard error
    };
    const TCase cases[] = {
        {{"backup", "x", "y"},
         "lyrasafe-cli: backup: unexpected argument 'y' (give only the name of the new backup; "
         "quote a name that holds spaces)"},
        {{"backup"}, "lyrasafe-cli: backup: give the name of the new backup"},
        {{"backup", "x", "--library"}, "lyrasafe-cli: --library needs a FILE"},
        {{"backup", "x", "--creator"}, "lyrasafe-cli: --creator needs a TEXT"},
        {{"backup", "x", "--settle-delay"},
         "lyrasafe-cli: --settle-delay needs a number of milliseconds (MS)"},
        {{"backup", "x", "--type", "all"}, "lyrasafe-cli: backup: --type is db or files"},
        {{"view", "x", "--frob"}, "lyrasafe-cli: view: unknown option '--frob'"},
        {{"catalog", "list", "--catalog"}, "lyrasafe-cli: --catalog needs a FILE"},
        {{"texts", "--language"}, "lyrasafe-cli: --language needs an ID"},
        {{"help", "nothing"}, "lyrasafe-cli: help: no command 'nothing'"},
    };
    // For each case: exit 2, the exact message, no whole usage, and a pointer to the help of the
    // command named first, e.g. "See 'lyrasafe-cli backup --help'." for the backup cases.
    for (const TCase& c : cases) {
        const auto result = Cli(c.Args);
        EXPECT_EQ(result.ExitCode, 2) << c.Message;
        ASSERT_FALSE(Lines(result.Err).empty()) << c.Message;
        EXPECT_EQ(Lines(result.Err)[0], c.Message);
        EXPECT_EQ(result.Err.find("Usage:"), std::string::npos) << "no whole help: " << result.Err;
        EXPECT_NE(result.Err.find("See 'lyrasafe-cli " + c.Args[0] + " --help'."),
                  std::string::npos)
            << result.Err;
    }
}

// Slips by a missing letter, two swapped letters or a capital each lead to the one meant command.
TEST_F(HelpTest, UnknownCommandSuggestsTheNearestOne) {
    const std::pair<std::string, std::string> slips[] = {{"bakup", "backup"},
                                                         {"lsit", "list"},
                                                         {"restor", "restore"},
                                                         {"confgi", "config"},
                                                         {"Delete", "delete"}};
    // The second argument shows that the suggestion comes before anything else of the command line
    // is looked at; nothing goes to standard output.
    for (const auto& [typed, meant] : slips) {
        const auto result = Cli({typed, "x"});
        EXPECT_EQ(result.ExitCode, 2);
        EXPECT_EQ(Lines(result.Err).at(0),
                  "lyrasafe-cli: unknown command '" + typed + "'; did you mean '" + meant + "'?");
        EXPECT_EQ(result.Out, "");
    }
    // A word near no command gets no suggestion: its message and one more line, two in all.
    const auto far = Cli({"frobnicate"});
    EXPECT_EQ(far.ExitCode, 2);
    EXPECT_EQ(Lines(far.Err).at(0), "lyrasafe-cli: unknown command 'frobnicate'");
    EXPECT_EQ(Lines(far.Err).size(), 2u) << far.Err;
    // A single letter is near no command either, and NearestCommand returns the empty string for
    // it.
    EXPECT_EQ(cli::NearestCommand("x"), "");
}

// Errors met while a command runs start with the program's name too.
TEST_F(HelpTest, RuntimeErrorsStartWithTheProgramsName) {
    // Each of these fails while running (a folder, file or backup that is not there): exit 1, and
    // every line of standard error, not only the first, starts with the program's name.
    const std::vector<std::vector<std::string>> commands = {
        {"view", "--folder", (FDir / "nothing").string()},
        {"import", (FDir / "nothing").string()},
        {"view", "Missing"},
        {"mdb", "tables", (FDir / "nothing.mdb").string()},
        {"library", "show", "--library", (FDir / "nothing.xml").string()},
    };
    for (const auto& args : commands) {
        const auto result = Cli(args);
        EXPECT_EQ(result.ExitCode, 1) << args[0];
        for (const std::string& line : Lines(result.Err)) {
            EXPECT_EQ(line.rfind("lyrasafe-cli: ", 0), 0u) << args[0] << ": " << line;
        }
    }
}

// Skipped where man is missing; the page is written to a file and rendered with man -l.
TEST_F(HelpTest, ManualPageRendersWithEveryCommand) {
    if (!HaveProgram("man")) GTEST_SKIP() << "man is not installed";
    const auto page = Cli({"help", "--man"});
    ASSERT_EQ(page.ExitCode, 0);
    const auto file = FDir / "lyrasafe-cli.1";
    WriteFile(file, page.Out);
    // 2>&1 puts the warnings of the renderer into Output, so finding no "warning" means the page
    // rendered cleanly; MANWIDTH=200 keeps the usage lines from wrapping, so they can be found
    // whole.
    const auto rendered =
        RunCommand("MANWIDTH=200 LANG=C man --warnings -l " + ShellQuote(file.string()) + " 2>&1");
    ASSERT_EQ(rendered.ExitCode, 0);
    EXPECT_EQ(rendered.Output.find("warning"), std::string::npos) << rendered.Output;
    EXPECT_NE(rendered.Output.find("lyrasafe-cli - back up a music library"), std::string::npos)
        << rendered.Output;
    // Every usage and option name of the help table must appear in the rendered page.
    for (const cli::TCommandHelp& command : cli::CommandHelps()) {
        for (const std::string_view usage : command.Usages) {
            EXPECT_NE(rendered.Output.find("lyrasafe-cli " + std::string(usage)), std::string::npos)
                << usage;
        }
        for (const cli::TOptionHelp& option : command.Options) {
            EXPECT_NE(rendered.Output.find(std::string(option.Name)), std::string::npos)
                << option.Name;
        }
    }
    // The page names the settings file by its usual place under ~, not by the test's folders.
    EXPECT_NE(rendered.Output.find("~/.config/lyrasafe/Lyrasafe.xml"), std::string::npos);
}

// bash -n first checks that the script parses at all.
TEST_F(HelpTest, BashCompletionOffersCommandsOptionsAndValues) {
    if (!HaveProgram("bash")) GTEST_SKIP() << "bash is not installed";
    const auto script = Cli({"help", "--bash-completion"});
    ASSERT_EQ(script.ExitCode, 0);
    const auto file = FDir / "lyrasafe-cli.bash";
    WriteFile(file, script.Out);
    EXPECT_EQ(RunCommand("bash -n " + ShellQuote(file.string())).ExitCode, 0);
    // What completing the last word of `line` offers.
    const auto complete = [&](const std::string& line) {
        // Sources the script, sets COMP_WORDS to the words of `line` and COMP_CWORD to the last
        // index, calls _lyrasafe_cli directly and prints COMPREPLY joined by spaces; the inner
        // ShellQuote keeps the file's path whole inside the outer quoted script.
        const std::string command =
            "bash -c " +
            ShellQuote("source " + ShellQuote(file.string()) + "; COMP_WORDS=(" + line +
                       "); COMP_CWORD=$((${#COMP_WORDS[@]}-1));"
                       " _lyrasafe_cli; echo \"${COMPREPLY[*]}\"");
        return RunCommand(command).Output;
    };
    // A prefix gives the one matching command.
    EXPECT_EQ(complete("lyrasafe-cli bac"), "backup\n");
    EXPECT_EQ(complete("lyrasafe-cli backup --ty"), "--type\n");
    // A trailing '' makes the last word empty, so every value of --type is offered.
    EXPECT_EQ(complete("lyrasafe-cli backup --type ''"), "db files\n");
    EXPECT_EQ(complete("lyrasafe-cli library ''"), "show demo snapshot\n");
    // Setting names are completed after "config get".
    EXPECT_EQ(complete("lyrasafe-cli config get Def"), "DefBackupType\n");
    EXPECT_EQ(complete("lyrasafe-cli help res"), "restore\n");
}

}  // namespace
}  // namespace lyra
