/*
 * Holds the help for every command in one static table, kHelps, and renders it four ways: the
 * overview, one command's help, a man(7) page and a bash completion script. It also finds the
 * nearest command to a mistyped one, says what value an option is missing, and prints errors. Each
 * entry carries its usages, a summary, a description split into paragraphs on blank lines, its
 * options, and a bitmask that selects rows of kExitCodes. Plain help wraps at 79 columns through
 * PrintWrapped, the man page escapes through Roff, and the completion script derives option values
 * and action words from the same entries, so an entry added to kHelps reaches every output.
 */
#include "cli/Help.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "cli/TerminalText.h"
#include "text/Settings.h"
#include "text/Utility.h"

namespace lyra::cli {
namespace {

// What the commands on backups share.
#ifdef _WIN32
const TOptionHelp kLibrary{"--library", "FILE",
                           "the music library to use, an iTunes Library XML file (default: the "
                           "environment variable LYRASAFE_LIBRARY, else the music application "
                           "itself, through COM)"};
const TOptionHelp kSettleDelay{"--settle-delay", "MS",
                               "wait MS milliseconds after opening the library before the job "
                               "starts (default 3000 for the music application, 0 for a library "
                               "file)"};
#else
// Which pair of library options is compiled depends on _WIN32; the chosen text reaches the help,
// the man page and the completion alike.
const TOptionHelp kLibrary{"--library", "FILE",
                           "the music library to use, an iTunes Library XML file (default: the "
                           "environment variable LYRASAFE_LIBRARY, else the demo library)"};
const TOptionHelp kSettleDelay{"--settle-delay", "MS",
                               "wait MS milliseconds after opening the library before the job "
                               "starts (default 0: the stand-in library needs no wait)"};
#endif
// The shared entries are placed in several commands' option lists; AllOptions keeps each name
// once.
const TOptionHelp kYes{"--yes, -y", "", "answer yes to every question"};
// Not in any command's Options: PrintCommandHelp appends it to every command's list, and the man
// page describes --help once in its OPTIONS section, so AllOptions and everything built on it
// never see it.
const TOptionHelp kHelp{"--help, -h", "", "show this help"};
// Only backup and update use this entry; restore and delete give --dry-run their own text. Since
// backup comes first in kHelps, AllOptions finds this entry under the name --dry-run.
const TOptionHelp kPlanDryRun{"--dry-run", "",
                              "say what the job would store, copy and skip, and why, without "
                              "writing anything: no backup folder, no catalog row, no media copy "
                              "(exit 4 when something would be skipped, 1 when the drive is too "
                              "small)"};
// As with --dry-run, this is the entry AllOptions keeps for --json, ahead of the --json entries of
// list, view and check.
const TOptionHelp kJobJson{"--json", "",
                           "print the job's summary as JSON on standard output (the counts, and "
                           "each item skipped with its reason code); progress, questions and "
                           "messages go to standard error"};

// One entry per command, in the order the overview, the man page and the completion list them:
// name, usages (each starting with the name, which ActionsOf relies on), summary, description,
// options and exit-code mask. Paragraphs in a description are separated by "\n\n", which
// PrintParagraphs and ManParagraphs split on; a word in a usage with upper-case letters and no
// lower-case ones is a placeholder, set in italics in the man page.
const std::vector<TCommandHelp> kHelps = {
    {"help",
     {"help [COMMAND]", "help --man", "help --bash-completion"},
     "this overview, or the help of one command",
     "Without a COMMAND, prints the overview of every command; with one, that command's usage, "
     "options and exit codes (as COMMAND --help does).\n\n"
     "--man prints the manual page lyrasafe-cli(1) and --bash-completion the completion script "
     "for bash; the build installs both.",
     {},
     kCodesUsual},
    {"backup",
     {"backup NAME [--creator TEXT] [--type db|files] [--dry-run] [--json]"},
     "make a new backup of the library",
     "Makes a new backup called NAME of every track and playlist of the music library, in the "
     "folder NAME under the backup folder (see config), and adds it to the catalog. A backup of "
     "type files also copies every track's media file into it, sorted into artist and album "
     "folders. Tracks and playlists that cannot be backed up (a missing file, a text too long for "
     "the "
     "file format) are skipped; the summary at the end lists them with the reason.",
     {{"--creator", "TEXT", "who made the backup, as the list shows it"},
      {"--type", "db|files",
       "db: the database only; files: the database and a copy of every media file (default: the "
       "configured default type)"},
      kPlanDryRun,
      kJobJson,
      kLibrary,
      kYes,
      kSettleDelay},
     kCodesUsual | kCodesCancelled | kCodesSkipped},
    {"list",
     {"list [--json]"},
     "the backups of the catalog, as the window lists them",
     "Prints a header line and one line per backup of the catalog, with tabs between the "
     "columns: name, backup time (ISO 8601), creator, type, and the track count with the total "
     "size.",
     {{"--json", "",
       "print a JSON array of the backups instead: name, time (ISO 8601 with the offset from "
       "UTC), creator, type (db or files), tracks, playlists, size (bytes) and folder"}},
     kCodesUsual},
    {"view",
     {"view NAME [--playlist NAME] [--json]", "view --folder DIR [--playlist NAME] [--json]"},
     "a backup's playlists, or the tracks of one of them",
     "Prints the playlist tree of a backup of the catalog (NAME) or of the backup in a folder "
     "(DIR), indented by depth; with --playlist, the tracks of that playlist with the viewer's "
     "columns, separated by tabs.",
     {{"--folder", "DIR", "the backup in DIR, which need not be in the catalog"},
      {"--playlist", "NAME", "the tracks of the first playlist of that name"},
      {"--json", "",
       "print JSON instead: the tree as nested playlists (name, kind, tracks, children), or the "
       "playlist's tracks with their details (times in ISO 8601, sizes in bytes)"}},
     kCodesUsual},
    {"check",
     {"check NAME [--read-data] [--json]", "check --folder DIR [--read-data] [--json]"},
     "whether a backup is whole",
     "Checks the backup NAME of the catalog, or the backup in DIR: reads its database whole and "
     "checks its structure; compares the catalog row's counts and size with the database; finds "
     "every media copy inside the backup folder (as a restore would: no symbolic link is "
     "followed) as a file of the recorded size; for a backup of the database only, looks for "
     "each track's original file. With --read-data, also reads every media copy and compares it "
     "with the checksum recorded when it was made (backups made by earlier versions record none, "
     "and the summary says so). Every problem is printed on its own line with the track and the "
     "file; the exit code is 0 when the backup is whole and 1 when anything is wrong.",
     {{"--folder", "DIR", "the backup in DIR, which need not be in the catalog"},
      {"--read-data", "", "also compare every media copy's content with its checksum"},
      {"--json", "", "print what was looked at and every problem as JSON instead"}},
     kCodesUsual | kCodesCancelled},
    {"update",
     {"update NAME [--dry-run] [--json]"},
     "make a backup anew from the library",
     "Makes the backup NAME anew from the library as it is now, in the same folder and of the "
     "same type, and updates its catalog row. The old backup is kept aside until the new one is "
     "complete, and put back when the update fails or is cancelled. A \"DB and Files\" update "
     "copies only the media files of new and changed tracks and takes the others over from the "
     "old backup.",
     {kPlanDryRun, kJobJson, kLibrary, kYes, kSettleDelay},
     kCodesUsual | kCodesCancelled | kCodesSkipped},
    {"restore",
     {"restore NAME [--files-only] [--dry-run] [--json]",
      "restore --folder DIR [--files-only] [--dry-run] [--json]"},
     "empty the library and put a backup back into it",
     "Asks for confirmation, empties the music library and puts back the tracks and playlists of "
     "the backup NAME of the catalog, or of the backup in DIR (without a question, as the "
     "window's Restore from Folder), with the details the backup recorded for each track (play "
     "counts, ratings, dates, comments ...) unless --files-only or the setting "
     "RestoreTrackDetails says otherwise. Tracks whose media file cannot be found are skipped; "
     "the summary at the end lists them with the reason.",
     {{"--folder", "DIR", "the backup in DIR, which need not be in the catalog"},
      {"--files-only", "", "put back only the files and addresses, as the library reads them"},
      {"--dry-run", "",
       "check the backup and the library as the restore does and say what would come back, what "
       "the library would lose and why, without asking and without changing anything (exit 4 "
       "when a track would not come back)"},
      kJobJson,
      kLibrary,
      kYes,
      kSettleDelay},
     kCodesUsual | kCodesCancelled | kCodesSkipped},
    {"delete",
     {"delete NAME [--dry-run [--json]]"},
     "remove a backup: its catalog row and its files",
     "Asks for confirmation, then removes what the backup owns on disk (its snapshot, its media "
     "copies and the folders left empty) and then its catalog row. Other files in its folder stay "
     "where they are, and so do the media copies that the music library still uses (after a "
     "restore that left its files in the backup folder). When the backup's own files cannot all "
     "be removed, its row stays and the command fails.",
     {{"--dry-run", "",
       "say which files would be removed (with their size) and which would stay, without asking "
       "and without changing anything"},
      {"--json", "", "with --dry-run: print that as JSON"},
      kYes},
     kCodesUsual | kCodesCancelled},
    {"import",
     {"import DIR"},
     "add the backup in DIR to the catalog",
     "Adds the backup kept in DIR (a folder holding iTunes.mdb) to the catalog, with the name, "
     "time and counts recorded in it, and prints its row.",
     {},
     kCodesUsual},
    {"recover",
     {"recover NAME", "recover NAME --put-back", "recover NAME --discard"},
     "finish an interrupted job, or deal with a NAME_bak folder",
     "Every command first finishes or undoes a backup, update or delete that was interrupted "
     "(a power cut, a kill): recover NAME does only that, for one backup. A NAME_bak folder "
     "beside the backup that no interrupted job explains is described instead of being removed: "
     "--put-back puts it in the backup's place (the backup there is then removed, but for the "
     "files the music library still uses), --discard removes it (keeping those files too). NAME "
     "is a backup's name or folder.",
     {{"--put-back", "", "put the NAME_bak folder back in place of the backup"},
      {"--discard", "", "remove the NAME_bak folder"}},
     kCodesUsual},
    {"config",
     {"config", "config get KEY", "config set KEY VALUE", "config unset KEY", "config path"},
     "show or change the settings the window's Options dialog sets",
     "Without an action, prints every setting with its value, one KEY<TAB>VALUE line each, and "
     "marks those that take their default because the settings file does not hold them. get "
     "prints one value, set changes one, unset returns one to its default, and path prints "
     "where the settings file is. Keys compare without regard to letter case. The window "
     "program and lyrasafe-cli share the file; a window that is open writes its own values when "
     "its Options dialog is confirmed.",
     {},
     kCodesUsual},
    {"texts",
     {"texts [--language ID]"},
     "every text of the program in one language",
     "Prints every key of the program's text table with its text, one KEY<TAB>TEXT line each, in "
     "the configured language or the one given.",
     {{"--language", "ID", "a language identifier: 1033 English, 1036 French, 2052 Chinese"}},
     kCodesUsual},
    {"library",
     {"library show [--library FILE]", "library demo DIR",
      "library snapshot OUT.mdb [--library FILE] [--timing]"},
     "the music library: its counts, the demo library, a snapshot",
     "show prints the counts of tracks and playlists of the library and its playlist tree. demo "
     "writes the demo library (an iTunes Library XML file and its media files) into DIR. "
     "snapshot writes what a backup stores of the library, without media copies, into a new "
     "database OUT.mdb.",
     {kLibrary, {"--timing", "", "snapshot: also say where the time went"}},
     kCodesUsual},
    {"catalog",
     {"catalog list [--catalog FILE]"},
     "the catalog's rows, for scripts",
     "Prints every row of the catalog, one line each with tabs between the fields: ID, name, "
     "time (ISO 8601: 2026-12-15T16:25:46+01:00), creator, type (db or db+files), track count, "
     "total size in bytes, playlist count and folder.",
     {{"--catalog", "FILE", "this catalog instead of the user's"}},
     kCodesUsual},
    {"mdb",
     {"mdb tables FILE [--system]", "mdb schema FILE [TABLE] [--system]",
      "mdb dump FILE [TABLE...] [--system] [--storage-order]", "mdb check FILE",
      "mdb create snapshot|catalog FILE", "mdb load FILE TABLE"},
     "read, check and write Jet 4 database files",
     "tables lists the tables of a Jet 4 (.mdb) file, schema their columns and indexes, dump "
     "their rows as JSON lines, and check reads everything and reports problems. create writes "
     "an empty snapshot or catalog database; load inserts the JSON lines of standard input (in "
     "the form dump writes) into TABLE in one transaction.",
     {{"--system", "", "include the system tables"},
      {"--storage-order", "", "dump: list rows where their bytes lie, not in row order"}},
     kCodesUsual},
};

// The exit codes, in the order of their numbers.
struct TExitCodeHelp {
    // The number printed in the help and the man page.
    int Code;
    // The flag tested against a command's ExitCodes mask; the first three rows use literal bits,
    // the last two the named masks.
    unsigned Bit;
    std::string_view Text;
};
// PrintExitCodes walks these rows in order and prints only those whose Bit is in the mask it is
// given; a mask of kCodesSkipped alone would print only code 4. The man page lists every row.
constexpr TExitCodeHelp kExitCodes[] = {
    {0, 0x1, "done"},
    {1, 0x2, "error; the message is on standard error"},
    {2, 0x4, "wrong command line"},
    {3, kCodesCancelled, "cancelled: a question was answered no, or Ctrl-C confirmed"},
    {4, kCodesSkipped, "done, but something was skipped; the summary says what and why"},
};

// The options of every command, each once.
std::vector<const TOptionHelp*> AllOptions() {
    std::vector<const TOptionHelp*> options;
    std::set<std::string_view> seen;
    for (const TCommandHelp& command : kHelps) {
        for (const TOptionHelp& option : command.Options) {
            // insert(...).second is true only the first time a name is met, so an option shared by
            // several commands appears once, as the first command listing it defines it. The
            // pointers point into the static kHelps and stay valid for the whole run.
            if (seen.insert(option.Name).second) options.push_back(&option);
        }
    }
    return options;
}

// The option's names: "--yes, -y" gives "--yes" and "-y".
std::vector<std::string_view> NamesOf(const TOptionHelp& option) {
    std::vector<std::string_view> names;
    std::string_view rest = option.Name;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(", ");
        names.push_back(rest.substr(0, comma));
        // Once no ", " is left, npos makes substr take the rest and the loop ends. "--yes, -y"
        // gives "--yes" then "-y", a name without a comma gives itself, and an empty Name gives
        // nothing.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
    return names;
}

// `text` broken into lines of at most `width` columns, each after `indent` spaces.
void PrintWrapped(std::ostream& out, std::string_view text, std::size_t indent, std::size_t width,
                  std::size_t firstUsed = 0) {
    // `used` is the cursor's column; firstUsed lets the text continue a line the caller has
    // already started, as PrintOptionList does after an option's name.
    std::size_t used = firstUsed;
    bool lineStarted = false;
    if (firstUsed == 0) out << std::string(indent, ' ');
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        // Words are split on single spaces; once no space is left, the last word is the rest of
        // the text.
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        // column is where the next word would start, and the +1 counts the space before it. For
        // example, at column 70 with width 79, a 9-letter word would end at 80 and moves to a new
        // line, while an 8-letter word ends at 79 and fits.
        const std::size_t column = std::max(used, indent);
        // Only a line that already holds a word can break, so a word longer than the line is
        // printed whole on a line of its own instead of breaking forever.
        if (lineStarted && column + 1 + word.size() > width) {
            out << '\n' << std::string(indent, ' ');
            used = indent;
            lineStarted = false;
        }
        if (lineStarted) {
            out << ' ';
            ++used;
        } else if (used < indent) {
            out << std::string(indent - used, ' ');
            used = indent;
        }
        out << word;
        used += word.size();
        lineStarted = true;
    }
    // Even empty text ends with a newline.
    out << '\n';
}

void PrintParagraphs(std::ostream& out, std::string_view text, std::size_t indent) {
    while (!text.empty()) {
        const std::size_t end = text.find("\n\n");
        PrintWrapped(out, text.substr(0, end), indent, 79);
        // The last paragraph, with no "\n\n" after it, ends the loop; between paragraphs one empty
        // line is printed.
        if (end == std::string_view::npos) break;
        out << '\n';
        text = text.substr(end + 2);
    }
}

void PrintOptionList(std::ostream& out, const std::vector<const TOptionHelp*>& options) {
    // Option texts start at column 24. "  --library FILE" takes 16 columns and gets 8 spaces
    // before its text. A head of 23 columns or more has its text start on the next line, so name
    // and text are always at least two spaces apart.
    constexpr std::size_t kTextColumn = 24;
    for (const TOptionHelp* option : options) {
        std::string head = "  " + std::string(option->Name);
        if (!option->Value.empty()) head += " " + std::string(option->Value);
        out << head;
        if (head.size() + 2 > kTextColumn) {
            out << '\n';
            PrintWrapped(out, option->Text, kTextColumn, 79);
        } else {
            PrintWrapped(out, option->Text, kTextColumn, 79, head.size());
        }
    }
}

void PrintExitCodes(std::ostream& out, unsigned codes) {
    out << "Exit codes:\n";
    for (const TExitCodeHelp& code : kExitCodes) {
        // Only the rows whose bit is set in `codes` are printed, in the order of their numbers.
        if ((codes & code.Bit) != 0) out << "  " << code.Code << "  " << code.Text << '\n';
    }
}

// Damerau-Levenshtein distance (with adjacent swaps) between two short words.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b; row 0 and
    // column 0 count only insertions or deletions.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            // Deletion, insertion, or substitution, which costs nothing when the two characters
            // match.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two adjacent characters swapped count as one edit, so "lsit" is 1 from "list" rather
            // than 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// --- The manual page ----------------------------------------------------------------------------

// Text for the man(7) language: backslashes and hyphens escaped, a leading dot or quote guarded.
std::string Roff(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // A backslash starts an escape in roff, so it becomes \e, which prints a backslash. A
        // hyphen becomes \-, which prints a minus sign that can be copied into a command line.
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    // A line starting with . or ' would be read as a request; the zero-width \& in front prevents
    // that. Only the start of the returned text is checked.
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
    return out;
}

// A usage line with the command words in bold and the placeholders (upper-case words) in italics.
std::string RoffUsage(std::string_view usage) {
    // Splits the usage into runs of word characters and single other characters. "backup NAME
    // [--creator TEXT]" becomes \fBbackup\fR \fINAME\fR [\fB\-\-creator\fR \fITEXT\fR].
    std::string out;
    std::size_t i = 0;
    while (i < usage.size()) {
        std::size_t end = i;
        const auto isWordChar = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '.' || c == '_';
        };
        while (end < usage.size() && isWordChar(usage[end])) ++end;
        // A space, bracket or bar is not a word character: it is escaped and copied alone. Dots,
        // hyphens and underscores do count as word characters.
        if (end == i) {
            out += Roff(usage.substr(i, 1));
            ++i;
            continue;
        }
        const std::string_view word = usage.substr(i, end - i);
        // A placeholder has an upper-case letter and no lower-case one: "NAME" and "TABLE..." are
        // set in italics, "OUT.mdb" and "db" in bold.
        const bool placeholder =
            std::any_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; }) &&
            word.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
        out += (placeholder ? "\\fI" : "\\fB") + Roff(word) + "\\fR";
        i = end;
    }
    return out;
}

// Each paragraph goes out as one roff text line, which the formatter fills itself; .PP between
// paragraphs starts a new one.
void ManParagraphs(std::ostream& out, std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find("\n\n");
        out << Roff(text.substr(0, end)) << '\n';
        if (end == std::string_view::npos) break;
        out << ".PP\n";
        text = text.substr(end + 2);
    }
}

// --- The bash completion -------------------------------------------------------------------------

// The words that may follow the command itself: the actions of its usages ("show" of
// "library show ...").
std::vector<std::string> ActionsOf(const TCommandHelp& command) {
    std::vector<std::string> actions;
    for (const std::string_view usage : command.Usages) {
        // Relies on every usage starting with the command's name; substr throws std::out_of_range
        // if a usage were shorter than the name.
        std::string_view rest = usage.substr(command.Name.size());
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        std::string_view word = rest.substr(0, rest.find(' '));
        // Options, optional parts in brackets and words with any upper-case letter are not
        // actions: "backup NAME" gives nothing, "library snapshot OUT.mdb" gives "snapshot", and a
        // usage that is only the name gives nothing.
        if (word.empty() || word.front() == '-' || word.front() == '[') continue;
        if (word.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos) continue;
        // "snapshot|catalog" offers both.
        while (!word.empty()) {
            const std::size_t bar = word.find('|');
            const std::string item(word.substr(0, bar));
            // Each action is kept once, in the order its usages give it; mdb's usages give tables,
            // schema, dump, check, create and load.
            if (std::find(actions.begin(), actions.end(), item) == actions.end()) {
                actions.push_back(item);
            }
            word = bar == std::string_view::npos ? std::string_view() : word.substr(bar + 1);
        }
    }
    return actions;
}

// The separator goes only between words; an empty vector gives an empty string.
std::string Join(const std::vector<std::string>& words, std::string_view separator = " ") {
    std::string out;
    for (const std::string& word : words) {
        if (!out.empty()) out += separator;
        out += word;
    }
    return out;
}

}  // namespace

// A view of the static table, valid for the whole run.
std::span<const TCommandHelp> CommandHelps() { return kHelps; }

// An exact, case-sensitive match on the name; nullptr when no command matches.
const TCommandHelp* FindCommandHelp(std::string_view name) {
    for (const TCommandHelp& command : kHelps) {
        if (command.Name == name) return &command;
    }
    return nullptr;
}

void PrintOverview(std::ostream& out) {
    out << "Usage: " << kProgramName << " COMMAND [ARGS...]\n"
        << "       " << kProgramName << " COMMAND --help\n"
        << "       " << kProgramName << " --help | --version\n\n"
        << "Backs up a music library into Jet 4 database files and restores it, with the catalog,\n"
           "settings and library of the window program lyrasafe.\n\nCommands:\n";
    for (const TCommandHelp& command : kHelps) {
        const std::string name(command.Name);
        // Names are padded to 10 columns so the summaries line up: "help" gets 6 spaces, and a
        // name of 10 or more characters would get one.
        out << "  " << name << std::string(name.size() < 10 ? 10 - name.size() : 1, ' ')
            << command.Summary << '\n';
    }
    out << "\n'" << kProgramName << " COMMAND --help' shows a command's usage and options.\n\n";
    // The overview shows the codes of all three masks that the commands use.
    PrintExitCodes(out, kCodesUsual | kCodesCancelled | kCodesSkipped);
}

void PrintCommandHelp(std::ostream& out, const TCommandHelp& command) {
    bool first = true;
    for (const std::string_view usage : command.Usages) {
        // The first usage follows "Usage: " and the others are indented by the same 7 columns, so
        // they line up.
        out << (first ? "Usage: " : "       ") << kProgramName << ' ' << usage << '\n';
        first = false;
    }
    out << '\n';
    PrintParagraphs(out, command.Description, 0);
    out << "\nOptions:\n";
    std::vector<const TOptionHelp*> options;
    for (const TOptionHelp& option : command.Options) options.push_back(&option);
    // --help is in no entry's list, so it is appended here, last, for every command.
    options.push_back(&kHelp);
    PrintOptionList(out, options);
    out << '\n';
    PrintExitCodes(out, command.ExitCodes);
}

void PrintManPage(std::ostream& out) {
    const std::string& version = TUtility::GetProgramVersion();
    // The .TH date field is left empty; the footer is the product's brief name and version, passed
    // through Roff so that a hyphen or leading dot in them stays text.
    out << ".\\\" The manual page of lyrasafe-cli, made by `lyrasafe-cli help --man` from its "
           "help.\n"
        << ".TH LYRASAFE\\-CLI 1 \"\" \"" << Roff(TUtility::GetBriefProductName() + " " + version)
        << "\" \"User Commands\"\n"
        << ".SH NAME\n"
        << "lyrasafe\\-cli \\- back up a music library into Jet 4 database files and restore it\n"
        << ".SH SYNOPSIS\n"
        << ".B lyrasafe\\-cli\n.I COMMAND\n.RI [ ARGS ...]\n.br\n"
        << ".B lyrasafe\\-cli\n.I COMMAND\n.B \\-\\-help\n.br\n"
        << ".B lyrasafe\\-cli\n.BR \\-\\-help \" | \" \\-\\-version\n"
        << ".SH DESCRIPTION\n"
        << Roff(
               "lyrasafe-cli makes, lists, views, updates, restores, imports and deletes backups "
               "of a music library (every track and playlist with its details, and optionally "
               "the media files) kept as Jet 4 (.mdb) database files. It uses the catalog, the "
               "settings and the music library of the window program,")
        << "\n.BR lyrasafe (1),\n"
        << Roff(
               "so that both see the same backups. A job (backup, update, restore) shows its "
               "progress on standard output (standard error under --json): on a terminal a bar "
               "with the counts and, for long "
               "jobs, the time left; otherwise a line per step. It ends with a summary of what it "
               "did and what it skipped, and why. Ctrl-C asks whether to cancel.")
        << "\n.SH COMMANDS\n";
    // Each command becomes a subsection: its usages in bold and italics, then its description,
    // then one tagged paragraph (.TP) per option, with the name in bold and the value in italics.
    for (const TCommandHelp& command : kHelps) {
        out << ".SS " << Roff(command.Name) << '\n';
        for (const std::string_view usage : command.Usages) {
            out << ".B lyrasafe\\-cli\n" << RoffUsage(usage) << "\n.br\n";
        }
        out << ".PP\n";
        ManParagraphs(out, command.Description);
        for (const TOptionHelp& option : command.Options) {
            out << ".TP\n\\fB" << Roff(option.Name) << "\\fR";
            if (!option.Value.empty()) out << " \\fI" << Roff(option.Value) << "\\fR";
            out << '\n' << Roff(option.Text) << '\n';
        }
    }
    // --help and --version are described once here, not under each command.
    out << ".SH OPTIONS\n"
        << ".TP\n\\fB\\-\\-help\\fR, \\fB\\-h\\fR\nAfter a command: show its help.\n"
        << ".TP\n\\fB\\-\\-version\\fR\nShow the program's version.\n"
        << ".SH EXIT STATUS\n";
    for (const TExitCodeHelp& code : kExitCodes) {
        out << ".TP\n.B " << code.Code << '\n' << Roff(code.Text) << '\n';
    }
    // The texts go through Roff, so the hyphens of --library print as minus signs; the paths after
    // .I are written in roff already, with the space escaped.
    out << ".SH ENVIRONMENT\n"
        << ".TP\n.B LYRASAFE_LIBRARY\n"
        << Roff("The music library to use (an iTunes Library XML file) when --library names none.")
        << "\n.TP\n.B XDG_CONFIG_HOME\n"
        << Roff("The base folder of the settings (default ~/.config).")
        << "\n.TP\n.B XDG_DATA_HOME\n"
        << Roff("The base folder of the catalog and the demo library (default ~/.local/share).")
        << "\n.SH FILES\n"
        << ".TP\n.I ~/.config/lyrasafe/Lyrasafe.xml\n"
        << Roff("The settings: language, backup folder, default backup type (see config).")
        << "\n.TP\n.I ~/.local/share/lyrasafe/Lyrasafe.mdb\n"
        << Roff("The catalog of backups.") << "\n.TP\n.I ~/Documents/Quorvel\\ Lyrasafe/\n"
        << Roff(
               "The default backup folder; each backup is a folder in it holding iTunes.mdb and, "
               "for a backup of type files, the media copies.")
        << "\n.SH SEE ALSO\n.BR lyrasafe (1)\n";
}

void PrintBashCompletion(std::ostream& out) {
    std::vector<std::string> commands;
    for (const TCommandHelp& command : kHelps) commands.emplace_back(command.Name);
    std::vector<std::string> keys;
    // Command names and setting keys are collected first, because the script lists them as fixed
    // words.
    for (const TSettingInfo& setting : TSettings::Known()) keys.emplace_back(setting.Key);

    // For the first word the script offers the command names and the two global options. After
    // that, a previous word that is an option awaiting a value takes precedence; otherwise the
    // current word completes from the command's options or actions.
    out << "# bash completion for lyrasafe-cli (made by `lyrasafe-cli help --bash-completion`)\n"
        << "_lyrasafe_cli() {\n"
        << "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        << "    local command=\"${COMP_WORDS[1]}\"\n"
        << "    COMPREPLY=()\n"
        << "    if ((COMP_CWORD == 1)); then\n"
        << "        COMPREPLY=($(compgen -W \"" << Join(commands)
        << " --help --version\" -- \"$cur\"))\n"
        << "        return\n"
        << "    fi\n"
        << "    case \"$prev\" in\n";
    // Option values: a list of words, a folder or a file.
    std::set<std::string> files, folders;
    // lists keeps the table's order; files and folders are sets, so their names come out sorted
    // and once each in a case pattern.
    std::vector<std::pair<std::string, std::string>> lists;
    std::set<std::string> seen;
    for (const TOptionHelp* option : AllOptions()) {
        for (const std::string_view name : NamesOf(*option)) {
            const std::string value(option->Value);
            // A value with alternatives, such as db|files, becomes a space-separated word list for
            // compgen; seen keeps only the first list for each option name.
            if (value.find('|') != std::string::npos) {
                std::string words = value;
                std::replace(words.begin(), words.end(), '|', ' ');
                if (seen.insert(std::string(name)).second) lists.emplace_back(name, words);
            } else if (value == "FILE") {
                files.insert(std::string(name));
            } else if (value == "DIR") {
                folders.insert(std::string(name));
            } else if (!value.empty()) {
                // Any other value, such as MS, TEXT, NAME or ID, gets an empty word list: the case
                // arm still returns, so no option or action word is offered in place of the value.
                lists.emplace_back(name, "");
            }
        }
    }
    for (const auto& [name, words] : lists) {
        out << "        " << name << ") COMPREPLY=($(compgen -W \"" << words
            << "\" -- \"$cur\")); return ;;\n";
    }
    if (!files.empty()) {
        // All FILE options share one arm, with their names joined by | as a case pattern, such as
        // --catalog|--library; compgen -f offers files here, and compgen -d offers folders in the
        // arm below.
        out << "        " << Join({files.begin(), files.end()}, "|")
            << ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
    }
    if (!folders.empty()) {
        out << "        " << Join({folders.begin(), folders.end()}, "|")
            << ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
    }
    out << "    esac\n"
        << "    local options=\"--help\" actions=\"\"\n"
        << "    case \"$command\" in\n";
    for (const TCommandHelp& command : kHelps) {
        std::vector<std::string> options;
        for (const TOptionHelp& option : command.Options) {
            for (const std::string_view name : NamesOf(option)) options.emplace_back(name);
        }
        options.emplace_back("--help");
        std::vector<std::string> actions = ActionsOf(command);
        // help's actions are the command names, so "help ba" completes to "backup".
        if (command.Name == "help") actions = commands;
        out << "        " << command.Name << ") options=\"" << Join(options) << "\" actions=\""
            << Join(actions) << "\" ;;\n";
    }
    // A word starting with - completes from the command's options; the second word completes from
    // its actions, if it has any; after config get, set or unset, the third word completes from
    // the setting keys.
    out << "    esac\n"
        << "    if [[ \"$cur\" == -* ]]; then\n"
        << "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
        << "    elif ((COMP_CWORD == 2)) && [[ -n \"$actions\" ]]; then\n"
        << "        COMPREPLY=($(compgen -W \"$actions\" -- \"$cur\"))\n"
        << "    elif [[ \"$command\" == config ]] && ((COMP_CWORD == 3)) &&\n"
        << "        [[ \"$prev\" == get || \"$prev\" == set || \"$prev\" == unset ]]; then\n"
        << "        COMPREPLY=($(compgen -W \"" << Join(keys) << "\" -- \"$cur\"))\n"
        << "    fi\n"
        << "}\n"
        << "complete -o default -F _lyrasafe_cli lyrasafe-cli\n";
}

std::string NearestCommand(std::string_view typed) {
    std::string best;
    std::size_t bestDistance = std::string::npos;
    for (const TCommandHelp& command : kHelps) {
        const std::size_t distance = EditDistance(typed, command.Name);
        // The strict < keeps the first command in table order when two are equally near.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = command.Name;
        }
    }
    // A slip of a letter or two, never a different word.
    const std::size_t allowed = typed.size() <= 4 ? 1 : 2;
    return bestDistance <= allowed ? best : std::string();
}

std::string OptionValueName(std::string_view option) {
    for (const TOptionHelp* known : AllOptions()) {
        for (const std::string_view name : NamesOf(*known)) {
            // Either name of an option matches, so "-y" and "--yes" are the same; an option
            // without a value, or one that is not known, falls through to the generic "value".
            if (name == option && !known->Value.empty()) return std::string(known->Value);
        }
    }
    return "value";
}

// For example, "--settle-delay needs a number of milliseconds (MS)", "--type needs one of
// db|files" and "--library needs a FILE"; an option that is not known gives "needs a value".
std::string MissingValue(std::string_view option) {
    const std::string value = OptionValueName(option);
    std::string what;
    if (value == "MS") {
        what = "a number of milliseconds (MS)";
    } else if (value == "ID") {
        what = "an ID";
    } else if (value.find('|') != std::string::npos) {
        what = "one of " + value;
    } else {
        what = "a " + value;
    }
    return std::string(option) + " needs " + what;
}

void PrintError(std::ostream& err, std::string_view message) {
    // Messages quote names from libraries, snapshots and the catalog: outside input, which must
    // not reach the terminal with its control characters.
    const std::string shown = ShownMessage(message);
    std::string_view text = shown;
    // The do-while prints at least one line, so an empty message still prints the program's
    // prefix. Each line of a multi-line message gets the prefix, and a trailing newline adds no
    // empty line.
    do {
        const std::size_t end = text.find('\n');
        err << kProgramName << ": " << text.substr(0, end) << '\n';
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    } while (!text.empty());
    // Flushed, so the message is out before whatever the program writes or does next.
    err << std::flush;
}

// The same, on std::cerr.
void PrintError(std::string_view text) { PrintError(std::cerr, text); }

}  // namespace lyra::cli
