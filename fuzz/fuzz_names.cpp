// Fuzzes the command line and the text helpers. The input is an argument
// list, the arguments separated by zero bytes. ParseCommandLine reads it
// through the fake host; then each argument goes through the case, name and
// code page helpers. Every result is checked against rules that hold for any
// input.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_names.h"
#include "driver/command_line.h"
#include "driver/run_end.h"
#include "fuzz_support.h"
#include "platform/fake/fake_platform.h"
#include "text/cp437.h"
#include "text/names.h"

namespace {

using namespace korvan;
using fuzz::Require;

// The second half catches letters outside a to z that have an upper case in UpperChar, such as
// accented ones, so CheckUpper can reject a lower-case letter of any kind in a result.
bool IsLower(char c) {
  auto b = static_cast<std::uint8_t>(c);
  return (b >= 'a' && b <= 'z') || UpperChar(c) != c;
}

// WorkText holds at most 255 characters, so a text of 300 comes back as its first 255. The loop
// runs over the result's length, which keeps text[i] in range as well.
void CheckUpper(std::string_view text) {
  WorkText upper = UpperString(text);
  Require(upper.Length() == std::min<std::size_t>(text.size(), 255), "UpperString keeps the length");
  for (std::size_t i = 0; i < upper.Length(); ++i) {
    Require(upper[i] == UpperChar(text[i]), "UpperString is UpperChar at every position");
    Require(!IsLower(upper[i]), "UpperChar gives no letter with another upper case");
  }
  Require(UpperString(upper).View() == upper.View(), "UpperString of its own result changes nothing");
}

// The helpers see a name cut to 255 characters, so the results are compared with cut and not with
// text.
void CheckNames(std::string_view text) {
  std::uint16_t dotPos = 0;
  bool hasExtension = FindExtensionDot(text, dotPos);
  std::string_view cut = text.substr(0, 255);
  Require(dotPos <= cut.size(), "the dot lies within the name");
  // dotPos counts from 1, and 0 means no dot: for "AB.C" it is 3 and cut[2] is the dot. It may be
  // above 0 even when FindExtensionDot returns false.
  Require(dotPos == 0 || cut[dotPos - 1] == '.', "dotPos names a dot");
  Require(!hasExtension || dotPos > 0, "an extension needs a dot");

  WorkText withZip = WithDefaultExtension(text, "ZIP");
  if (hasExtension) {
    Require(withZip.View() == cut, "a name with an extension is unchanged");
  } else {
    std::string expected = std::string(cut) + ".ZIP";
    // The added extension is itself cut at 255. A name of 253 characters keeps only ".Z" of it.
    Require(withZip.View() == std::string_view(expected).substr(0, 255), "a name without one gets .ZIP");
  }

  WorkText directory = DirectoryOfPath(text);
  Require(cut.substr(0, directory.Length()) == directory.View(), "the directory is a leading part of the path");
  Require(directory.Empty() || cut.find_first_of(":\\") != std::string_view::npos,
          "only a path with a separator has a directory");
  Require(DirectoryOfPath(directory).Length() <= directory.Length(), "a directory's directory is no longer");
}

void CheckCodePage(std::string_view bytes) {
  bool ok = true;
  std::string utf8 = Cp437ToUtf8(bytes);
  // This holds only if no two byte values share a UTF-8 form. The && reads ok after the call on
  // its left has set it.
  Require(Utf8ToCp437(utf8, &ok) == bytes && ok, "code page 437 to UTF-8 and back is the identity");
  // Any bytes, read as UTF-8, give code page 437 that survives the trip.
  std::string cp437 = Utf8ToCp437(bytes, &ok);
  Require(Utf8ToCp437(Cp437ToUtf8(cp437)) == cp437, "a converted text converts back to itself");
  // ok still tells about the conversion of bytes, because the call in the check before passes no
  // pointer. When it is false, something in bytes had no counterpart, and the original cannot be
  // expected back.
  if (ok) Require(Cp437ToUtf8(cp437) == bytes, "valid UTF-8 that code page 437 writes comes back unchanged");
}

void CheckWildcards(std::string_view name) {
  // The checks below use the name as its own pattern, which makes sense only for names that DOS
  // can list. Other arguments are passed over.
  if (!IsListableDosName(name)) return;
  Require(!HasWildcard(name), "a listable name holds no wildcard");
  Require(DosWildcardMatch(name, name), "a name matches itself");
  Require(DosWildcardMatch(DosUpper(name), name), "a name matches its upper case");
  Require(DosWildcardMatch("*.*", name), "*.* matches every name");
}

// What the command line's rules give, worked out apart.
struct Expected {
  // kNone means that the run goes on with the settings in s. With the other values the parser ends
  // the run, and CheckCommandLine looks only at the exit code and the console.
  enum class End { kNone, kUsage, kHelp, kVersion, kUnknownOption, kRefused, kOptionWord } end = End::kNone;
  RunSettings s;
};

// Upper-case L and H are missing on purpose of the rule: "-L" is an unknown option. The same
// letters stand in the test for grouped options in ExpectedCommandLine, and the two lists must
// agree.
bool IsDashLetter(char c) { return std::string_view("tTvVfFdDlh").find(c) != std::string_view::npos; }

// Works in two steps: the loop sorts the arguments into dash options and rest, then the chain of
// conditions picks one ending. The flags are only collected in the loop, so the order of options
// on the line does not matter.
Expected ExpectedCommandLine(const std::vector<std::string>& args) {
  Expected e;
  if (args.empty()) {
    e.end = Expected::End::kUsage;
    return e;
  }
  std::vector<std::string> rest;
  // crc stays apart from the settings until the whole line is read, since -l may come after --crc.
  bool ended = false, unknown = false, help = false, version = false, crc = false;
  for (const std::string& a : args) {
    if (ended || a.empty() || a[0] != '-') {
      // An empty argument counts as a word, and so does anything after the first "--", even a
      // second "--".
      rest.push_back(a);
      continue;
    }
    if (a == "--") {
      ended = true;
    } else if (a == "--test") {
      e.s.test = true;
    } else if (a == "--verify") {
      e.s.verify = true;
    } else if (a == "--force") {
      e.s.force = true;
    } else if (a == "--delete") {
      e.s.deleteFromArchive = true;
    } else if (a == "--long-names") {
      e.s.longNames = true;
    } else if (a == "--crc" || a == "--content") {
      crc = true;
    } else if (a == "--json") {
      e.s.json = true;
    } else if (a == "--summary") {
      e.s.summary = true;
    } else if (a == "--trash") {
      e.s.trash = true;
    } else if (a == "--help") {
      help = true;
    } else if (a == "--version") {
      version = true;
    } else if (a.size() >= 2 && a[1] != '-' && a.find_first_not_of("tTvVfFdDlh", 1) == std::string::npos) {
      // A group counts only when all its letters are known: "-tv" sets test and verify, while
      // "-tx" sets neither and is unknown. A lone "-" is unknown too.
      for (char c : std::string_view(a).substr(1)) {
        if (c == 't' || c == 'T') e.s.test = true;
        if (c == 'v' || c == 'V') e.s.verify = true;
        if (c == 'f' || c == 'F') e.s.force = true;
        if (c == 'd' || c == 'D') e.s.deleteFromArchive = true;
        if (c == 'l') e.s.longNames = true;
        if (c == 'h') help = true;
        Require(IsDashLetter(c), "only known letters are taken");
      }
    } else {
      unknown = true;
    }
  }
  // The order of these conditions is the order of precedence. An unknown option wins over help, so
  // "--crc --help" without -l ends as unknown, and help wins over version.
  if (unknown || (crc && !e.s.longNames)) {
    e.end = Expected::End::kUnknownOption;
  } else if (e.s.json && e.s.verify && !help && !version) {
    // The report of --json asks no questions.
    e.end = Expected::End::kRefused;
  } else if (help) {
    e.end = Expected::End::kHelp;
  } else if (version) {
    e.end = Expected::End::kVersion;
  } else if (rest.empty() || rest[0] == "?" || rest[0] == "/?") {
    e.end = Expected::End::kUsage;
  } else if (e.s.longNames) {
    // With long names each remaining word is a template, even one that begins with a slash; no
    // slash options are read.
    e.s.templates = rest;
  } else if (rest[0][0] == '/' && std::all_of(rest[0].begin() + 1, rest[0].end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
             })) {
    // "/V" lands here, and so does "/" alone, because all_of is true for an empty range. "/V1"
    // does not, as the digit makes it a template.
    e.end = Expected::End::kOptionWord;
  } else {
    e.s.templates = {rest[0]};
    for (std::size_t i = 1; i < rest.size(); ++i) {
      std::string_view a = rest[i];
      // Only the first word is a template here. Later words without a slash are ignored, and of
      // the others only the character after the slash counts, so "/verify" works like "/V".
      if (a.size() < 2 || a[0] != '/') continue;
      switch (UpperChar(a[1])) {
        case 'V':
          e.s.verify = true;
          break;
        case 'F':
          e.s.force = true;
          break;
        case 'T':
          e.s.test = true;
          break;
        case 'D':
          e.s.deleteFromArchive = true;
          break;
        default:
          break;
      }
    }
    // The earlier test saw only dash options. In "--json A.ZIP /V" verify is set just above, so
    // the pair must be tested again.
    if (e.s.json && e.s.verify) e.end = Expected::End::kRefused;
  }
  e.s.crc = crc && e.s.longNames;
  return e;
}

// host must stay declared before state, because members are built in that order and RunState takes
// host.platform.
struct Session {
  FakeHost host;
  std::unique_ptr<RunState> state = std::make_unique<RunState>(host.platform);
};

void CheckCommandLine(const std::vector<std::string>& args) {
  static Session* session = new Session;  // lives for the whole session
  Session& s = *session;
  s.host.console = FakeConsole{};
  s.host.process.arguments = args;
  RunState& state = *s.state;
  // The first four settings start as true so that a parser that failed to clear one would show up
  // in the comparison at the end. The session is shared between inputs, so old values must be
  // overwritten here.
  state.settings = RunSettings{true, true, true, true};
  state.archiveTemplate.Clear();
  state.archiveDirectory.Clear();
  state.targetDirectory.Clear();

  // -1 stands for a run that was not ended; the endings checked below use 0 and 1.
  int exitCode = -1;
  RunSettings& o = state.settings;
  try {
    RunToEnd(state.platform,
             [&] { ParseCommandLine(state, state.archiveTemplate, state.archiveDirectory, state.targetDirectory, o); });
  } catch (const FakeExit& e) {
    exitCode = e.code;
  }
  const Expected expected = ExpectedCommandLine(args);
  const std::string& out = s.host.console.output;
  switch (expected.end) {
    case Expected::End::kUsage:
    case Expected::End::kHelp:
      Require(exitCode == 0, "the usage screen ends the run with 0");
      Require(out.rfind(kBanner, 0) == 0, "the usage screen begins with the banner");
      // Comparing the two truth values checks both directions: help must show the section, and
      // plain usage must not.
      Require((out.find("ON THIS SYSTEM") != std::string::npos) == (expected.end == Expected::End::kHelp),
              "only -h and --help add the host's conventions");
      return;
    case Expected::End::kVersion:
      Require(exitCode == 0 && out == std::string(kBanner) + "\r\n", "--version writes the banner line");
      return;
    case Expected::End::kUnknownOption:
      Require(exitCode == 1 && out.empty() && !s.host.console.errors.empty(),
              "an unknown option ends the run with 1 and a line on standard error");
      return;
    case Expected::End::kRefused:
      Require(exitCode == 1 && out.empty() && !s.host.console.errors.empty(),
              "--json with -v ends the run with 1 and a line on standard error");
      return;
    case Expected::End::kOptionWord:
      Require(exitCode == 1 && out == "\a\r\nNo file found matching file specification\r\n\r\n",
              "an option word as template names no file");
      return;
    case Expected::End::kNone:
      break;
  }
  Require(exitCode == -1, "a command line with a template does not end the run");

  const PathText& tmpl = state.archiveTemplate;
  Require(tmpl.Length() <= 65, "the template holds at most 65 characters");
  Require(!tmpl.Empty(), "the template is never empty");
  Require(UpperString(tmpl).View() == tmpl.View(), "the template is upper case");
  std::uint16_t dotPos = 0;
  // A name of 65 characters without an extension fills the template, and the added ".ZIP" is cut
  // off whole.
  Require(FindExtensionDot(tmpl, dotPos) || tmpl.Length() == 65, "the template has an extension unless cut");

  const PathText& dir = state.archiveDirectory;
  WorkText templateDirectory = DirectoryOfPath(tmpl);
  // archiveDirectory ends in a backslash, but for one template: 65
  // characters ending in ":", whose directory is all of it, so that the
  // backslash behind it is cut off. Its name part is empty and the archive
  // search then finds nothing.
  bool noRoomForBackslash = templateDirectory.Length() == PathText::kCapacity;
  // This must come before the look at the last character, whose index would wrap around for an
  // empty text.
  Require(!dir.Empty(), "archiveDirectory is never empty");
  if (dir[dir.Length() - 1] != '\\') {
    Require(noRoomForBackslash && tmpl[tmpl.Length() - 1] == ':', "archiveDirectory ends in a backslash");
  }
  Require(state.targetDirectory.View() == dir.View(), "targetDirectory equals archiveDirectory");
  if (templateDirectory.Empty()) {
    Require(dir.View() == ".\\", "a template without a directory gives .\\");
  } else {
    std::string expected = templateDirectory.Str() + "\\";
    Require(dir.View() == std::string_view(expected).substr(0, 65), "archiveDirectory is the template's directory");
  }

  const RunSettings& x = expected.s;
  Require(o.verify == x.verify && o.force == x.force && o.test == x.test &&
              o.deleteFromArchive == x.deleteFromArchive && o.longNames == x.longNames && o.crc == x.crc &&
              o.trash == x.trash && o.templates == x.templates,
          "the options and templates are those that the rules select");
  Require(s.host.console.output.empty(), "reading the command line writes nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  // Empty input means no arguments at all, which is not the same as one empty argument.
  if (!input.empty()) {
    for (std::size_t start = 0;;) {
      std::size_t end = input.find('\0', start);
      // "A", a zero byte and "-v" give two arguments. For the last one end is npos, and substr
      // stops at the end of the input; a closing zero byte adds an empty argument.
      args.emplace_back(input.substr(start, end - start));
      if (end == std::string_view::npos || args.size() == 64) break;
      start = end + 1;
    }
  }
  CheckCommandLine(args);
  for (const std::string& a : args) {
    CheckUpper(a);
    CheckNames(a);
    CheckCodePage(a);
    CheckWildcards(a);
  }
  // Runs over the raw input, so it also covers zero bytes and whatever lies behind the 64th
  // argument.
  for (std::size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    Require(UpperChar(UpperChar(c)) == UpperChar(c), "UpperChar of its own result changes nothing");
  }
  return 0;
}
