/*
 * Checks what ParseCommandLine makes of an argument list, by two routes. The table tests call the
 * parser alone on a FakeRun, through Parse or through Catch directly, and compare the template,
 * directories and settings it leaves in the run's state. The others drive a whole run with RunWith
 * and compare the exit code, the console text and the file operations that the fake host saw. Each
 * case builds a fresh FakeRun, so nothing carries over from one argument list to the next. Screens
 * and messages are compared byte for byte, so new wording in the parser has to be repeated here.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include "test_helpers.h"

namespace korvan {
namespace {

using testing::FakeRun;

// The results are copied out of the run because the FakeRun that Parse builds is gone when Parse
// returns. Standard error is not among them; a test that needs it keeps a FakeRun of its own.
struct Parsed {
  int exitCode = -1;  // -1: ParseCommandLine returned
  std::string archiveTemplate, archiveDirectory, targetDirectory;
  RunSettings s;
  std::string output;
};

// Calls the parser with the run's own fields as its output arguments, so that a parse which ends
// the run still leaves something to read. The list is taken by value and moved into the fake
// process.
Parsed Parse(std::vector<std::string> args) {
  FakeRun run;
  run.host.process.arguments = std::move(args);
  Parsed p;
  RunState& st = *run.state;
  // The parser may end the run from inside, as it does for a help screen. Catch turns that end
  // into an exit code, and the copies below are made either way.
  p.exitCode = run.Catch(
      [&] { ParseCommandLine(st, st.archiveTemplate, st.archiveDirectory, st.targetDirectory, st.settings); });
  p.archiveTemplate = st.archiveTemplate.Str();
  p.archiveDirectory = st.archiveDirectory.Str();
  p.targetDirectory = st.targetDirectory.Str();
  p.s = st.settings;
  p.output = run.host.console.flushed;
  return p;
}

// Lines end in CR LF, and the T line has a blank before its line end that belongs to the expected
// text. The screen test counts 17 line ends in this string, so adding or dropping a line means
// changing that number too.
const std::string kUsage =
    "KORVAN 1.0 -- ZIP archive cleanup\r\n"
    "\r\n"
    "KORVAN is used to clean up a directory by deleting the files that came\r\n"
    "out of archive (.ZIP) files, OR (2) clean up an ZIP file by deleting files\r\n"
    "in the ZIP file that exist in a directory.\r\n"
    "\r\n"
    "USAGE:     KORVAN [zip_file_template]{.ZIP}  {/options}\r\n"
    "\r\n"
    "Options must be listed singly, each one prefixed by the slash (\"/\")\r\n"
    "character AND spaced apart.  The options can be used in any combination.\r\n"
    "\r\n"
    "V :  Verify deletion by asking (yes/no) before deleting each file.\r\n"
    "F :  Force delete on matching filename even if there is a mismatch in\r\n"
    "     creation date, time, or file size.\r\n"
    "T :  Test -- no deletions at all, just report what would be deleted. \r\n"
    "D :  Deletes FROM THE ZIP FILE, NOT THE DIRECTORY.\r\n"
    "\r\n";

// Follows kUsage only when -h or --help asks for it; "?", "/?" and a missing template give kUsage
// alone. A line may have at most 79 characters before its CR LF, which the end of the screen test
// measures.
const std::string kHostSection =
    "ON THIS SYSTEM\r\n"
    "\r\n"
    "Options may also be written with a dash, before or after the template:\r\n"
    "  -t, -T, --test      as /T         -v, -V, --verify    as /V\r\n"
    "  -f, -F, --force     as /F         -d, -D, --delete    as /D\r\n"
    "  -l, --long-names    long-name mode: ZIP, and tar (any compression), 7z,\r\n"
    "                      cpio, ISO, ar, cab, lha, rar where libarchive reads\r\n"
    "                      them; a file by size and time to the second\r\n"
    "  --content, --crc    with -l: by its bytes instead (ZIP: size and CRC)\r\n"
    "  --trash             move each file to the trash instead of deleting it;\r\n"
    "                      with -d the archive's former version goes there too\r\n"
    "  -h, --help          this screen   --version           the first line alone\r\n"
    "  --json              the report as JSON Lines on standard output (no -v)\r\n"
    "  --summary           the counts of the run on standard error, even when it\r\n"
    "                      is no terminal (a terminal gets them anyway)\r\n"
    "Letters may be combined (-td); \"--\" ends the options.\r\n"
    "\r\n"
    "Put the template in quotes (korvan '*.zip') so that korvan expands it:\r\n"
    "without -l only the first template is used.  Without -l a file is seen\r\n"
    "only by a DOS name of at most 12 characters (8, a dot, 3), in any case;\r\n"
    "-l takes long names and paths below the archive's directory, and every\r\n"
    "argument that is not an option as a template.  With -l a template that\r\n"
    "names a file is that file, brackets and all ('report [final].zip'); only\r\n"
    "one that names no file is a pattern of *, ? and [...].\r\n"
    "\r\n"
    "Exit codes:  0    every archive was processed in full\r\n"
    "             1    a fatal error, an unknown option, or an archive that was\r\n"
    "                  not processed in full (not read whole, not cleaned)\r\n"
    "             130  interrupted\r\n"
    "             141  with -l: standard output was closed (korvan -l ... | head)\r\n"
    "             any other: the number of a \"Runtime error\" line\r\n"
    "\r\n";

// A screen ends the run with exit code 0, after one clearing of the console and before a file
// operation. Where both kinds of request are given, as in "?" with "--help", the longer screen
// wins.
TEST(ParseCommandLine, UsageScreenAloneAndWithTheHostSection) {
  struct Case {
    std::vector<std::string> args;
    std::string screen;
  } cases[] = {
      {{}, kUsage},
      {{"?"}, kUsage},
      {{"/?"}, kUsage},
      {{"/?", "/t"}, kUsage},
      {{"-t", "?"}, kUsage},  // "?" stands where the template does
      {{"-d"}, kUsage},       // options but no template
      {{"-h"}, kUsage + kHostSection},
      {{"--help"}, kUsage + kHostSection},
      {{"x.zip", "/d", "-h"}, kUsage + kHostSection},  // wherever it stands
      {{"-th"}, kUsage + kHostSection},
      {{"?", "--help"}, kUsage + kHostSection},
  };
  for (const Case& c : cases) {
    FakeRun run;
    std::vector<std::string> touched;
    // Returning 0 injects no error, so the hook is only a recorder: an empty list afterwards shows
    // that the run ended before it came to the host's files.
    run.host.files.fault = [&](FakeOp op, std::string_view path) -> DosError {
      touched.push_back(std::to_string(static_cast<int>(op)) + " " + std::string(path));
      return 0;
    };
    EXPECT_EQ(run.RunWith(c.args), 0);
    EXPECT_EQ(run.host.console.flushed, c.screen) << "everything written reaches standard output";
    EXPECT_EQ(run.host.console.clearCount, 1);
    EXPECT_EQ(run.host.console.errors, "");
    EXPECT_TRUE(touched.empty());
  }
  ASSERT_EQ(std::count(kUsage.begin(), kUsage.end(), '\n'), 17);
  // start is the first character of a line and end its CR, so end - start is the length without
  // the line end; the next line begins two characters further on.
  std::size_t start = 0;
  for (std::size_t end; (end = kHostSection.find("\r\n", start)) != std::string::npos; start = end + 2) {
    EXPECT_LE(end - start, 79u) << "a line of the host section fits the screen";
  }
}

// The version wins over a template and options that stand before it, and unlike the help screens
// it leaves the console uncleared.
TEST(ParseCommandLine, VersionWritesTheBannerLine) {
  // Naming the type of the first element fixes the element type of the braced list; a bare inner
  // brace list could not supply it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"x.zip", "/t", "--version"}}) {
    FakeRun run;
    EXPECT_EQ(run.RunWith(args), 0);
    EXPECT_EQ(run.host.console.flushed, "KORVAN 1.0 -- ZIP archive cleanup\r\n");
    EXPECT_EQ(run.host.console.clearCount, 0);
  }
}

// A line that the parse lets the run go on with, nothing written, and these
// of its settings.
void ExpectRun(const Parsed& p, const std::string& label, bool verify, bool force, bool test, bool del) {
  EXPECT_EQ(p.exitCode, -1) << label;
  EXPECT_EQ(p.s.verify, verify) << label;
  EXPECT_EQ(p.s.force, force) << label;
  EXPECT_EQ(p.s.test, test) << label;
  EXPECT_EQ(p.s.deleteFromArchive, del) << label;
  // Standard output alone is meant here. The note on a second template goes to standard error and
  // is checked by SecondTemplate.
  EXPECT_EQ(p.output, "") << label;
}

// The first argument becomes the template: in upper case, beyond ASCII too (0x84 becomes 0x8E),
// with "/" turned into "\", and with .ZIP added when its last part has no dot. A dot in a
// directory does not count, so "c:\dir.x\file" gets the extension, while "name." keeps its bare
// dot.
TEST(ParseCommandLine, Table) {
  struct Case {
    std::vector<std::string> args;
    // The directory is what stands before the file name, or ".\" when nothing does. At a root the
    // expected text ends in two backslashes ("c:\b*.zip"), after a bare drive in one ("c:*.zip").
    std::string archiveTemplate, archiveDirectory;
    // The first letter after the slash decides, in either case: "/VERIFY" is /V, and "/d/t" sets
    // del but not test. An unknown one such as "/x", or a lone "/", is passed over, where an
    // unknown dash option would end the run.
    bool verify, force, test, del;
  } cases[] = {
      {{"backup"}, "BACKUP.ZIP", ".\\", false, false, false, false},
      {{"c:\\arc\\a*.zip", "/v", "/t"}, "C:\\ARC\\A*.ZIP", "C:\\ARC\\", true, false, true, false},
      {{"*.zip", "/VERIFY", "/force"}, "*.ZIP", ".\\", true, true, false, false},
      {{"*.zip", "/d/t"}, "*.ZIP", ".\\", false, false, false, true},
      {{"*.zip", "/x", "q:\\other"}, "*.ZIP", ".\\", false, false, false, false},
      {{"x.*"}, "X.*", ".\\", false, false, false, false},
      {{"name."}, "NAME.", ".\\", false, false, false, false},
      {{"c:\\dir.x\\file"}, "C:\\DIR.X\\FILE.ZIP", "C:\\DIR.X\\", false, false, false, false},
      {{"..\\b*.zip"}, "..\\B*.ZIP", "..\\", false, false, false, false},
      {{"c:*.zip"}, "C:*.ZIP", "C:\\", false, false, false, false},
      {{"c:\\b*.zip"}, "C:\\B*.ZIP", "C:\\\\", false, false, false, false},
      {{"\\b*.zip"}, "\\B*.ZIP", "\\\\", false, false, false, false},
      {{"a.zip", "/", "?", "/?", "/T", "/t"}, "A.ZIP", ".\\", false, false, true, false},
      {{"\x84rger"},
       "\x8E"
       "RGER.ZIP",
       ".\\",
       false,
       false,
       false,
       false},
      // POSIX users write "/" between directories; argument 1 gets "\" instead.
      {{"dir/sub/*.zip", "/D"}, "DIR\\SUB\\*.ZIP", "DIR\\SUB\\", false, false, false, true},
      {{"/v/x"}, "\\V\\X.ZIP", "\\V\\", false, false, false, false},  // more than an option word
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    std::string label = c.args[0];
    ExpectRun(p, label, c.verify, c.force, c.test, c.del);
    EXPECT_EQ(p.archiveTemplate, c.archiveTemplate) << label;
    EXPECT_EQ(p.archiveDirectory, c.archiveDirectory) << label;
    // The target directory starts out equal to the archive's directory. A second argument does not
    // change it, as the row with "q:\other" shows.
    EXPECT_EQ(p.targetDirectory, c.archiveDirectory) << label;
  }
}

// Every dash spelling, before and after the template, combined, and "--".
TEST(ParseCommandLine, DashOptions) {
  // A row gives its values in the order of these members. Letters may be combined and written in
  // either case, except l, whose capital is an unknown option. After "--" an argument with a dash
  // is a template, so "-d" there becomes "-D.ZIP", yet "/f" still counts as an option.
  struct Case {
    std::vector<std::string> args;
    std::string archiveTemplate;
    // The last three have defaults so that a row without long-name options can stop after del. A
    // row with "--trash" alone must spell out the two before it as false.
    bool verify, force, test, del, longNames = false, crc = false, trash = false;
  } cases[] = {
      {{"-t", "x.zip"}, "X.ZIP", false, false, true, false},
      {{"x.zip", "-T"}, "X.ZIP", false, false, true, false},
      {{"x.zip", "--test"}, "X.ZIP", false, false, true, false},
      {{"-v", "x"}, "X.ZIP", true, false, false, false},
      {{"x", "-V"}, "X.ZIP", true, false, false, false},
      {{"--verify", "x"}, "X.ZIP", true, false, false, false},
      {{"-f", "x"}, "X.ZIP", false, true, false, false},
      {{"x", "-F"}, "X.ZIP", false, true, false, false},
      {{"x", "--force"}, "X.ZIP", false, true, false, false},
      {{"-d", "x"}, "X.ZIP", false, false, false, true},
      {{"x", "-D"}, "X.ZIP", false, false, false, true},
      {{"--delete", "x"}, "X.ZIP", false, false, false, true},
      {{"-td", "x"}, "X.ZIP", false, false, true, true},
      {{"x", "-VfTd"}, "X.ZIP", true, true, true, true},
      {{"-t", "x", "/d"}, "X.ZIP", false, false, true, true},  // dash and slash together
      {{"-t", "-t", "x"}, "X.ZIP", false, false, true, false},
      {{"-l", "x"}, "X.ZIP", false, false, false, false, true},
      {{"x", "--long-names", "-d"}, "X.ZIP", false, false, false, true, true},
      {{"--crc", "x", "-l"}, "X.ZIP", false, false, false, false, true, true},
      {{"-lt", "--crc", "x"}, "X.ZIP", false, false, true, false, true, true},
      {{"--trash", "x"}, "X.ZIP", false, false, false, false, false, false, true},
      {{"x", "-l", "--trash", "-d"}, "X.ZIP", false, false, false, true, true, false, true},
      {{"--", "-x.zip"}, "-X.ZIP", false, false, false, false},
      {{"-t", "--", "-d"}, "-D.ZIP", false, false, true, false},
      {{"-v", "--", "x", "/f", "-t"}, "X.ZIP", true, true, false, false},  // after "--" only slash options
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    // The whole argument list goes into the label, since most rows share the same template and it
    // would not tell them apart.
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    ExpectRun(p, label, c.verify, c.force, c.test, c.del);
    EXPECT_EQ(p.archiveTemplate, c.archiveTemplate) << label;
    EXPECT_EQ(p.archiveDirectory, ".\\") << label;
    EXPECT_EQ(p.s.longNames, c.longNames) << label;
    EXPECT_EQ(p.s.crc, c.crc) << label;
    EXPECT_EQ(p.s.trash, c.trash) << label;
  }
}

// An argument that begins with "-" and is no option ends the run before
// anything is read, searched or shown.
TEST(ParseCommandLine, UnknownDashOptionTouchesNothing) {
  // The first offender in the order given is the one named: "-q" before "--crc" reports "-q", and
  // the other way round reports "--crc". A bad letter inside a combination reports the whole
  // argument ("-tx"). An unknown option also wins over "-h" and "/?", so no screen is shown before
  // the rest of the line has been looked at.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-x"}, "korvan: unknown option \"-x\" (korvan --help lists the options)\n"},
      {{"x.zip", "-x"}, "korvan: unknown option \"-x\" (korvan --help lists the options)\n"},
      {{"x.zip", "-tx"}, "korvan: unknown option \"-tx\" (korvan --help lists the options)\n"},
      {{"x.zip", "-L"}, "korvan: unknown option \"-L\" (korvan --help lists the options)\n"},
      {{"x.zip", "-trash"}, "korvan: unknown option \"-trash\" (korvan --help lists the options)\n"},
      {{"x.zip", "--trashes"}, "korvan: unknown option \"--trashes\" (korvan --help lists the options)\n"},
      {{"x.zip", "-"}, "korvan: unknown option \"-\" (korvan --help lists the options)\n"},
      {{"x.zip", "--tset", "-y"}, "korvan: unknown option \"--tset\" (korvan --help lists the options)\n"},
      {{"x.zip", "--test=yes"}, "korvan: unknown option \"--test=yes\" (korvan --help lists the options)\n"},
      {{"-h", "-x"}, "korvan: unknown option \"-x\" (korvan --help lists the options)\n"},
      {{"/?", "-x"}, "korvan: unknown option \"-x\" (korvan --help lists the options)\n"},
      {{"x.zip", "--crc"}, "korvan: unknown option \"--crc\" without -l (korvan --help lists the options)\n"},
      {{"x.zip", "-d", "--crc", "-q"},
       "korvan: unknown option \"--crc\" without -l (korvan --help lists the options)\n"},
      {{"x.zip", "-q", "--crc"}, "korvan: unknown option \"-q\" (korvan --help lists the options)\n"},
  };
  for (const Case& c : cases) {
    FakeRun run;
    // The archive lists a file that lies beside it, so a run that went on past the bad option
    // would find something to work on.
    run.host.files.AddFile("X.ZIP", testing::Zip({{"A.TXT", "a"}}));
    run.host.files.AddFile("A.TXT", "a", testing::kStamp);
    std::vector<std::string> touched;
    run.host.files.fault = [&](FakeOp op, std::string_view path) -> DosError {
      touched.push_back(std::to_string(static_cast<int>(op)) + " " + std::string(path));
      return 0;
    };
    EXPECT_EQ(run.RunWith(c.args), 1) << c.args.back();
    // Messages on standard error end in a bare line feed, unlike the CR LF of the screens.
    EXPECT_EQ(run.host.console.errors, c.error);
    EXPECT_EQ(run.host.console.flushed, "") << c.args.back();
    EXPECT_EQ(run.host.console.clearCount, 0);
    // The message is built only when the check fails, so front() is not reached with an empty
    // list.
    EXPECT_TRUE(touched.empty()) << touched.front();
    EXPECT_TRUE(run.host.files.Exists("A.TXT"));
  }
}

// A template that is a slash and letters alone is an option word: it names
// no file and is never searched for, least of all from the root.
TEST(ParseCommandLine, OptionWordAsTemplateIsSearchedNowhere) {
  // The first argument stands in the template's place even when a usable one follows: "/d x.zip"
  // does not fall back to x.zip. "/v/x" in Table is more than a slash and letters, and is
  // therefore a path.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"/D"}, {"/d", "x.zip"}, {"-f", "/D"}, {"/TEST", "/T"}, {"/"}, {"-t", "/v", "-d"}}) {
    FakeRun run;
    // These are what "/D" would reach if it were read as the path \D with .ZIP added: an archive
    // at the root and a file there that it lists.
    run.host.files.AddFile("\\D.ZIP", testing::Zip({{"A.TXT", "a"}}));
    run.host.files.AddFile("\\A.TXT", "a", testing::kStamp);
    run.host.files.AddFile("X.ZIP", testing::Zip({{"A.TXT", "a"}}));
    std::vector<std::string> touched;
    run.host.files.fault = [&](FakeOp op, std::string_view path) -> DosError {
      touched.push_back(std::to_string(static_cast<int>(op)) + " " + std::string(path));
      return 0;
    };
    EXPECT_EQ(run.RunWith(args), 1) << args[0];
    // The outcome is that of a template which matches nothing, exit code 1 and the message on
    // standard output, though no search took place.
    EXPECT_EQ(run.host.console.flushed, "\a\r\nNo file found matching file specification\r\n\r\n") << args[0];
    EXPECT_TRUE(touched.empty()) << touched.front();
    EXPECT_TRUE(run.host.files.Exists("\\A.TXT"));
    EXPECT_EQ(run.host.console.clearCount, 0);
  }
}

// A second template of a DOS-mode command line is passed over as ever, with
// a note on standard error; long-name mode keeps every template.
TEST(ParseCommandLine, SecondTemplate) {
  // Names the first two templates only and is written once; a third one adds nothing to it.
  const std::string note =
      "korvan: only the first template, \"a.zip\", is used; \"b.zip\" is passed over. Put a template in quotes "
      "(korvan '*.zip') so that korvan expands it\n";
  struct Case {
    std::vector<std::string> args;
    std::string errors;
    // The templates as typed, not in upper case and with slashes kept, whereas archiveTemplate
    // holds the first one in its DOS form. With -l even "/D" is kept as a template, wherever the
    // -l stands.
    std::vector<std::string> templates;
  } cases[] = {
      {{"a.zip"}, "", {"a.zip"}},
      {{"a.zip", "/t", "-d", "/x"}, "", {"a.zip"}},
      {{"a.zip", "b.zip"}, note, {"a.zip"}},
      {{"a.zip", "b.zip", "c.zip", "/t"}, note, {"a.zip"}},
      {{"-t", "a.zip", "--", "b.zip"}, note, {"a.zip"}},
      {{"-l", "a.zip", "b.zip"}, "", {"a.zip", "b.zip"}},
      {{"a.zip", "--long-names", "/tmp/b.zip", "/D"}, "", {"a.zip", "/tmp/b.zip", "/D"}},
  };
  for (const Case& c : cases) {
    FakeRun run;
    run.host.process.arguments = c.args;
    RunState& st = *run.state;
    // Parse would not do here, since Parsed carries neither standard error nor the run it came
    // from.
    EXPECT_EQ(run.Catch([&] {
      ParseCommandLine(st, st.archiveTemplate, st.archiveDirectory, st.targetDirectory, st.settings);
    }),
              -1);
    EXPECT_EQ(run.host.console.errors, c.errors) << c.args.size();
    EXPECT_EQ(st.settings.templates, c.templates);
    EXPECT_EQ(st.archiveTemplate.Str(), "A.ZIP");
    EXPECT_EQ(run.host.console.flushed, "") << "the report is unchanged";
  }
  Parsed p = Parse({"-l", "a.zip", "/D"});
  EXPECT_FALSE(p.s.deleteFromArchive) << "in long-name mode a slash argument is a path";
}

// The template has room for 65 characters: 63 letters and ".ZIP" make 67, so the last two are
// lost. 70 letters are cut to 65 first, which leaves no room for a dot.
TEST(ParseCommandLine, LongTemplateIsCutBeforeAndAfterTheExtension) {
  std::string sixty(63, 'a');  // 63 characters: ".ZIP" is cut to ".Z"
  Parsed p = Parse({sixty});
  EXPECT_EQ(p.archiveTemplate, std::string(63, 'A') + ".Z");
  Parsed q = Parse({std::string(70, 'b')});
  EXPECT_EQ(q.archiveTemplate, std::string(65, 'B')) << "cut to 65, then the extension does not fit";
}

}  // namespace
}  // namespace korvan
